#pragma once

#include <JuceHeader.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quenvar::test
{
/** queryInterface of a host object that offers one interface (and FUnknown): `self` or nothing. */
template <typename Interface>
Steinberg::tresult queryOneInterface (Interface* self, const Steinberg::TUID iid, void** obj)
{
    using namespace Steinberg;
    if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

/** A plug-in bundle's library opened, and its classes made, through the bare VST3 interfaces the
    way a host of its own does, with no framework host in between: the test is the host, hands the
    edit controller a component handler of its own and drives each step of the set-up and the
    teardown itself, on the thread it runs on. */
class BareVst3Host
{
public:
    explicit BareVst3Host (const juce::File& bundle);
    ~BareVst3Host();

    /** The library's factory, or nullptr when the bundle could not be opened. */
    Steinberg::IPluginFactory* getFactory() const noexcept { return factory; }

    /** An effect's component and edit controller, each initialised, connected to each other. */
    struct Instance
    {
        ~Instance();

        /** The connection points of both parts, disconnected from each other. */
        void disconnect();

        Steinberg::Vst::IComponent* component = nullptr;
        Steinberg::Vst::IEditController* controller = nullptr;
        Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
        Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    };

    /** A fresh instance of the bundle's effect class, or nullptr with a failed expectation. Both
        parts are initialised with `hostContext` (a host's context; none by default). */
    std::unique_ptr<Instance> createInstance (Steinberg::FUnknown* hostContext = nullptr);

    /** Hands `bytes` to the component's setState; true when it took them. */
    static bool setState (Steinberg::Vst::IComponent& component, const juce::MemoryBlock& bytes);

    /** The component's state, as its getState writes it. */
    static juce::MemoryBlock getState (Steinberg::Vst::IComponent& component);

    /** Hands the component's state `bytes` to the controller's setComponentState, as a host does
        after the component's setState (what it answers varies: the SDK's own base answers "not
        implemented" after doing its part). */
    static void setComponentState (Steinberg::Vst::IEditController& controller, const juce::MemoryBlock& bytes);

    /** Plays blocks of silence through an instance's processor, as a host's audio thread does:
        set up and made active when made, stopped and made inactive when it goes. */
    class Player
    {
    public:
        Player (Instance& instance, double sampleRate, int blockSize);
        ~Player();

        /** Plays `numBlocks` blocks on the calling thread; `changes` (parameter and normalised
            value) are handed to the first block, as a host's automation is. */
        void play (int numBlocks, const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& changes = {});

        /** Stops processing, runs `change` (a host's write through the controller, which the
            plug-in takes while nothing plays), then processes again. */
        void whileStopped (const std::function<void()>& change);

    private:
        Instance& instance;
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        int blockSize;
        std::vector<float> samples;
    };

private:
    void* library = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};
} // namespace quenvar::test
