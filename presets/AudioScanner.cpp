/*
 * Runs the library's audio scan on its own thread. Each folder is walked for files matching the
 * format manager's wildcard, and each file is filed with the library as a track or a sample by its
 * length. A request to stop is noticed at the next file.
 */
#include "presets/AudioScanner.h"

#include "engine/LocalFiles.h"
#include "engine/SafeAudioFileReader.h"
#include "engine/StopThreadWithoutKilling.h"
#include "presets/LibraryManager.h"

AudioScanner::AudioScanner (LibraryManager& owner, const juce::Array<juce::File>& foldersToScan)
    : juce::Thread ("Audio Scanner"), library (owner), folders (foldersToScan)
{
}

AudioScanner::~AudioScanner()
{
    // A thread still running after 1000 ms is waited for without limit rather than killed.
    if (! stopThreadWithoutKilling (*this, 1000))
        waitForThreadToExit (-1);
}

void AudioScanner::run()
{
    auto& formats = library.getFormatManager();
    const auto wildcard = formats.getWildcardForAllFormats();

    for (const auto& folder : folders)
    {
        // Links are followed (a sample folder may well be one), each real folder once.
        forEachFileBelow (folder, wildcard, [this, &formats] (const juce::File& file) {
            // Returning false ends the walk of this folder, while true moves on to the next file.
            if (threadShouldExit())
                return false;

            if (file.getParentDirectory().getFileName() == "Tessary" || file.getFileNameWithoutExtension().endsWith ("_p"))
                return true;

            // The reader lives in its own scope, so it is released before the library imports the
            // file.
            juce::int64 seconds = -1;
            {
                // Never a FIFO or a device, nor a file whose chunks would make the reader run away.
                const auto audio = SafeAudioFileReader::open (formats, file);
                // A missing reader or a sample rate that is not positive skips the file, which
                // also keeps the division below from dividing by zero.
                if (audio == nullptr || audio->sampleRate <= 0.0)
                    return true;
                // The length is cut to whole seconds: 2,645,999 samples at 44100 Hz give 59
                // seconds, a sample, and 2,646,000 give 60, a track.
                seconds = (juce::int64) ((double) audio->lengthInSamples / audio->sampleRate);
            }

            if (seconds >= trackSeconds)
                library.importTrack (file, false);
            else
                library.importSample (file, false);
            return true;
        });

        // The check is repeated here because a stopped walk only ends the current folder.
        if (threadShouldExit())
            return;
    }
}
