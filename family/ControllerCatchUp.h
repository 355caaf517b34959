#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace family
{
// For VST3 hosts that hand a stored state to the plug-in's component and controller before they
// connect the two: the framework's controller, which learns of the processor only on connecting,
// starts from the parameters' defaults then, and reads the processor's values only when a state is
// handed to it afterwards. When it connects after a state was set, the processor's values that
// differ from the defaults are sent on to it (and by it to the host) on the message thread, one
// complete gesture each. Hosts that connect first and hand the state after see nothing of this.
class ControllerCatchUp : private juce::AsyncUpdater
{
public:
    explicit ControllerCatchUp (juce::AudioProcessor& p) : processor (p) {}
    ~ControllerCatchUp() override { cancelPendingUpdate(); }

    // The processor took a state (any thread).
    void stateSet() noexcept
    {
        if (! connected.load())
            stateBeforeController.store (true);
    }

    // The framework's VST3 controller has taken the processor (VST3ClientExtensions::setIComponentHandler).
    void controllerConnected()
    {
        connected.store (true);
        if (stateBeforeController.exchange (false))
            triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        for (auto* p : processor.getParameters())
        {
            const float value = p->getValue();
            if (value == p->getDefaultValue())
                continue;
            p->beginChangeGesture();
            p->setValueNotifyingHost (value);
            p->endChangeGesture();
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> connected { false }, stateBeforeController { false };
};
} // namespace family
