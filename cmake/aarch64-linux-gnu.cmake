# Builds VA Tarnel for 64-bit ARM Linux (Raspberry Pi 4/5, ARM laptops, LV2 boards) on an amd64
# Debian machine: Debian's cross compiler (crossbuild-essential-arm64), the arm64 -dev packages
# installed beside the native ones (multiarch: scripts/deps.sh arm64), and qemu-user to run what
# the build itself runs (the LV2 helper that writes the bundle's Turtle files) and the tests.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")

# The multiarch libraries and headers sit in the machine's own /usr (/usr/lib/aarch64-linux-gnu),
# so the search is not confined to a sysroot; the arm64 pkg-config hands out their flags.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "")

# Debian's JUCE is a source package with a native code generator (juceaide): its amd64 CMake
# files serve an arm64 build as they are; the LV2 helper is built for arm64 from the JUCE sources.
if(NOT JUCE_DIR AND EXISTS /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5)
  set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "")
endif()

# Programs built here run under the emulator: the LV2 helper at build time, the tests under ctest.
# They run with the arm64 C library of the multiarch packages (libc6:arm64, /lib/ld-linux-aarch64.so.1),
# not with `-L /usr/aarch64-linux-gnu`: that takes the cross toolchain's dynamic loader, while the
# loader's search path finds the multiarch libc.so.6 of another Debian revision, and the two share
# private structures (the list of cached thread stacks: the second thread a program started hung).
find_program(TARNEL_QEMU_AARCH64 qemu-aarch64)
if(TARNEL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNEL_QEMU_AARCH64}")
endif()
