#include "engine/TreeFileWriter.h"

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::mutex hookMutex;
std::function<bool (const juce::File&)> failureHook;

bool failsForTesting (const juce::File& target)
{
    const std::lock_guard<std::mutex> lock (hookMutex);
    return failureHook != nullptr && failureHook (target);
}

/** The file stream as the content's writer sees it: every byte asked for counts, and a write the
    file stream refuses (its disk full or failing) is remembered, as the content's writer may
    not look at what each write returns (the framework's zip builder does not). */
class CheckedOutput : public juce::OutputStream
{
public:
    explicit CheckedOutput (juce::FileOutputStream& fileToWrite) : file (fileToWrite) {}

    [[nodiscard]] bool hasFailed() const noexcept { return failed; }

    void flush() override { file.flush(); }
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return asked; }

    bool write (const void* data, size_t numBytes) override
    {
        asked += (juce::int64) numBytes;
        failed = failed || ! file.write (data, numBytes);
        return ! failed;
    }

private:
    juce::FileOutputStream& file;
    juce::int64 asked = 0;
    bool failed = false;
};
} // namespace

void TreeFileWriter::setFailureHookForTesting (std::function<bool (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex);
    failureHook = std::move (hook);
}

bool TreeFileWriter::writeStream (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent,
                                  Access access)
{
    if (target == juce::File() || target.isDirectory())
        return false;
    if (! target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    const auto& tempFile = temp.getFile();

    // A private file is created private: were its mode narrowed only after creation, another
    // user could open it in between and read what is written later through that handle.
    if (access == Access::ownerOnly)
    {
        const auto fd = ::open (tempFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
            return false;
        ::close (fd);
    }

    juce::int64 asked = 0;
    {
        juce::FileOutputStream file (tempFile, 16384);
        if (! file.openedOk())
            return false;

        if (access == Access::ownerOnly
            && ::chmod (tempFile.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
            return false;

        CheckedOutput out (file);
        if (! writeContent (out) || out.hasFailed())
            return false;
        asked = out.getPosition();

        // The flush syncs the file to the disk: a power cut after the rename below leaves the
        // new content, not an empty file.
        file.flush();
        if (file.getStatus().failed())
            return false;
    }

    // A write the disk took only part of (no room for more) sets no error when the stream
    // writes out its buffer at the flush: only the size tells.
    if (tempFile.getSize() != asked || failsForTesting (target))
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool TreeFileWriter::writeBytes (const juce::File& target, const void* data, size_t numBytes, Access access)
{
    return writeStream (
        target, [data, numBytes] (juce::OutputStream& out) { return numBytes == 0 || out.write (data, numBytes); }, access);
}

bool TreeFileWriter::writeTree (const juce::File& target, const juce::ValueTree& tree, Access access)
{
    if (! tree.isValid())
        return false;

    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    return writeBytes (target, bytes.getData(), bytes.getDataSize(), access);
}
