// Cost of creating and preparing the product as a host does: through the built VST3 bundle and
// JUCE's VST3 hosting, in a process of its own, from the plug-in description that the host kept
// from an earlier scan (so the first instance is the one that loads the bundle).
//
// Every iteration starts one fresh child process of this program. The child, on its main thread
// (the host's message thread), times:
//   first       the first instance: loading the bundle, the product's process-wide set-up,
//               creating the instance and preparing it (48 kHz, 512-sample blocks, stereo);
//   first block the first block (stereo noise) of that instance, right after its prepare;
//   further     each of 16 further instances, created and prepared the same way;
// and then lets its message loop run for a second as a host's does, timing the CPU of the whole
// process: work merely posted, or handed to a thread, to run a little later shows up there.
// Each child starts a second after the one before has ended.
//
// Reported per run, as medians over the child processes (a child's further figures are the
// median of its 16):
//   first_ms         wall time of the first instance
//   further_ms       wall time of a further instance
//   further_max_ms   the slowest further instance of a child
//   first_cpu_ms     the first instance's CPU time on the calling thread (unlike wall time, not
//                    stretched by other work on the machine; the product's own threads are not in it)
//   further_cpu_ms   the same for a further instance
//   first_block_ms   wall time of the first instance's first block
//   settle_cpu_ms    CPU time of every thread of the process in the second after the 17 instances,
//                    per instance (the idle products' own timers included)
//
// The host process runs under a display, as a host does (the plug-in's message thread connects
// to it): run this under xvfb-run when there is none. The machine's load stretches wall times:
// compare runs made one after the other, or the CPU figures.
//
//   quenvar_instantiation_bench [--bundle PATH.vst3] [benchmark options]
//   quenvar_instantiation_bench --describe DESCRIPTION.xml [--bundle PATH.vst3]  (the host's scan, kept)
//   quenvar_instantiation_bench --instantiate-child DESCRIPTION.xml [FURTHER]   (one child, by hand,
//                                                                                e.g. under a profiler)
#include "bench/HostLoop.h"
#include "bench/ScratchDataRoots.h"

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int defaultFurther = 16;
const char* const childFlag = "--instantiate-child";
const char* const bundleFlag = "--bundle";
const char* const describeFlag = "--describe";
constexpr int settleBeforeChildMs = 1000;

/** The bundle the benchmark hosts: the product's, unless --bundle names another. */
juce::String bundlePath = QUENVAR_VST3_BUNDLE;

/** The figures a child reports, in the order of its result line. */
const char* const figureNames[] = { "first_ms", "further_ms", "further_max_ms", "first_cpu_ms",
                                    "further_cpu_ms", "first_block_ms", "settle_cpu_ms" };
constexpr int numFigures = (int) std::size (figureNames);

double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

double cpuMs (clockid_t clock) noexcept
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec * 1.0e3 + (double) t.tv_nsec * 1.0e-6;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

/** Wall time and the calling thread's CPU time of one step, in ms. */
struct Took
{
    double wall = 0.0, cpu = 0.0;
};

/** One instance, created from the description and prepared, and what that took. */
std::unique_ptr<juce::AudioPluginInstance> createAndPrepare (juce::VST3PluginFormat& format,
                                                             const juce::PluginDescription& description, Took& took)
{
    juce::String error;
    const auto start = nowMs();
    const auto cpuStart = cpuMs (CLOCK_THREAD_CPUTIME_ID);
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);
    took = { nowMs() - start, cpuMs (CLOCK_THREAD_CPUTIME_ID) - cpuStart };

    if (instance == nullptr)
        std::cerr << "cannot create an instance: " << error << std::endl;
    return instance;
}

/** The child: measures one host process's instances and prints one line "RESULT" followed by
    the figures of figureNames, in milliseconds. */
int runChild (const juce::File& descriptionFile, int numFurther)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;

    juce::PluginDescription description;
    const auto xml = juce::parseXML (descriptionFile);
    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        std::cerr << "cannot read the description " << descriptionFile.getFullPathName() << std::endl;
        return 1;
    }

    juce::VST3PluginFormat format;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    Took first;
    instances.push_back (createAndPrepare (format, description, first));
    if (instances.back() == nullptr)
        return 1;

    // The first block, as the host's audio thread would play it right after the prepare.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
    juce::MidiBuffer midi;
    const auto blockStart = nowMs();
    instances.back()->processBlock (buffer, midi);
    const auto firstBlock = nowMs() - blockStart;

    std::vector<double> further, furtherCpu;
    for (int i = 0; i < numFurther; ++i)
    {
        Took took;
        instances.push_back (createAndPrepare (format, description, took));
        if (instances.back() == nullptr)
            return 1;
        further.push_back (took.wall);
        furtherCpu.push_back (took.cpu);
    }

    const auto cpuStart = cpuMs (CLOCK_PROCESS_CPUTIME_ID);
    quenvar::bench::runHostLoopFor (1000);
    const auto settleCpu = (cpuMs (CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / (double) instances.size();

    const double figures[] = { first.wall, median (further),
                               further.empty() ? 0.0 : *std::max_element (further.begin(), further.end()),
                               first.cpu, median (furtherCpu), firstBlock, settleCpu };
    static_assert (std::size (figures) == std::size (figureNames));
    std::cout << "RESULT";
    for (auto figure : figures)
        std::cout << ' ' << figure;
    std::cout << std::endl;

    for (auto& instance : instances)
        instance->releaseResources();
    instances.clear();
    return 0;
}

/** Runs one child process and reads its figures; false when it failed. */
bool runOneChild (const juce::File& descriptionFile, std::vector<double>& figures, juce::String& output)
{
    // A host starts on a machine at rest: the child before this one wrote its settings out and
    // synced them as it ended, and the file system still flushing them holds up the next
    // process's first reads and page faults (the first instance some milliseconds slower).
    juce::Thread::sleep (settleBeforeChildMs);

    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (! child.start (juce::StringArray { self.getFullPathName(), childFlag, descriptionFile.getFullPathName() },
                       juce::ChildProcess::wantStdOut))
        return false;

    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);

    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("RESULT "))
        {
            const auto fields = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("RESULT ", false, false), " ", {});
            if (fields.size() != numFigures)
                return false;
            figures.clear();
            for (const auto& field : fields)
                figures.push_back (field.getDoubleValue());
            return child.getExitCode() == 0;
        }

    return false;
}

/** The host's scan of the bundle, written where a host keeps it in its plug-in list; an error
    text, empty when it worked. */
juce::String describeBundle (const juce::File& descriptionFile)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.size() != 1)
        return "the bundle does not describe one plug-in: " + bundlePath;
    if (! types[0]->createXml()->writeTo (descriptionFile))
        return "cannot write the description";
    return {};
}

void instantiateThroughVst3 (benchmark::State& state)
{
    quenvar::bench::useScratchDataRoots();
    juce::ScopedJuceInitialiser_GUI juce;
    state.SetLabel (juce::File (bundlePath).getFileName().toStdString());

    // The host's scan, done once, as a host keeps it in its plug-in list.
    const juce::TemporaryFile descriptionFile (".xml");
    if (const auto error = describeBundle (descriptionFile.getFile()); error.isNotEmpty())
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    // One child first, untimed: it makes the scratch data folders and settings that a user's
    // machine has, and brings the bundle into the file cache.
    std::vector<double> figures;
    juce::String output;
    if (! runOneChild (descriptionFile.getFile(), figures, output))
    {
        state.SkipWithError (("the child failed: " + output).toRawUTF8());
        return;
    }

    std::vector<std::vector<double>> perFigure ((size_t) numFigures);
    for (auto _ : state)
    {
        if (! runOneChild (descriptionFile.getFile(), figures, output))
        {
            state.SkipWithError (("the child failed: " + output).toRawUTF8());
            return;
        }
        for (size_t i = 0; i < figures.size(); ++i)
            perFigure[i].push_back (figures[i]);
    }

    for (int i = 0; i < numFigures; ++i)
        state.counters[figureNames[i]] = median (perFigure[(size_t) i]);
}
} // namespace

BENCHMARK (instantiateThroughVst3)->Iterations (15)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    if (argc >= 3 && juce::String (argv[1]) == childFlag)
        return runChild (juce::File (argv[2]), argc >= 4 ? juce::jmax (0, juce::String (argv[3]).getIntValue()) : defaultFurther);

    // --bundle PATH: host another bundle (a peer plug-in, for scale).
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i)
    {
        if (juce::String (argv[i]) == bundleFlag && i + 1 < argc)
            bundlePath = argv[++i];
        else
            arguments.push_back (argv[i]);
    }

    if (arguments.size() >= 3 && juce::String (arguments[1]) == describeFlag)
    {
        quenvar::bench::useScratchDataRoots();
        juce::ScopedJuceInitialiser_GUI juce;
        const auto error = describeBundle (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[2]));
        if (error.isNotEmpty())
            std::cerr << error << std::endl;
        return error.isEmpty() ? 0 : 1;
    }

    int count = (int) arguments.size();
    benchmark::Initialize (&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments (count, arguments.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
