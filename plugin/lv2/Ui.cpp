// The LV2's editor: the plug-in's own window (the scaling editor around its content) inside the
// host's, on the host's UI thread, which drives the framework's events through the idle interface.
// With instance-access it edits the playing instance (and its meters move); without it, a
// processor of its own that only holds the values. Every change made in it goes to the host's
// control port through write_function, and the host's port changes move its controls.

#include "plugin/lv2/Plugin.h"

#include "family/HostWindow.h"
#include "family/ScalingEditor.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <lv2/atom/atom.h>

#include <cstring>

// One round of the framework's Linux event loop (its X events, timers and messages), as the
// framework's own plug-in clients drive it from a host's loop. JUCE 7 has the function this needs;
// with JUCE 8 the public dispatch loop does the same one message at a time.
#if JUCE_MAJOR_VERSION < 8
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace
{
void dispatchPendingEvents()
{
#if JUCE_MAJOR_VERSION < 8
    for (int round = 0; round < 256 && juce::dispatchNextMessageOnSystemQueue (true); ++round)
    {
    }
#else
    for (int round = 0; round < 16; ++round)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
#endif
}
} // namespace

namespace lv2ui
{
namespace
{
class Editor : private juce::AudioProcessorListener,
               private juce::ComponentListener
{
public:
    Editor (ThrackAudioProcessor* shared, std::atomic<int>* restoreCount, LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
            void* parent, const LV2UI_Resize* resizeFeature, float scale)
        : write (writeFunction), controller (hostController), hostResize (resizeFeature), parentWindow (parent), restores (restoreCount)
    {
        lv2plugin::holdFramework();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        if (shared == nullptr)
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
            own = std::make_unique<ThrackAudioProcessor>();
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        }
        processor = shared != nullptr ? shared : own.get();
        for (int i = 0; i < lv2port::numParameters; ++i)
        {
            parameters[i] = processor->parameters.getParameter (lv2port::parameterIds[i]);
            portValues[i] = parameters[i] != nullptr ? lv2plugin::plainOf (*parameters[i]) : 0.0f;
        }
        restoresSeen = restores != nullptr ? restores->load() : 0;

        editor.reset (processor->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        if (scale > 0.0f && std::abs (scale - 1.0f) > 1.0e-3f)
            editor->setScaleFactor (scale);
        editor->setOpaque (true);
        editor->addToDesktop (0, parent);
        editor->setVisible (true);
        editor->addComponentListener (this);
        processor->addListener (this);
        shown = sizeInHostPixels();
        tellHostTheSize();
    }

    ~Editor() override
    {
        processor->removeListener (this);
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
        own.reset();
        lv2plugin::releaseFramework();
    }

    LV2UI_Widget widget() const { return editor != nullptr ? (LV2UI_Widget) editor->getWindowHandle() : nullptr; }

    // The host's value of a port: the control follows (nothing goes back to the host).
    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr || port < lv2port::firstParameter
            || port >= lv2port::firstParameter + lv2port::numParameters)
            return;
        const auto i = port - lv2port::firstParameter;
        portValues[i] = *static_cast<const float*> (buffer);
        if (parameters[i] != nullptr && ! gesture[i])
            lv2plugin::setFromPort (*parameters[i], portValues[i]);
    }

    int idle()
    {
        // After a restore the plug-in plays what the state held; the host still shows its ports'
        // values, which a state of 0.9.4 (without port values) leaves as they were: the editor tells
        // the host every value that differs.
        if (restores != nullptr && restores->load() != restoresSeen)
        {
            restoresSeen = restores->load();
            for (int i = 0; i < lv2port::numParameters; ++i)
                if (parameters[i] != nullptr && lv2plugin::plainOf (*parameters[i]) != portValues[i])
                    send (i, lv2plugin::plainOf (*parameters[i]));
        }
        dispatchPendingEvents();
        followSmallerSize();
        return 0;
    }

    int resize (int width, int height)
    {
        if (editor == nullptr)
            return 1;
        const auto scale = juce::Component::getApproximateScaleFactorForComponent (editor.get());
        // The host's own size is not asked back of it: hosts that take the size a plug-in asks for
        // as its window's smallest (jalv's, through suil) would then never let the window shrink.
        const juce::ScopedValueSetter<bool> fromHost (sizedByHost, true);
        editor->setSize (juce::roundToInt ((float) width / scale), juce::roundToInt ((float) height / scale));
        return 0;
    }

private:
    int indexOf (int parameterIndex) const
    {
        auto* p = processor->getParameters()[parameterIndex];
        for (int i = 0; i < lv2port::numParameters; ++i)
            if (parameters[i] == p)
                return i;
        return -1;
    }

    // Only what the host does not have yet: controls that follow a port's change may set their
    // parameter again to the same value.
    void send (int i, float plain)
    {
        if (plain == portValues[i])
            return;
        portValues[i] = plain;
        if (write != nullptr)
            write (controller, lv2port::firstParameter + (std::uint32_t) i, sizeof (float), 0, &plain);
    }

    // Changes made in the editor (its attachments, typed values, the strip): on to the host.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;
        const int i = indexOf (parameterIndex);
        if (i >= 0)
            send (i, lv2plugin::plainOf (*parameters[i]));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override
    {
        if (const int i = indexOf (parameterIndex); i >= 0)
            gesture[i] = true;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override
    {
        if (const int i = indexOf (parameterIndex); i >= 0)
            gesture[i] = false;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (! wasResized)
            return;
        const auto before = shown;
        shown = sizeInHostPixels();
        // Only the editor's own sizes go to the host: not those the host gives it through the
        // resize interface, nor those it gives its window directly (suil sizes it to the space the
        // host's window has for it).
        auto* scaling = dynamic_cast<family::ScalingEditor*> (editor.get());
        if (sizedByHost || (scaling != nullptr && ! scaling->isSizingItself()))
            return;
        tellHostTheSize();
        // Made smaller by the editor itself (its scale menu, its corner): see that the host's
        // window follows, by at most what the editor lost.
        // (a corner's drag is many of these: the host's window is to lose what the whole drag took)
        if (shown.getWidth() < before.getWidth() || shown.getHeight() < before.getHeight())
        {
            const auto from = shrink.active ? shrink.from : before;
            shrink = { true, false, from, shown, 0 };
        }
        else
        {
            shrink.active = false;
        }
    }

    // The editor's size in the host's pixels: its own size times the scale it is shown at.
    juce::Rectangle<int> sizeInHostPixels() const
    {
        if (editor == nullptr)
            return {};
        const auto scale = juce::Component::getApproximateScaleFactorForComponent (editor.get());
        return { juce::roundToInt ((float) editor->getWidth() * scale), juce::roundToInt ((float) editor->getHeight() * scale) };
    }

    void tellHostTheSize()
    {
        if (hostResize != nullptr && editor != nullptr)
            hostResize->ui_resize (hostResize->handle, shown.getWidth(), shown.getHeight());
    }

    // Hosts grow their window with a larger size asked through ui:resize, but jalv and Ardour 7.3
    // (GTK windows around an embedded X11 window) only lower their window's smallest size for a
    // smaller one and leave the window as it was, the editor in a corner of it. When the window the
    // editor sits in is still larger a few idle calls after the editor became smaller, the host's
    // top-level window is made smaller by the difference, as by the user's hand, once the host's
    // own limits allow it. If even that leaves the host's window larger, the editor takes the
    // window's size and shows whole and centred in it.
    void followSmallerSize()
    {
        if (! shrink.active || editor == nullptr)
            return;
        const auto host = family::hostWindowSize (parentWindow);
        const int lessWidth = juce::jmin (shrink.from.getWidth(), host.getWidth()) - shrink.asked.getWidth();
        const int lessHeight = juce::jmin (shrink.from.getHeight(), host.getHeight()) - shrink.asked.getHeight();
        if (host.isEmpty() || (lessWidth <= 0 && lessHeight <= 0))
        {
            shrink.active = false; // the host followed
            return;
        }
        ++shrink.idles;
        // (the host is given a few calls to follow by itself, and some to take the size asked of it)
        constexpr int firstTry = 3, lastTry = 40, giveUp = 60;
        if (! shrink.requested && shrink.idles >= firstTry && shrink.idles <= lastTry)
            shrink.requested = family::shrinkHostWindow (parentWindow, lessWidth, lessHeight, shrink.idles == lastTry);
        if (shrink.idles >= giveUp)
        {
            shrink.active = false;
            resize (host.getWidth(), host.getHeight());
        }
    }

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    void* parentWindow;
    juce::Rectangle<int> shown;
    struct
    {
        bool active = false, requested = false;
        juce::Rectangle<int> from, asked; // the editor's size before it became smaller, and after
        int idles = 0;
    } shrink;
    std::atomic<int>* restores;
    int restoresSeen = 0;
    bool sizedByHost = false;
    std::unique_ptr<ThrackAudioProcessor> own;
    ThrackAudioProcessor* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::RangedAudioParameter* parameters[lv2port::numParameters] {};
    float portValues[lv2port::numParameters] {};
    bool gesture[lv2port::numParameters] {};
};

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    if (pluginUri == nullptr || std::strcmp (pluginUri, lv2port::pluginUri) != 0)
        return nullptr;
    void* parent = nullptr;
    void* dsp = nullptr;
    const LV2UI_Resize* resize = nullptr;
    LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        const char* uri = (*f)->URI;
        if (std::strcmp (uri, LV2_UI__parent) == 0)
            parent = (*f)->data;
        else if (std::strcmp (uri, LV2_INSTANCE_ACCESS_URI) == 0)
            dsp = (*f)->data;
        else if (std::strcmp (uri, LV2_UI__resize) == 0)
            resize = static_cast<const LV2UI_Resize*> ((*f)->data);
        else if (std::strcmp (uri, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*> ((*f)->data);
        else if (std::strcmp (uri, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*> ((*f)->data);
    }
    if (parent == nullptr)
        return nullptr;

    // The host's scale for its own interface, where it gives one.
    float scale = 1.0f;
    if (map != nullptr && options != nullptr)
    {
        const auto key = map->map (map->handle, LV2_UI__scaleFactor);
        const auto floatType = map->map (map->handle, LV2_ATOM__Float);
        for (auto* o = options; o->key != 0; ++o)
            if (o->key == key && o->type == floatType && o->size == sizeof (float) && o->value != nullptr)
                scale = juce::jlimit (0.5f, 4.0f, *static_cast<const float*> (o->value));
    }

    auto* editor = new Editor (lv2plugin::processorOf (dsp), lv2plugin::restoresOf (dsp), write, controller, parent, resize, scale);
    if (editor->widget() == nullptr)
    {
        delete editor;
        return nullptr;
    }
    *widget = editor->widget();
    return editor;
}

void cleanup (LV2UI_Handle h)
{
    delete static_cast<Editor*> (h);
}

void portEvent (LV2UI_Handle h, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
{
    static_cast<Editor*> (h)->portEvent (port, size, format, buffer);
}

int idle (LV2UI_Handle h)
{
    return static_cast<Editor*> (h)->idle();
}

int resizeFromHost (LV2UI_Feature_Handle h, int width, int height)
{
    return static_cast<Editor*> (h)->resize (width, height);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface { idle };
    static const LV2UI_Resize resizeInterface { nullptr, resizeFromHost };
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resizeInterface;
    return nullptr;
}

const LV2UI_Descriptor descriptor { lv2port::uiUri, instantiate, cleanup, portEvent, extensionData };
} // namespace
} // namespace lv2ui

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (std::uint32_t index)
{
    return index == 0 ? &lv2ui::descriptor : nullptr;
}
