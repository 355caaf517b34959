// The VST3's editor view as a host embeds it on X11 (Ardour does so): attached to a window of the
// host's, told of its size by the host, and asking the host's frame (IPlugFrame::resizeView) for
// every size it takes itself, the editor run by the host's run loop.

#include "Vst3PlainHost.h"
#include "X11Events.h"

#include "family/Preferences.h"

#include <algorithm>
#include <poll.h>

namespace
{
using namespace plainvst3;

// The host's frame around the view, with the host's run loop (Ardour gives both): the view's sizes
// asked of it are recorded and answered as Ardour answers them, by telling the view the size it
// now has; the plug-in's messages and display events run on the test's thread whenever it pumps.
class PlugFrame : public IPlugFrame,
                  public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (wanted, IPlugFrame::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (FUnknownPrivate::iidEqual (wanted, Linux::IRunLoop::iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    // (lives on the test's stack, longer than the view)
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;
        asked.emplace_back (newSize->getWidth(), newSize->getHeight());
        return view->onSize (newSize);
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.emplace_back (handler, fd);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [&] (const auto& h) { return h.first == handler; }), handlers.end());
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval) override
    {
        timers.push_back (handler);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove (timers.begin(), timers.end(), handler), timers.end());
        return kResultTrue;
    }

    // One round of the host's loop: the handlers of the descriptors that have something to read
    // (waiting up to 10 ms for one), then every timer.
    void pump()
    {
        std::vector<pollfd> fds;
        for (const auto& h : handlers)
            fds.push_back ({ h.second, POLLIN, 0 });
        if (! fds.empty() && ::poll (fds.data(), fds.size(), 10) > 0)
        {
            const auto ready = handlers;
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    ready[i].first->onFDIsSet (ready[i].second);
        }
        for (auto* t : std::vector<Linux::ITimerHandler*> (timers))
            t->onTimer();
    }

    // Pumps until the last size asked is `size` (for up to some thousand rounds, a generous bound
    // for the editor's timer on a busy machine); whether it came.
    bool pumpUntilLastAsked (std::pair<int, int> size)
    {
        for (int round = 0; round < 5000; ++round)
        {
            if (! asked.empty() && asked.back() == size)
                return true;
            pump();
        }
        return false;
    }

    std::vector<std::pair<int, int>> asked;

private:
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
    std::vector<Linux::ITimerHandler*> timers;
};
} // namespace

TEST (Vst3View, AsksTheHostsFrameForTheSizesItTakesLargerAndSmaller)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run the tests under xvfb-run)";
    host::framework();
    {
        juce::PropertiesFile prefs (family::helpSettingsOptions());
        prefs.setValue ("scale", 1.0);
        ASSERT_TRUE (prefs.save());
    }
    Plugin plugin (false);
    ASSERT_TRUE (plugin.ready());
    auto* view = plugin.controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ (view->canResize(), kResultTrue);

    juce::Component window;
    window.setSize (400, 300);
    window.addToDesktop (juce::ComponentPeer::windowIsResizable);
    window.setVisible (true);
    PlugFrame frame;
    view->setFrame (&frame);
    ASSERT_EQ (view->attached (window.getWindowHandle(), kPlatformTypeX11EmbedWindowID), kResultTrue);

    // Opened at 70 %, it grows to the stored scale once it is on screen.
    EXPECT_TRUE (frame.pumpUntilLastAsked ({ 708, 368 }));
    ViewRect size;
    ASSERT_EQ (view->getSize (&size), kResultTrue);
    EXPECT_EQ (std::pair (size.getWidth(), size.getHeight()), std::pair (708, 368));

    // Its corner dragged smaller: the smaller size goes to the host's frame as well.
    const auto inside = x11test::childrenOf (window.getWindowHandle());
    ASSERT_EQ (inside.size(), 1u);
    ASSERT_TRUE (x11test::drag (inside[0], { 700, 360 }, { 600, 260 }, [&] { frame.pump(); }));
    EXPECT_TRUE (frame.pumpUntilLastAsked ({ 608, 316 }));
    ASSERT_EQ (view->getSize (&size), kResultTrue);
    EXPECT_EQ (std::pair (size.getWidth(), size.getHeight()), std::pair (608, 316));

    // A host's proposal is brought within the limits and to the editor's shape.
    ViewRect small (0, 0, 300, 200);
    ASSERT_EQ (view->checkSizeConstraint (&small), kResultTrue);
    EXPECT_GE (small.getWidth(), 495);
    EXPECT_GE (small.getHeight(), 257);
    EXPECT_NEAR ((double) small.getWidth() / small.getHeight(), 708.0 / 368.0, 0.01);

    view->removed();
    view->setFrame (nullptr);
    view->release();
}
