#include "engine/TreeFileWriter.h"

#include <sys/stat.h>

bool TreeFileWriter::writeBytes (const juce::File& target, const void* data, size_t numBytes, Access access)
{
    if (target == juce::File() || target.isDirectory())
        return false;
    if (! target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    const auto& tempFile = temp.getFile();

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

    if (tempFile.getSize() != (juce::int64) numBytes)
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
