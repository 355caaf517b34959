// Pop-up help: which tips show with help on and off, and the help text audit on standard output.

#include "KitFixture.h"

#include "family/Preferences.h"
#include "plugin/PluginEditor.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace uitest;

namespace
{
// Everything fn prints to standard output (through printf), split into lines.
template <typename Fn>
juce::StringArray capturedStdout (Fn&& fn)
{
    // Text already buffered must reach the real output first, or it would be flushed into the
    // capture.
    std::fflush (stdout);
    // This second descriptor keeps the real output open while descriptor 1 points at the temporary
    // file.
    const int saved = ::dup (STDOUT_FILENO);
    std::FILE* sink = std::tmpfile();
    ::dup2 (::fileno (sink), STDOUT_FILENO);
    fn();
    // Flushing has to come before the descriptor is switched back; otherwise what fn printed could
    // still sit in the buffer and land on the real output.
    std::fflush (stdout);
    ::dup2 (saved, STDOUT_FILENO);
    ::close (saved);

    // The duplicated descriptor shares its file position with sink, so after the writes it stands
    // at the end.
    std::rewind (sink);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), sink)) > 0;)
        text.append (buffer, n);
    std::fclose (sink);
    // A newline at the end would count as one more, empty line, so it is trimmed first.
    return juce::StringArray::fromLines (juce::String (text).trimEnd());
}

struct AuditRoot : juce::Component
{
    AuditRoot()
    {
        setSize (400, 300);
        knob.setTooltip ("How much tone.");
        for (auto* c : std::initializer_list<juce::Component*> { &knob, &bareKnob, &air, &hidden, &thin, &group, &hiddenGroup })
            addAndMakeVisible (c);
        knob.setBounds (10, 10, 80, 100);
        bareKnob.setBounds (100, 10, 80, 100);
        air.setBounds (200, 10, 60, 28);
        hidden.setBounds (270, 10, 60, 28);
        hidden.setTooltip ("hidden");
        hidden.setVisible (false);
        thin.setBounds (340, 10, 3, 28); // narrower than 4 pixels
        thin.setTooltip ("thin");
        group.setBounds (200, 150, 150, 100);
        group.addAndMakeVisible (bypass);
        bypass.setBounds (5, 6, 80, 24);
        bypass.setTooltip ("Bypass.");
        group.addAndMakeVisible (groupHelp);
        groupHelp.setBounds (100, 60, 28, 28);
        hiddenGroup.setBounds (10, 200, 100, 50);
        hiddenGroup.addAndMakeVisible (buried);
        buried.setBounds (0, 0, 60, 28);
        hiddenGroup.setVisible (false);
        // As in an editor, which sets its look after its knobs' tips: the framework builds the
        // knobs' text boxes anew and gives each the knob's tip, which the audit must not list twice.
        sendLookAndFeelChange();
    }

    juce::Slider knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider bareKnob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::TextButton air { "Air" }, hidden { "Hidden" }, thin { "Thin" }, buried { "Buried" };
    juce::Component group, hiddenGroup;
    juce::ToggleButton bypass { "Bypass" };
    HelpButton groupHelp;
};

// The audit of AuditRoot, line by line (the type names are what g++ and clang give). A button's
// text is its name unless set otherwise, so the help switch shows as [help].
const char* const expectedAudit[] = {
    "--- help text audit of (anonymous namespace)::AuditRoot (400x300)",
    "juce::Slider                   10,  10  80x100  []  How much tone.",
    "juce::Slider                  100,  10  80x100  []  NO HELP TEXT",
    "juce::TextButton              200,  10  60x28  [Air]  NO HELP TEXT",
    "  juce::ToggleButton              5,   6  80x24  [Bypass]  Bypass.",
    "  HelpButton                    100,  60  28x28  [help]  Pop-up help: on or off",
};
} // namespace

TEST (HelpTooltipWindow, TipsShowOnlyWhileHelpIsOnExceptTheHelpSwitchsOwn)
{
    TempHome home;
    family::setHelpClock (nullptr);
    ::unsetenv ("VA_TIPS");

    AuditRoot root;
    family::HelpTooltipWindow tips (&root);
    // VA_TIPS is read no later than the window's construction, so it is cleared before tips is
    // built.
    EXPECT_FALSE (tips.auditor.isTimerRunning());
    // The framework itself shows tips only to the application in front, which a test without a
    // window manager cannot become; what the help switch decides is checked on its own.
    using Window = family::HelpTooltipWindow;

    family::setHelpOn (false);
    EXPECT_TRUE (Window::showsTipFor (root.groupHelp));
    EXPECT_FALSE (Window::showsTipFor (root.knob));
    EXPECT_FALSE (Window::showsTipFor (root.bypass));
    EXPECT_EQ (tips.getTipFor (root.knob), "");
    // The qualified call bypasses the override and gives the framework's own answer to compare
    // with.
    EXPECT_EQ (tips.getTipFor (root.groupHelp), tips.juce::TooltipWindow::getTipFor (root.groupHelp));

    family::setHelpOn (true);
    // air has no help text but still passes showsTipFor: the switch decides, not whether there is
    // a text.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &root.groupHelp, &root.knob, &root.bypass, &root.air })
    {
        EXPECT_TRUE (Window::showsTipFor (*c));
        EXPECT_EQ (tips.getTipFor (*c), tips.juce::TooltipWindow::getTipFor (*c));
    }
}

TEST (HelpTooltipWindow, AnyControlOfAPluginCanAlwaysShowItsTip)
{
    TempHome home;
    family::setHelpClock (nullptr);
    family::setHelpOn (false);

    // The family knows no plug-in's classes: a control says it always explains itself through
    // the family's own interface.
    struct Explains : juce::TextButton, family::AlwaysShowsTip
    {
        Explains() : juce::TextButton ("Why") { setTooltip ("Why."); }
    } explains;
    juce::TextButton plain ("Plain");
    plain.setTooltip ("Plain.");
    EXPECT_TRUE (family::HelpTooltipWindow::showsTipFor (explains));
    EXPECT_FALSE (family::HelpTooltipWindow::showsTipFor (plain));
}

TEST (HelpTooltipWindow, AuditListsEveryVisibleControlOnceInTheTwoLineFormats)
{
    TempHome home;
    AuditRoot root;
    family::HelpTooltipWindow::Auditor auditor;
    // Without a window around it, the auditor needs its root set by hand; the callback is then
    // called directly, with no waiting.
    auditor.root = &root;

    const auto lines = capturedStdout ([&] { auditor.timerCallback(); });

    // A fatal check, because the loop below indexes expectedAudit by line number and more lines
    // would run past its end.
    ASSERT_EQ (lines.size(), (int) std::size (expectedAudit)) << lines.joinIntoString ("\n");
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i], juce::String (expectedAudit[i])) << "line " << i;
    EXPECT_FALSE (auditor.isTimerRunning());
}

TEST (HelpTooltipWindow, WithVaTipsEachOpeningAuditsOnceAfterItIsBuilt)
{
    TempHome home;
    ::setenv ("VA_TIPS", "1", 1);
    // Both openings and the early close share one capture, so a repeated or late audit shows up as
    // extra lines.
    const auto lines = capturedStdout ([]
    {
        for (int opening = 0; opening < 2; ++opening)
        {
            AuditRoot root;
            family::HelpTooltipWindow tips (&root);
            EXPECT_TRUE (tips.auditor.isTimerRunning());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
            EXPECT_FALSE (tips.auditor.isTimerRunning());
        }
        // Closed before its 120 ms were up: nothing.
        auto root = std::make_unique<AuditRoot>();
        family::HelpTooltipWindow tips (root.get());
        // The window outlives its root here, and the loop then runs well past the delay, so a
        // pending audit would have time to fire.
        root.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    });
    ::unsetenv ("VA_TIPS");

    EXPECT_EQ (lines.size(), 2 * (int) std::size (expectedAudit)) << lines.joinIntoString ("\n");
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i], juce::String (expectedAudit[i % (int) std::size (expectedAudit)])) << "line " << i;
}
