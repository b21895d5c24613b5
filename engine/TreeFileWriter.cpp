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
} // namespace

void TreeFileWriter::setFailureHookForTesting (std::function<bool (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex);
    failureHook = std::move (hook);
}

bool TreeFileWriter::writeBytes (const juce::File& target, const void* data, size_t numBytes, Access access)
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

    {
        juce::FileOutputStream out (tempFile, 16384);
        if (! out.openedOk())
            return false;

        if (access == Access::ownerOnly
            && ::chmod (tempFile.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
            return false;

        if (numBytes > 0 && ! out.write (data, numBytes))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (tempFile.getSize() != (juce::int64) numBytes || failsForTesting (target))
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool TreeFileWriter::writeTree (const juce::File& target, const juce::ValueTree& tree, Access access)
{
    if (! tree.isValid())
        return false;

    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    return writeBytes (target, bytes.getData(), bytes.getDataSize(), access);
}
