#include "tests/common/QuenvarTest.h"
#include "tests/common/ToleratedAssertion.h"

#include <cstdlib>
#include <mutex>

void QuenvarTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const juce::String name = juce::String (info != nullptr ? info->name() : "test")
                                  .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");

    scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("quenvar-tests")
                  .getNonexistentChildFile (name, {}, false);
    userRoot = scratch.getChildFile ("user");
    machineRoot = scratch.getChildFile ("machine");
    ASSERT_TRUE (userRoot.createDirectory());
    ASSERT_TRUE (machineRoot.createDirectory());
    desktop = scratch.getChildFile ("desktop");
    ASSERT_TRUE (desktop.createDirectory());

    ::setenv ("QUENVAR_USER_DATA_ROOT", userRoot.getFullPathName().toRawUTF8(), 1);
    ::setenv ("QUENVAR_MACHINE_DATA_ROOT", machineRoot.getFullPathName().toRawUTF8(), 1);
    ::setenv ("QUENVAR_DESKTOP_ROOT", desktop.getFullPathName().toRawUTF8(), 1);
}

void QuenvarTest::TearDown()
{
    ::unsetenv ("QUENVAR_USER_DATA_ROOT");
    ::unsetenv ("QUENVAR_MACHINE_DATA_ROOT");
    ::unsetenv ("QUENVAR_DESKTOP_ROOT");
    if (scratch.exists())
        scratch.deleteRecursively();
}

bool QuenvarTest::pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();
        mm->runDispatchLoopUntil (5);
    }
    return true;
}

void QuenvarTest::pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

namespace quenvar::test
{
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, v);
    }
    return buffer;
}

std::vector<float> magnitudeSpectrum (const float* samples, int numSamples)
{
    int order = 0;
    while ((2 << order) <= numSamples)
        ++order;
    const int size = 1 << order;

    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2, 0.0f);
    double windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size);
        windowSum += w;
        data[(size_t) i] = (float) (samples[i] * w);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());

    std::vector<float> magnitudes ((size_t) size / 2);
    for (size_t i = 0; i < magnitudes.size(); ++i)
        magnitudes[i] = (float) (2.0 * data[i] / windowSum);
    return magnitudes;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

juce::String treeDifference (const juce::ValueTree& expected, const juce::ValueTree& actual)
{
    const auto path = expected.getType().toString();
    if (expected.getType() != actual.getType())
        return path + ": type " + actual.getType().toString();
    if (expected.getNumProperties() != actual.getNumProperties())
        return path + ": " + juce::String (actual.getNumProperties()) + " properties, expected " + juce::String (expected.getNumProperties());

    for (int i = 0; i < expected.getNumProperties(); ++i)
    {
        const auto name = expected.getPropertyName (i);
        if (! actual.hasProperty (name))
            return path + ": no " + name.toString();
        const auto& a = expected.getProperty (name);
        const auto& b = actual.getProperty (name);
        const auto isNumber = [] (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); };
        if (isNumber (a) && isNumber (b))
        {
            const auto x = (double) a, y = (double) b;
            if (std::abs (x - y) > 1.0e-5 * juce::jmax (1.0, std::abs (x)))
                return path + "." + name.toString() + ": " + b.toString() + ", expected " + a.toString();
        }
        else if (a != b)
        {
            return path + "." + name.toString() + ": " + b.toString() + ", expected " + a.toString();
        }
    }

    if (expected.getNumChildren() != actual.getNumChildren())
        return path + ": " + juce::String (actual.getNumChildren()) + " children, expected " + juce::String (expected.getNumChildren());
    for (int i = 0; i < expected.getNumChildren(); ++i)
        if (const auto difference = treeDifference (expected.getChild (i), actual.getChild (i)); difference.isNotEmpty())
            return path + "/" + difference;
    return {};
}
namespace
{
std::mutex toleratedLock;
juce::StringArray tolerated;
} // namespace

ScopedToleratedAssertion::ScopedToleratedAssertion (juce::String where) : location (std::move (where))
{
    const std::lock_guard<std::mutex> lock (toleratedLock);
    tolerated.add (location);
}

ScopedToleratedAssertion::~ScopedToleratedAssertion()
{
    const std::lock_guard<std::mutex> lock (toleratedLock);
    tolerated.remove (tolerated.indexOf (location));
}

bool isToleratedAssertion (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (toleratedLock);
    for (const auto& location : tolerated)
        if (message.contains (location))
            return true;
    return false;
}
} // namespace quenvar::test
