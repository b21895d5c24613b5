/*
 * Loads a VST3 bundle's Linux binary directly, gets its factory, and builds an effect's component
 * and edit controller joined through their connection points. Construction opens the library,
 * calls ModuleEntry, then fetches the factory. The destructor releases the factory, calls
 * ModuleExit only if entry succeeded, and closes the library, so Instances and Players, which hold
 * pointers into that library, go first. State moves through two stack-held IBStream wrappers over
 * memory blocks the test owns. A Player sets up processing and activates the component, plays
 * zeroed stereo blocks with optional first-block parameter changes, and undoes both when it is
 * destroyed.
 */
#include "tests/targets/BareVst3Host.h"

#include "tests/targets/BlockChanges.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace quenvar::test
{
namespace
{
using namespace Steinberg;

/** Bytes read through IBStream. The test owns it and it outlives every call it is handed to, so
    its reference count is fixed. */
class ReadStream final : public IBStream
{
public:
    // Holds a reference, not a copy, so the block must outlive the stream; setState and
    // setComponentState keep both on the same stack frame.
    explicit ReadStream (const juce::MemoryBlock& source) : bytes (source) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        return quenvar::test::queryOneInterface<IBStream> (this, iid, obj);
    }

    // Fixed counts and no deletion: the stream lives on the caller's stack, so a release from the
    // plugin must never free it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the request to what remains. With 10 bytes at position 8, asking for 5 gives 2,
        // and a negative request gives 0. At the end a read returns 0 bytes and still reports
        // kResultOk.
        const auto n = juce::jlimit<int64> (0, (int64) bytes.getSize() - position, numBytes);
        if (n > 0)
            std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultOk;
    }

    // The stream is read-only, so a write reports zero bytes and kNotImplemented.
    tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;
        return kNotImplemented;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Set counts from 0, Cur counts from the position, and any other mode counts from the end.
        // The target must stay between 0 and the size, so a seek to exactly the end is allowed.
        // Example: size 10, position 4, Cur with -6 gives -2, which is refused and leaves the
        // position unchanged.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.getSize();
        if (base + pos < 0 || base + pos > (int64) bytes.getSize())
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

private:
    const juce::MemoryBlock& bytes;
    // The read offset into bytes; read's clamp and seek's check keep it between 0 and the block
    // size.
    int64 position = 0;
};

/** Bytes written through IBStream, kept in a block of memory the test owns. */
class WriteStream final : public IBStream
{
public:
    // Appends only, so the position is always the block's end, which tell reports.
    explicit WriteStream (juce::MemoryBlock& target) : bytes (target) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        return quenvar::test::queryOneInterface<IBStream> (this, iid, obj);
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        return kNotImplemented;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Negative counts are refused before the size_t cast, which would turn them into huge
        // lengths.
        if (numBytes < 0)
            return kInvalidArgument;
        bytes.append (buffer, (size_t) numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    // Without seeking, the written bytes are always one run of appends in call order.
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) bytes.getSize();
        return kResultOk;
    }

private:
    juce::MemoryBlock& bytes;
};

// Returns the object's Interface with the reference that queryInterface adds, or nullptr when the
// object is null or lacks it; releaseAndClear gives that reference back.
template <typename Interface>
Interface* queried (FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

// Releases and then nulls the pointer, so a second call does nothing and destructors can run on
// partly built objects.
template <typename Interface>
void releaseAndClear (Interface*& object)
{
    if (object != nullptr)
        object->release();
    object = nullptr;
}
} // namespace

BareVst3Host::BareVst3Host (const juce::File& bundle)
{
    // The Linux binary sits inside the bundle: for Thing.vst3 the path is
    // Contents/x86_64-linux/Thing.so.
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    // RTLD_NOW resolves every symbol at load, so a missing one fails here, and RTLD_LOCAL keeps
    // the library's symbols out of later lookups.
    library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE (library, nullptr) << binary.getFullPathName() << ": " << dlerror();
    // Without the library, factory stays null and createInstance returns nothing.
    if (library == nullptr)
        return;

    // A Linux host calls the module's entry before anything else and its exit last.
    if (auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry")))
        entered = moduleEntry (library);
    EXPECT_TRUE (entered);

    if (auto* getFactoryFunction = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (library, "GetPluginFactory")))
        factory = getFactoryFunction();
    EXPECT_NE (factory, nullptr);
}

BareVst3Host::~BareVst3Host()
{
    // The factory is released before ModuleExit and dlclose, because its code lives in the
    // library.
    releaseAndClear (factory);
    if (entered)
        if (auto* moduleExit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
            moduleExit();
    if (library != nullptr)
        dlclose (library);
}

// Creates the component from the first audio-effect class, then the controller named by the
// component, initialising each with hostContext and connecting them both ways. Any failed step
// records a test failure and returns null; the partly built Instance then releases what it already
// holds.
std::unique_ptr<BareVst3Host::Instance> BareVst3Host::createInstance (FUnknown* hostContext)
{
    if (factory == nullptr)
        return {};

    TUID componentClass {};
    bool found = false;
    // The loop stops at the first match, so a factory with several effect classes yields the
    // lowest-indexed one.
    for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (componentClass, info.cid, sizeof (TUID));
            found = true;
        }
    }
    EXPECT_TRUE (found) << "no effect class in the factory";
    if (! found)
        return {};

    auto instance = std::make_unique<Instance>();
    void* made = nullptr;
    // A successful createInstance hands over one reference, which Instance's destructor releases.
    if (factory->createInstance (componentClass, Vst::IComponent::iid, &made) != kResultOk || made == nullptr)
    {
        ADD_FAILURE() << "the factory made no component";
        return {};
    }
    instance->component = static_cast<Vst::IComponent*> (made);
    EXPECT_EQ (instance->component->initialize (hostContext), kResultOk);

    TUID controllerClass {};
    made = nullptr;
    // The controller class comes from the component rather than from the factory's list, so the
    // pair always belongs together.
    if (instance->component->getControllerClassId (controllerClass) != kResultOk
        || factory->createInstance (controllerClass, Vst::IEditController::iid, &made) != kResultOk || made == nullptr)
    {
        ADD_FAILURE() << "the factory made no edit controller";
        return {};
    }
    instance->controller = static_cast<Vst::IEditController*> (made);
    EXPECT_EQ (instance->controller->initialize (hostContext), kResultOk);

    instance->componentPoint = queried<Vst::IConnectionPoint> (instance->component);
    instance->controllerPoint = queried<Vst::IConnectionPoint> (instance->controller);
    if (instance->componentPoint == nullptr || instance->controllerPoint == nullptr)
    {
        ADD_FAILURE() << "the component and the controller cannot be connected";
        return {};
    }
    // Both directions are connected so that messages can flow either way; disconnect undoes both.
    EXPECT_EQ (instance->componentPoint->connect (instance->controllerPoint), kResultOk);
    EXPECT_EQ (instance->controllerPoint->connect (instance->componentPoint), kResultOk);
    return instance;
}

bool BareVst3Host::setState (Vst::IComponent& component, const juce::MemoryBlock& bytes)
{
    ReadStream stream (bytes);
    return component.setState (&stream) == kResultOk;
}

juce::MemoryBlock BareVst3Host::getState (Vst::IComponent& component)
{
    juce::MemoryBlock bytes;
    WriteStream stream (bytes);
    EXPECT_EQ (component.getState (&stream), kResultOk);
    return bytes;
}

// Unlike setState, this ignores the controller's result.
void BareVst3Host::setComponentState (Vst::IEditController& controller, const juce::MemoryBlock& bytes)
{
    ReadStream stream (bytes);
    controller.setComponentState (&stream);
}

// Runs only when both points were obtained; the controller's side is disconnected first.
void BareVst3Host::Instance::disconnect()
{
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        controllerPoint->disconnect (componentPoint);
        componentPoint->disconnect (controllerPoint);
    }
}

// Releases in the exact reverse of acquisition: controller point, component point, controller,
// then component.
BareVst3Host::Instance::~Instance()
{
    releaseAndClear (controllerPoint);
    releaseAndClear (componentPoint);
    releaseAndClear (controller);
    releaseAndClear (component);
}
// samples holds four blocks back to back (two input channels, then two output channels), so a
// block size of 256 reserves 1024 floats.
BareVst3Host::Player::Player (Instance& i, double sampleRate, int size)
    : instance (i), processor (queried<Vst::IAudioProcessor> (i.component)), blockSize (size), samples ((size_t) size * 4)
{
    EXPECT_NE (processor, nullptr);
    if (processor == nullptr)
        return;
    // Realtime processing with 32-bit samples at the given block size and rate. setupProcessing
    // comes before setActive, and processing is switched on last.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    EXPECT_EQ (processor->setupProcessing (setup), kResultOk);
    EXPECT_EQ (instance.component->setActive (true), kResultOk);
    processor->setProcessing (true);
}

// Undoes the constructor in reverse: processing off, component inactive, then the processor
// reference from queried is released.
BareVst3Host::Player::~Player()
{
    if (processor == nullptr)
        return;
    processor->setProcessing (false);
    instance.component->setActive (false);
    releaseAndClear (processor);
}

void BareVst3Host::Player::play (int numBlocks, const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& changes)
{
    // The changes are gathered before the processor check; without a processor nothing plays.
    BlockChanges firstBlockChanges;
    for (const auto& [id, value] : changes)
        firstBlockChanges.set (id, value);
    if (processor == nullptr)
        return;
    const auto size = (size_t) blockSize;
    float* inputs[] { samples.data(), samples.data() + size };
    float* outputs[] { samples.data() + 2 * size, samples.data() + 3 * size };
    for (int b = 0; b < numBlocks; ++b)
    {
        // Inputs are silence and outputs start zeroed in every block, so each block sees identical
        // input.
        std::fill (samples.begin(), samples.end(), 0.0f);
        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = 2;
        input.channelBuffers32 = inputs;
        output.numChannels = 2;
        output.channelBuffers32 = outputs;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        // Only the first block carries parameter changes, and an empty list passes null rather
        // than an empty set.
        data.inputParameterChanges = b == 0 && ! changes.empty() ? &firstBlockChanges : nullptr;
        EXPECT_EQ (processor->process (data), kResultOk);
    }
}

// change runs with processing switched off and processing resumes after it; without a processor,
// change still runs.
void BareVst3Host::Player::whileStopped (const std::function<void()>& change)
{
    if (processor != nullptr)
        processor->setProcessing (false);
    change();
    if (processor != nullptr)
        processor->setProcessing (true);
}
} // namespace quenvar::test
