// The LV2's editor as an LV2 host opens it (jalv, Ardour, Carla open X11 editors so): inside a
// window of the host's, driven by the host's idle calls, talking to the host through write_function
// and port_event. The plug-in instance runs through lilv beside it.
#include <optional>
#include "HostFixture.h"
#include "LilvHost.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include "family/HostWindow.h"
#include "family/Preferences.h"

#include "X11Events.h"

#include <algorithm>
#include <dlfcn.h>

namespace
{
// One editor of the built bundle, in a window of this test's (the host's) own.
class HostedEditor
{
public:
    // How the host's window answers the sizes the editor asks for.
    enum class Window
    {
        fixed,     // stays as it is
        growsOnly, // grows to a larger size, never shrinks by itself (jalv's and Ardour's GTK windows)
        locked     // grows, and holds each size as its smallest and largest: cannot be made smaller
    };

    HostedEditor (lilvhost::Instance& dsp, bool instanceAccess, Window hostWindow = Window::fixed) : window (hostWindow)
    {
        host::framework();
        parent.setSize (400, 300);
        parent.addToDesktop (juce::ComponentPeer::windowIsResizable);
        parent.setVisible (true);

        const auto binary = juce::File (lilvhost::bundlePath()).getChildFile ("libVA Tarnel.so");
        library = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (::dlsym (library, "lv2ui_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;

        resizeFeature = { this, [] (LV2UI_Feature_Handle h, int w, int hgt) {
                             auto* self = static_cast<HostedEditor*> (h);
                             self->sizes.push_back ({ w, hgt });
                             if (self->window != Window::fixed)
                                 self->parent.setSize (juce::jmax (w, self->parent.getWidth()), juce::jmax (hgt, self->parent.getHeight()));
                             if (self->window == Window::locked)
                                 x11test::holdSize (self->parent.getWindowHandle(), self->parent.getWidth(), self->parent.getHeight());
                             return 0;
                         } };
        features = { { LV2_UI__parent, parent.getWindowHandle() },
                     { LV2_UI__idleInterface, nullptr },
                     { LV2_UI__resize, &resizeFeature },
                     { LV2_URID__map, &dsp.urids.mapFeature } };
        if (instanceAccess)
            features.push_back ({ LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (dsp.instance) });
        for (auto& f : features)
            list.push_back (&f);
        list.push_back (nullptr);
        ui = descriptor->instantiate (descriptor, lv2port::pluginUri, lilvhost::bundlePath().toRawUTF8(), write, this, &widget, list.data());
        if (ui != nullptr)
            idleInterface = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~HostedEditor()
    {
        if (ui != nullptr)
            descriptor->cleanup (ui);
        // (the library stays loaded, as hosts keep it: the framework inside it is shut down by then)
    }

    void idle (int times = 5)
    {
        for (int i = 0; i < times; ++i)
        {
            ASSERT_EQ (idleInterface->idle (ui), 0);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }

    // Idle calls until `done` holds (the display server answers in its own time: on a busy machine
    // a window's new size may take many calls to come back), at most `times`.
    template <typename Done>
    void idleUntil (Done&& done, int times = 5000)
    {
        for (int i = 0; i < times && ! done(); ++i)
            idle (1);
    }

    void portEvent (const char* symbol, float value)
    {
        for (uint32_t i = 0; i < (uint32_t) lv2port::numParameters; ++i)
            if (std::string (symbol) == lv2port::parameterIds[i])
                descriptor->port_event (ui, lv2port::firstParameter + i, sizeof (float), 0, &value);
    }

    const void* extensionData (const char* uri) const { return descriptor->extension_data (uri); }

    // The host's window and the editor's own, as the display has them.
    juce::Rectangle<int> hostWindowSize() const { return family::hostWindowSize (parent.getWindowHandle()); }
    juce::Rectangle<int> editorWindowSize() const { return family::hostWindowSize (widget); }

    // A drag of the left button across the editor's window, with the host's idle calls between.
    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        ASSERT_TRUE (x11test::drag (widget, from, to, [this] { idle (2); }));
    }

    std::map<uint32_t, float> writes; // the last value written to each port
    std::vector<std::pair<int, int>> sizes;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;

private:
    static void write (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format == 0 && size == sizeof (float))
            static_cast<HostedEditor*> (c)->writes[port] = *static_cast<const float*> (buffer);
    }

    juce::Component parent;
    Window window;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Resize resizeFeature {};
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> list;
};

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}
} // namespace

// Each test: the framework, an LV2 world and a playing instance of the plug-in to open editors on.
class Lv2Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "needs a display (run the tests under xvfb-run)";
        host::framework();
        world.emplace();
        instance.emplace (*world);
        ASSERT_TRUE (*instance);
    }
    std::optional<lilvhost::World> world;
    std::optional<lilvhost::Instance> instance;
};

// Opened on the playing instance: it tells the host its size, the host's port changes reach the
// plug-in's values through it, and a restore of a state that holds no port values (one of 0.9.4)
// goes to the host's ports through write_function, so that what the host shows is what plays.
TEST_F (Lv2Editor, FollowsThePortsAndTellsTheHostWhatARestoreSet)
{
    auto& dsp = *instance;
    dsp.run (64);
    HostedEditor editor (dsp, true);
    ASSERT_NE (editor.ui, nullptr);
    ASSERT_NE (editor.widget, nullptr);
    ASSERT_NE (editor.idleInterface, nullptr);
    editor.idle();
    ASSERT_FALSE (editor.sizes.empty()) << "the editor tells the host its size";
    const auto [width, height] = editor.sizes.back();
    EXPECT_GT (width, 300);
    EXPECT_GT (height, 150);
    EXPECT_TRUE (editor.writes.empty()) << "opening changes nothing";

    // the host moves two ports: the editor's controls, and the plug-in's values, follow
    editor.portEvent ("mode", 3.0f);
    editor.portEvent ("thrack", -20.0f);
    editor.idle();
    auto saved = juce::MemoryBlock();
    ASSERT_TRUE (saved.fromBase64Encoding (lilvhost::stateString (dsp.savedState())));
    ThrackAudioProcessor reader;
    reader.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reader.parameters.getParameter ("mode")->convertFrom0to1 (reader.parameters.getParameter ("mode")->getValue()), 3.0f);
    EXPECT_EQ (reader.parameters.getParameter ("thrack")->convertFrom0to1 (reader.parameters.getParameter ("thrack")->getValue()), -20.0f);
    EXPECT_TRUE (editor.writes.empty()) << "nothing goes back for the host's own changes";

    // a session of 0.9.4 restored: the host hears of every value the state set
    auto* state = lilv_state_new_from_file (world->world, &dsp.urids.mapFeature, nullptr,
                                            juce::File (TARNEL_SOURCE_DIR).getChildFile ("tests/host/fixtures/lv2-0.9.4/session/state.ttl")
                                                .getFullPathName().toRawUTF8());
    ASSERT_TRUE (dsp.restore (state));
    editor.idle();
    const std::map<std::string, float> expected = { { "mode", 3.0f }, { "amount", 42.0f }, { "thrack", -37.0f }, { "air", 1.0f },
                                                    { "inGain", 2.5f }, { "outGain", -4.2f }, { "gainMatch", 1.0f }, { "delta", 1.0f } };
    for (uint32_t i = 0; i < (uint32_t) lv2port::numParameters; ++i)
    {
        const std::string id = lv2port::parameterIds[i];
        const auto port = lv2port::firstParameter + i;
        if (expected.count (id) == 0 || (id == "mode"))
        {
            EXPECT_EQ (editor.writes.count (port), 0u) << id << " was already the host's";
            continue;
        }
        ASSERT_EQ (editor.writes.count (port), 1u) << id;
        EXPECT_FLOAT_EQ (editor.writes.at (port), expected.at (id)) << id;
    }
}

// Without instance-access the editor holds a processor of its own: it opens, follows the ports and
// hands its changes on all the same (its meters stand still).
TEST_F (Lv2Editor, OpensWithoutInstanceAccess)
{
    auto& dsp = *instance;
    HostedEditor editor (dsp, false);
    ASSERT_NE (editor.ui, nullptr);
    ASSERT_NE (editor.widget, nullptr);
    editor.portEvent ("amount", 30.0f);
    editor.idle();
    EXPECT_TRUE (editor.writes.empty());
}

// A size the host gives the editor (its window made larger, or smaller again) is taken without
// being asked back of the host: hosts that hold a plug-in's asked size as their window's smallest
// (jalv's, through suil) would otherwise never let the window shrink again.
TEST_F (Lv2Editor, TakesTheHostsSizeWithoutAskingItBack)
{
    auto& dsp = *instance;
    HostedEditor editor (dsp, true);
    ASSERT_NE (editor.ui, nullptr);
    editor.idle();
    ASSERT_FALSE (editor.sizes.empty());
    auto* resize = static_cast<const LV2UI_Resize*> (editor.extensionData (LV2_UI__resize));
    ASSERT_NE (resize, nullptr);
    // (The editor may still ask for sizes of its own meanwhile, such as the stored scale it grows to
    // once it is on screen, whenever that comes: only the sizes the host gave must not come back.)
    for (const auto& [width, height] : { std::pair { 1300, 875 }, std::pair { 600, 400 }, std::pair { 500, 265 } })
    {
        EXPECT_EQ (resize->ui_resize (editor.ui, width, height), 0);
        editor.idle();
        const auto given = std::pair { width, height };
        EXPECT_EQ (std::count (editor.sizes.begin(), editor.sizes.end(), given), 0) << width << " x " << height << " was asked back of the host";
    }
}

// Made smaller by the editor itself (here by its corner; the scale menu asks the same way), the
// editor asks the host for the smaller size. A host's window that grows but never shrinks by
// itself (jalv's, Ardour's) is made smaller by the difference, so that it fits the editor again;
// one that cannot be made smaller keeps its size, and the editor then fills it again (shown whole
// and centred inside), rather than sitting in a corner of it.
TEST_F (Lv2Editor, TheHostsWindowFollowsTheEditorDownOrTheEditorFillsIt)
{
    auto& dsp = *instance;
    for (const auto window : { HostedEditor::Window::growsOnly, HostedEditor::Window::locked })
    {
        SCOPED_TRACE (window == HostedEditor::Window::locked ? "a window that cannot shrink" : "a window that only grows");
        {
            juce::PropertiesFile prefs (family::helpSettingsOptions());
            prefs.setValue ("scale", 1.0);
            ASSERT_TRUE (prefs.save());
        }
        HostedEditor editor (dsp, true, window);
        ASSERT_NE (editor.ui, nullptr);
        // open, then grown to the stored scale (none stored: 100 %) once the editor's timer has seen it
        // on screen
        editor.idleUntil ([&] { return editor.editorWindowSize().getWidth() == 708; });
        ASSERT_EQ (editor.editorWindowSize().toString(), "0 0 708 368");
        ASSERT_EQ (editor.hostWindowSize().toString(), "0 0 708 368");

        // the corner dragged up and left by 100 pixels: the shape is kept, by the width
        editor.drag ({ 700, 360 }, { 600, 260 });
        ASSERT_FALSE (editor.sizes.empty());
        const auto asked = editor.sizes.back();
        EXPECT_EQ (asked, (std::pair { 608, 316 }));
        const auto expected = window == HostedEditor::Window::growsOnly ? juce::Rectangle<int> (608, 316) : juce::Rectangle<int> (708, 368);
        editor.idle (70); // the editor gives the host its idle calls before it shrinks the host's window
        editor.idleUntil ([&] { return editor.hostWindowSize() == expected && editor.editorWindowSize() == expected; });
        if (window == HostedEditor::Window::growsOnly)
        {
            EXPECT_EQ (editor.hostWindowSize().toString(), "0 0 608 316");
            EXPECT_EQ (editor.editorWindowSize().toString(), "0 0 608 316");
        }
        else
        {
            EXPECT_EQ (editor.hostWindowSize().toString(), "0 0 708 368");
            EXPECT_EQ (editor.editorWindowSize().toString(), "0 0 708 368");
        }
        // (the host's own sizes were not asked back of it)
        EXPECT_EQ (editor.sizes.back(), asked);
    }
}
