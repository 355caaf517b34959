# What an installed VA Tarnel holds besides the two plug-in bundles: the Standalone application
# with its desktop entry and icons, the command-line tools with their manual pages, the README and
# the licences of everything the binaries contain. The paths below CMAKE_INSTALL_PREFIX follow the
# GNU layout, so that `cmake --install` with the prefix /usr gives what a Debian package holds
# (scripts/package.sh stages it so) and the prefix ~/.local what a user's own install holds.
include(GNUInstallDirs)

set(TARNEL_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/va-tarnel")

# The Standalone, under a name without a space, as a desktop menu starts it.
install(PROGRAMS "${TARNEL_ARTEFACTS}/Standalone/VA Tarnel" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME va-tarnel)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/va-tarnel.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

install(TARGETS tarnel-render tarnel-snapshot RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The icon: the editor's logo drawn by the editor's own code (tools/icon) at the theme's sizes.
add_executable(tarnel-icon "${PROJECT_SOURCE_DIR}/tools/icon/Main.cpp")
tarnel_link_shared_code(tarnel-icon)
tarnel_runnable_program(tarnel-icon TARNEL_ICON_TOOL)
set(TARNEL_ICON_DIR "${CMAKE_BINARY_DIR}/icons/hicolor")
set(TARNEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(TARNEL_ICONS "")
foreach(size ${TARNEL_ICON_SIZES})
  list(APPEND TARNEL_ICONS "${TARNEL_ICON_DIR}/${size}x${size}/apps/va-tarnel.png")
endforeach()
# Tools run at build time get a home in the build tree: nothing reaches the user's own files.
set(TARNEL_BUILD_TOOL_ENV "${CMAKE_COMMAND}" -E env "HOME=${CMAKE_BINARY_DIR}/tool-home"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/tool-home/.config")
add_custom_command(OUTPUT ${TARNEL_ICONS}
  COMMAND ${TARNEL_BUILD_TOOL_ENV} "${TARNEL_ICON_TOOL}" "${TARNEL_ICON_DIR}" ${TARNEL_ICON_SIZES}
  DEPENDS tarnel-icon
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(tarnel-icons ALL DEPENDS ${TARNEL_ICONS})
install(DIRECTORY "${TARNEL_ICON_DIR}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")

# Manual pages from the tools' own --help, so they never disagree with it.
find_program(TARNEL_HELP2MAN help2man)
if(TARNEL_HELP2MAN)
  set(TARNEL_MAN_PAGES "")
  foreach(entry "tarnel-render|render audio files through VA Tarnel" "tarnel-snapshot|draw the VA Tarnel editor into a PNG picture")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 tool)
    list(GET entry 1 summary)
    set(page "${CMAKE_BINARY_DIR}/man/${tool}.1")
    tarnel_runnable_program(${tool} program)
    add_custom_command(OUTPUT "${page}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man" "${CMAKE_BINARY_DIR}/tool-home"
      COMMAND ${TARNEL_BUILD_TOOL_ENV} "${TARNEL_HELP2MAN}" --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --name=${summary} --section=1 --output=${page} "${program}"
      DEPENDS ${tool}
      COMMENT "Writing the manual page of ${tool}"
      VERBATIM)
    list(APPEND TARNEL_MAN_PAGES "${page}")
  endforeach()
  add_custom_target(tarnel-man ALL DEPENDS ${TARNEL_MAN_PAGES})
  install(FILES ${TARNEL_MAN_PAGES} "${PROJECT_SOURCE_DIR}/packaging/va-tarnel.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  message(STATUS "help2man not found: no manual pages for the tools (scripts/deps.sh installs it)")
endif()

# The README and the licences: the plug-in's own, then those of what the binaries contain (JUCE
# with the VST3 SDK and the LV2 libraries it hosts through, as found in the JUCE it was built
# with, and the Inter typeface compiled in).
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${TARNEL_DOC_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${TARNEL_DOC_DIR}/licences" RENAME VA-Tarnel-GPL-3)
get_target_property(TARNEL_JUCE_MODULES juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
if(NOT TARNEL_JUCE_MODULES AND JUCE_SOURCE_DIR)
  set(TARNEL_JUCE_MODULES "${JUCE_SOURCE_DIR}/modules")
endif()
# Debian's JUCE states its licences in its package's copyright file; a JUCE tree in LICENSE.md.
if(JUCE_SOURCE_DIR)
  set(TARNEL_THIRD_PARTY_LICENCES "JUCE-LICENSE.md|${JUCE_SOURCE_DIR}/LICENSE.md")
else()
  set(TARNEL_THIRD_PARTY_LICENCES "JUCE-copyright|/usr/share/doc/juce-modules-source/copyright")
endif()
list(APPEND TARNEL_THIRD_PARTY_LICENCES
  "VST3-SDK-LICENSE.txt|${TARNEL_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK/LICENSE.txt"
  "VST3-SDK-base-LICENSE.txt|${TARNEL_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK/base/LICENSE.txt"
  "VST3-SDK-pluginterfaces-LICENSE.txt|${TARNEL_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK/pluginterfaces/LICENSE.txt"
  "VST3-SDK-public.sdk-LICENSE.txt|${TARNEL_JUCE_MODULES}/juce_audio_processors/format_types/VST3_SDK/public.sdk/LICENSE.txt"
  "Inter-copyright|${TARNEL_INTER_DIR}/../../../doc/fonts-inter/copyright")
foreach(part lv2 lilv serd sord sratom)
  list(APPEND TARNEL_THIRD_PARTY_LICENCES "LV2-${part}-COPYING|${TARNEL_JUCE_MODULES}/juce_audio_processors/format_types/LV2_SDK/${part}/COPYING")
endforeach()
foreach(entry ${TARNEL_THIRD_PARTY_LICENCES})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 path)
  get_filename_component(path "${path}" ABSOLUTE)
  if(EXISTS "${path}")
    install(FILES "${path}" DESTINATION "${TARNEL_DOC_DIR}/licences" RENAME "${name}")
  endif()
endforeach()

# Everything the install rules above take from the build, and nothing else: scripts/package.sh
# builds this, so that a build folder with tests configured (CI's arm64 build) builds only those
# of its tests that are asked for.
add_custom_target(tarnel_installed)
foreach(part VA_Tarnel_VST3 VA_Tarnel_LV2 VA_Tarnel_Standalone tarnel-render tarnel-snapshot tarnel-icons tarnel-man
        tarnel_factory_presets)
  if(TARGET ${part})
    add_dependencies(tarnel_installed ${part})
  endif()
endforeach()
