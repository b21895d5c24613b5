#include "presets/AudioScanner.h"

#include "engine/LocalFiles.h"
#include "engine/StopThreadWithoutKilling.h"
#include "presets/LibraryManager.h"

AudioScanner::AudioScanner (LibraryManager& owner, const juce::Array<juce::File>& foldersToScan)
    : juce::Thread ("Audio Scanner"), library (owner), folders (foldersToScan)
{
}

AudioScanner::~AudioScanner()
{
    if (! stopThreadWithoutKilling (*this, 1000))
        waitForThreadToExit (-1);
}

void AudioScanner::run()
{
    auto& formats = library.getFormatManager();
    const auto wildcard = formats.getWildcardForAllFormats();

    for (const auto& folder : folders)
    {
        // Links are followed (a sample folder may well be one), but never round a loop.
        for (const auto& found : juce::RangedDirectoryIterator (folder, true, wildcard, juce::File::findFiles,
                                                                juce::File::FollowSymlinks::noCycles))
        {
            if (threadShouldExit())
                return;

            const auto file = found.getFile();
            if (file.getParentDirectory().getFileName() == "Tessary" || file.getFileNameWithoutExtension().endsWith ("_p"))
                continue;

            // Opening a FIFO or a device would hold the thread for good.
            if (! isRegularFile (file))
                continue;

            juce::int64 seconds = -1;
            {
                std::unique_ptr<juce::AudioFormatReader> audio (formats.createReaderFor (file));
                if (audio == nullptr || audio->sampleRate <= 0.0)
                    continue;
                seconds = (juce::int64) ((double) audio->lengthInSamples / audio->sampleRate);
            }

            if (seconds >= trackSeconds)
                library.importTrack (file, false);
            else
                library.importSample (file, false);
        }
    }
}
