#pragma once

#include <JuceHeader.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <memory>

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

    /** Hands the component's state `bytes` to the controller's setComponentState, as a host does
        after the component's setState (what it answers varies: the SDK's own base answers "not
        implemented" after doing its part). */
    static void setComponentState (Steinberg::Vst::IEditController& controller, const juce::MemoryBlock& bytes);

private:
    void* library = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};
} // namespace quenvar::test
