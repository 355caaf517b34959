// The Standalone's window (plugin/StandaloneWindow.h).

#include "plugin/StandaloneWindow.h"

#include "family/FamilyLookAndFeel.h"
#include "family/IoHost.h"
#include "plugin/FactoryPresets.h"
#include "plugin/StateFiles.h"

#include <limits>

namespace
{
const juce::String jackType { "JACK" };
} // namespace

namespace thrack
{
const char* const StandaloneWindow::muteChosenKey = "inputMuteChosen";

// Settings from before the choice was recorded count an unticked box as chosen (only a person
// could untick it then); from then on the record is kept, since the box now also unticks itself
// on JACK.
bool StandaloneWindow::muteChosen (juce::PropertySet& settings)
{
    if (! settings.containsKey (muteChosenKey))
        settings.setValue (muteChosenKey, settings.containsKey ("shouldMuteInput") && ! settings.getBoolValue ("shouldMuteInput", true));
    return settings.getBoolValue (muteChosenKey, false);
}

void StandaloneWindow::preferJackOnFirstStart (juce::PropertySet& settings)
{
    if (settings.containsKey ("audioSetup"))
        return;
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return;
    jack->scanForDevices(); // finds nothing where no server runs or the JACK library cannot be loaded
    const auto outputs = jack->getDeviceNames (false), inputs = jack->getDeviceNames (true);
    if (outputs.isEmpty())
        return;
    auto pick = [] (const juce::StringArray& names) { return names.contains ("system") ? juce::String ("system") : names[0]; };
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", jackType);
    setup.setAttribute ("audioOutputDeviceName", pick (outputs));
    setup.setAttribute ("audioInputDeviceName", inputs.isEmpty() ? juce::String() : pick (inputs));
    settings.setValue ("audioSetup", &setup);
}
} // namespace thrack

namespace
{
// The window's own parts (menu bar, menus, the muted-input bar) in the family's colours.
class ChromeLook : public FamilyLookAndFeel
{
public:
    ChromeLook() { setDarkChrome (false); }

    void setDarkChrome (bool shouldBeDark)
    {
        setDark (shouldBeDark);
        setColour (juce::PopupMenu::backgroundColourId, pal.surface);
        setColour (juce::PopupMenu::textColourId, pal.text);
        setColour (juce::PopupMenu::headerTextColourId, pal.textDim);
        setColour (juce::PopupMenu::highlightedBackgroundColourId, pal.accent);
        setColour (juce::PopupMenu::highlightedTextColourId, pal.onAccent);
        setColour (juce::ResizableWindow::backgroundColourId, pal.background);
    }

    void drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&) override
    {
        g.fillAll (pal.panel);
        g.setColour (pal.track);
        g.fillRect (0, height - 1, width, 1);
    }

    void drawMenuBarItem (juce::Graphics& g, int width, int height, int, const juce::String& itemText, bool isMouseOverItem,
                          bool isMenuOpen, bool, juce::MenuBarComponent&) override
    {
        if (isMenuOpen || isMouseOverItem)
        {
            g.setColour (isMenuOpen ? pal.accent : pal.track);
            g.fillRect (0, 0, width, height - 1);
        }
        g.setColour (isMenuOpen ? pal.onAccent : pal.text);
        g.setFont (familyFont (14.0f, false));
        g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1);
    }

    juce::Font getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&) override { return familyFont (14.0f, false); }
    juce::Font getPopupMenuFont() override { return familyFont (14.0f, false); }
};

// The audio settings: the framework's device selector without MIDI, and the feedback guard.
class AudioSettings : public juce::Component
{
public:
    AudioSettings (juce::StandalonePluginHolder& holder, int inputs, int outputs)
        : selector (holder.deviceManager, 0, inputs, 0, outputs, false, false, true, false)
    {
        setOpaque (true);
        addAndMakeVisible (selector);
        muteLabel.setText ("Feedback loop:", juce::dontSendNotification);
        muteLabel.setJustificationType (juce::Justification::centredRight);
        addAndMakeVisible (muteLabel);
        muteBox.setClickingTogglesState (true);
        muteBox.getToggleStateValue().referTo (holder.getMuteInputValue());
        muteBox.onClick = [&holder] {
            if (auto* settings = holder.settings.get())
                settings->setValue (thrack::StandaloneWindow::muteChosenKey, true);
        };
        addAndMakeVisible (muteBox);
        setSize (500, 200);
        fitToSelector();
    }

    void paint (juce::Graphics& g) override { g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId)); }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> laying (layingOut, true);
        auto r = getLocalBounds();
        auto row = r.removeFromTop (rowHeight()).withTrimmedTop (rowHeight() / 2);
        muteLabel.setBounds (row.removeFromLeft (proportionOfWidth (0.35f)).withTrimmedRight (4));
        muteBox.setBounds (row.withWidth (proportionOfWidth (0.6f)));
        r.removeFromTop (rowHeight() / 2);
        selector.setBounds (r);
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (! layingOut && child == &selector)
            fitToSelector();
    }

private:
    int rowHeight() const { return selector.getItemHeight() * 3 / 2; }
    void fitToSelector() { setSize (getWidth(), selector.getHeight() + rowHeight() * 3 / 2); }

    juce::AudioDeviceSelectorComponent selector;
    juce::Label muteLabel;
    juce::ToggleButton muteBox { "Mute audio input" };
    bool layingOut = false;
};
} // namespace

namespace thrack
{
// What sits in the window: the menu bar, the bar that says the input is muted (while it is), and
// the editor, at the largest size its scaling rules allow in the room left, centred.
class StandaloneContent : public juce::Component,
                          public juce::MenuBarModel,
                          private juce::ComponentListener,
                          private juce::Value::Listener,
                          private juce::ChangeListener,
                          private juce::Timer
{
public:
    explicit StandaloneContent (juce::StandalonePluginHolder& h) : holder (h)
    {
        setLookAndFeel (&look);
        menuBar.setModel (this);
        addAndMakeVisible (menuBar);

        barButton.getProperties().set ("quiet", true);
        barButton.onClick = [this] { showAudioSettings(); };
        addChildComponent (barButton);

        auto* processor = holder.processor.get();
        editor.reset (processor->hasEditor() ? processor->createEditorIfNeeded() : new juce::GenericAudioProcessorEditor (*processor));
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);

        mute.referTo (holder.getMuteInputValue());
        mute.addListener (this);
        holder.deviceManager.addChangeListener (this);
        followDeviceType();

        refreshLook();
        startTimer (250);
        setSize (editor->getWidth(), editor->getHeight() + extraHeight());
    }

    ~StandaloneContent() override
    {
        stopTimer();
        holder.deviceManager.removeChangeListener (this);
        mute.removeListener (this);
        editor->removeComponentListener (this);
        holder.processor->editorBeingDeleted (editor.get());
        editor.reset();
        menuBar.setModel (nullptr);
        setLookAndFeel (nullptr);
    }

    bool barShown() const { return holder.getProcessorHasPotentialFeedbackLoop() && (bool) mute.getValue(); }
    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }

    // The size the window wants for an editor of the given size.
    int extraHeight() const { return menuHeight + (barShown() ? barHeight : 0); }

    // The smallest window: the editor at its smallest.
    juce::Point<int> minimumSize() const
    {
        if (auto* c = editor->getConstrainer(); c != nullptr && editor->isResizable())
            return { c->getMinimumWidth(), c->getMinimumHeight() + extraHeight() };
        return { editor->getWidth(), editor->getHeight() + extraHeight() };
    }

    std::function<void()> onMinimumChanged;

    void paint (juce::Graphics& g) override { g.fillAll (look.palette().background); }

    void paintOverChildren (juce::Graphics& g) override
    {
        if (! barShown())
            return;
        g.setColour (look.palette().track);
        g.fillRect (0, menuHeight + barHeight - 1, getWidth(), 1);
        // On two lines where one is too narrow (the smaller window sizes).
        g.setColour (look.palette().text);
        g.setFont (familyFont (13.0f, false));
        g.drawFittedText ("Audio input is muted to avoid a feedback loop. To hear it, untick " + juce::String::fromUTF8 ("\xe2\x80\x9c")
                              + "Mute audio input" + juce::String::fromUTF8 ("\xe2\x80\x9d") + " in the settings.",
                          barTextArea, juce::Justification::centredLeft, 2, 1.0f);
    }

    void resized() override
    {
        auto r = getLocalBounds();
        menuBar.setBounds (r.removeFromTop (menuHeight));
        if (barShown())
        {
            auto bar = r.removeFromTop (barHeight).reduced (8, 5);
            barButton.setBounds (bar.removeFromRight (84));
            barTextArea = bar.withTrimmedRight (8);
        }
        placeEditor (r);
    }

    // --- menus ---------------------------------------------------------------------------------
    juce::StringArray getMenuBarNames() override { return { "Options", "Presets" }; }

    juce::PopupMenu getMenuForIndex (int index, const juce::String&) override
    {
        juce::PopupMenu m;
        if (index == 0)
        {
            m.addItem (juce::String::fromUTF8 ("Audio Settings\xe2\x80\xa6"), [this] { showAudioSettings(); });
            m.addSeparator();
            m.addItem (juce::String::fromUTF8 ("Save current state\xe2\x80\xa6"), [this] { holder.askUserToSaveState(); });
            m.addItem (juce::String::fromUTF8 ("Load a saved state\xe2\x80\xa6"), [this] { askForStateFile(); });
            m.addSeparator();
            m.addItem ("Reset to default state", [this] { resetToDefaults(); });
        }
        else
        {
            for (const auto& preset : thrack::factoryPresets())
                m.addItem (preset.name, [this, &preset] { thrack::applyFactoryPreset (*holder.processor, preset); });
        }
        return m;
    }

    void menuItemSelected (int, int) override {}

    void showAudioSettings()
    {
        auto* processor = holder.processor.get();
        int inputs = 0, outputs = 0;
        if (auto* bus = processor->getBus (true, 0))
            inputs = bus->getDefaultLayout().size();
        if (auto* bus = processor->getBus (false, 0))
            outputs = bus->getDefaultLayout().size();

        juce::DialogWindow::LaunchOptions o;
        o.content.setOwned (new AudioSettings (holder, inputs, outputs));
        o.dialogTitle = "Audio Settings";
        o.dialogBackgroundColour = o.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        o.escapeKeyTriggersCloseButton = true;
        o.useNativeTitleBar = true;
        o.resizable = false;
        o.launchAsync();
    }

private:
    static constexpr int menuHeight = 24, barHeight = 44;


    // The largest size at the editor's own shape that a room holds, within the editor's limits.
    juce::Point<int> fittingSize (juce::Point<int> room) const
    {
        const auto size = juce::Point<int> (editor->getWidth(), editor->getHeight());
        auto* c = editor->getConstrainer();
        if (c == nullptr || ! editor->isResizable() || room.x <= 0 || room.y <= 0)
            return size;
        const double aspect = c->getFixedAspectRatio() > 0.0 ? c->getFixedAspectRatio() : (double) size.x / juce::jmax (1, size.y);
        double w = juce::jmin ((double) room.x, room.y * aspect);
        w = std::floor (juce::jlimit ((double) c->getMinimumWidth(), (double) c->getMaximumWidth(), w));
        return { (int) w, (int) std::lround (w / aspect) };
    }

    // The editor's room on the screen right and below the window's top left corner.
    juce::Point<int> roomOnScreen() const
    {
        const auto max = std::numeric_limits<int>::max();
        auto* window = findParentComponentOfClass<juce::ResizableWindow>();
        if (window == nullptr || ! window->isOnDesktop())
            return { max, max };
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
        if (display == nullptr)
            return { max, max };
        juce::BorderSize<int> frame;
        if (auto* peer = window->getPeer())
            if (const auto size = peer->getFrameSizeIfPresent())
                frame = *size;
        const auto topLeft = getScreenPosition();
        return { display->userArea.getRight() - frame.getRight() - topLeft.x,
                 display->userArea.getBottom() - frame.getBottom() - topLeft.y - extraHeight() };
    }

    void placeEditor (juce::Rectangle<int> room)
    {
        const juce::ScopedValueSetter<bool> placing (placingEditor, true);
        auto size = juce::Point<int> (editor->getWidth(), editor->getHeight());
        if (size.x != room.getWidth() || size.y != room.getHeight())
            size = fittingSize ({ room.getWidth(), room.getHeight() });
        editor->setBounds (juce::Rectangle<int> (size.x, size.y).withCentre (room.getCentre()).withY (juce::jmax (room.getY(), room.getCentreY() - size.y / 2)));
    }

    // The editor changed its own size (its corner, its scale menu): the window follows, as far as
    // the screen has room right and below it (a window grown past the screen's edge would be
    // pushed back by the desktop, and move away from under the pointer).
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (placingEditor || ! wasResized)
            return;
        if (const auto room = roomOnScreen(); editor->getWidth() > room.x || editor->getHeight() > room.y)
        {
            const auto fitting = fittingSize (room);
            if (fitting.x < editor->getWidth())
            {
                editor->setSize (fitting.x, fitting.y);
                return;
            }
        }
        const auto want = juce::Point<int> (editor->getWidth(), editor->getHeight() + extraHeight());
        if (getWidth() == want.x && getHeight() == want.y)
            resized();
        else
            setSize (want.x, want.y); // the window fits itself around it; a maximised one stays and refits
    }

    void valueChanged (juce::Value&) override
    {
        barButton.setVisible (barShown());
        if (onMinimumChanged != nullptr)
            onMinimumChanged();
        setSize (getWidth(), editor->getHeight() + extraHeight());
        resized();
        repaint();
    }

    // Until the person sets the guard themselves, JACK plays the input and every other device
    // type mutes it.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { followDeviceType(); }

    void followDeviceType()
    {
        if (auto* settings = holder.settings.get(); settings != nullptr && thrack::StandaloneWindow::muteChosen (*settings))
        {
            valueChanged (mute);
            return;
        }
        const bool onJack = holder.deviceManager.getCurrentAudioDeviceType() == jackType;
        mute.setValue (! onJack);
        valueChanged (mute);
    }

    void askForStateFile()
    {
        chooser = std::make_unique<juce::FileChooser> (juce::String::fromUTF8 ("Load a saved state or a VA Tarnel preset"),
                                                       holder.getLastFile(), "*");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& fc) {
                                  const auto file = fc.getResult();
                                  if (file == juce::File())
                                      return;
                                  holder.setLastFile (fc);
                                  juce::MemoryBlock data;
                                  if (! file.loadFileAsData (data))
                                  {
                                      tell ("Cannot read " + file.getFileName(), "The file could not be read.");
                                      return;
                                  }
                                  const auto contents = thrack::readStateFile (data, file.getFileName());
                                  if (contents.problem.isNotEmpty())
                                      tell ("Not loaded", contents.problem);
                                  else
                                      holder.processor->setStateInformation (contents.state.getData(), (int) contents.state.getSize());
                              });
    }

    void tell (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle (title)
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (this),
                                      nullptr);
    }

    // A fresh instance's state: every parameter at its default, the theme of the shared preference.
    void resetToDefaults()
    {
        std::unique_ptr<juce::AudioProcessor> fresh (juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone));
        juce::MemoryBlock state;
        fresh->getStateInformation (state);
        holder.processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    void refreshLook()
    {
        auto* io = dynamic_cast<family::IoHost*> (holder.processor.get());
        const bool dark = io != nullptr && io->ioDark();
        if (dark == look.isDark() && lookSet)
            return;
        lookSet = true;
        look.setDarkChrome (dark);
        if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
            window->setBackgroundColour (look.palette().background);
        sendLookAndFeelChange();
        repaint();
    }

    void timerCallback() override { refreshLook(); }

    juce::StandalonePluginHolder& holder;
    ChromeLook look;
    bool lookSet = false;
    juce::MenuBarComponent menuBar;
    juce::Rectangle<int> barTextArea;
    juce::TextButton barButton { juce::String::fromUTF8 ("Settings\xe2\x80\xa6") };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value mute;
    bool placingEditor = false;
    std::unique_ptr<juce::FileChooser> chooser;
};

StandaloneWindow::StandaloneWindow (juce::PropertySet& settings)
    : juce::DocumentWindow (juce::String::fromUTF8 (JucePlugin_Name), FamilyPalette::light().background, juce::DocumentWindow::allButtons)
{
    holder = std::make_unique<juce::StandalonePluginHolder> (&settings, false);
    setUsingNativeTitleBar (true);
    content = new StandaloneContent (*holder);
    setContentOwned (content, true);
    setResizable (true, false);
    applyLimits();
    content->onMinimumChanged = [this] { applyLimits(); };

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const int x = settings.getIntValue ("windowX", -100000), y = settings.getIntValue ("windowY", -100000);
    if (x > -100000 && y > -100000)
        setTopLeftPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - getWidth()), x),
                            juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - getHeight()), y));
    else
        centreWithSize (getWidth(), getHeight());
}

StandaloneWindow::~StandaloneWindow()
{
    if (auto* settings = holder->settings.get())
    {
        settings->setValue ("windowX", getX());
        settings->setValue ("windowY", getY());
    }
    holder->stopPlaying();
    content = nullptr;
    clearContentComponent();
    holder.reset();
}

void StandaloneWindow::resized()
{
    juce::DocumentWindow::resized();
    applyLimits(); // the desktop's frame is known once the window is on screen
}

void StandaloneWindow::closeButtonPressed()
{
    holder->savePluginState();
    juce::JUCEApplicationBase::quit();
}

juce::AudioProcessorEditor* StandaloneWindow::getEditor() const
{
    return content != nullptr ? content->getEditor() : nullptr;
}

bool StandaloneWindow::mutedBarShown() const
{
    return content != nullptr && content->barShown();
}

void StandaloneWindow::applyLimits()
{
    if (content == nullptr)
        return;
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    const auto least = content->minimumSize() + juce::Point<int> (frame.getLeftAndRight(), frame.getTopAndBottom());
    if (least != limitsSet)
    {
        limitsSet = least;
        setResizeLimits (least.x, least.y, 1 << 14, 1 << 14);
    }
}
} // namespace thrack
