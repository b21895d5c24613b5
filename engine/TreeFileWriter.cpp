#include "engine/TreeFileWriter.h"

#include "engine/FillSystemRandom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

constexpr mode_t privateMode = S_IRUSR | S_IWUSR;
constexpr mode_t permissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

bool isTemporaryName (const char* name)
{
    const auto prefixLength = std::strlen (TreeFileWriter::temporaryPrefix);
    if (std::strlen (name) != prefixLength + (size_t) TreeFileWriter::temporaryDigits
        || std::strncmp (name, TreeFileWriter::temporaryPrefix, prefixLength) != 0)
        return false;
    for (auto* c = name + prefixLength; *c != 0; ++c)
        if (! ((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')))
            return false;
    return true;
}

juce::File newTemporaryBeside (const juce::File& target)
{
    juce::uint8 bytes[TreeFileWriter::temporaryDigits / 2] {};
    if (! fillSystemRandom (bytes, sizeof (bytes)))
    {
        juce::Random random;
        for (auto& b : bytes)
            b = (juce::uint8) random.nextInt (256);
    }
    return target.getSiblingFile (juce::String (TreeFileWriter::temporaryPrefix) + juce::String::toHexString (bytes, (int) sizeof (bytes), 0));
}

/** The process's file creation mask, read without setting it: umask() sets it too, and a file
    another thread creates meanwhile would get the wrong mode. */
mode_t processUmask()
{
    mode_t mask = S_IWGRP | S_IWOTH;
    if (auto* status = std::fopen ("/proc/self/status", "re"))
    {
        char line[256];
        unsigned int value = 0;
        while (std::fgets (line, sizeof (line), status) != nullptr)
            if (std::sscanf (line, "Umask: %o", &value) == 1)
            {
                mask = (mode_t) value & permissionBits;
                break;
            }
        std::fclose (status);
    }
    return mask;
}

/** Removes the temporary files in the folder that a killed write left: older than the stale age
    and held by no write. A write holds its file's lock from creation until it is renamed or
    removed, so one under way in any process (however long it stalls) keeps its file; a fresh
    file is left alone too, as its write may not have taken the lock yet. Where the volume has
    no locks, nothing is removed. */
void removeStaleTemporaries (const juce::File& folder)
{
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return;

    const auto folderDescriptor = ::dirfd (dir);
    const auto isStale = [] (const struct stat& info) {
        return S_ISREG (info.st_mode) && std::time (nullptr) - info.st_mtime >= TreeFileWriter::staleTemporarySeconds;
    };

    while (const auto* entry = ::readdir (dir))
    {
        struct stat seen {};
        if (! isTemporaryName (entry->d_name) || ::fstatat (folderDescriptor, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0
            || ! isStale (seen))
            continue;

        const auto fd = ::openat (folderDescriptor, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;

        // Locked, the file is looked at again: the name must still lead to the file locked, and
        // that file must still be old.
        struct stat held {}, named {};
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstat (fd, &held) == 0 && isStale (held)
            && ::fstatat (folderDescriptor, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino)
            ::unlinkat (folderDescriptor, entry->d_name, 0);
        ::close (fd);
    }
    ::closedir (dir);
}
} // namespace

/** The temporary file as the content's writer sees it: every byte asked for counts, and a write
    the file refuses (its disk full or failing, or taking only part) is remembered, as the
    content's writer may not look at what each write returns (the framework's zip builder does
    not). */
class TreeFileWriter::Replacement::Output : public juce::OutputStream
{
public:
    Output (int fileDescriptor, size_t bufferBytes) : fd (fileDescriptor), capacity (bufferBytes)
    {
        if (capacity > 0)
            buffer.malloc (capacity);
    }

    [[nodiscard]] bool hasFailed() const noexcept { return failed; }

    /** Writes out what is buffered; false once any write has failed. */
    bool drain()
    {
        const auto ok = writeAll (buffer.get(), used);
        used = 0;
        return ok;
    }

    void flush() override { drain(); }
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return asked; }

    bool write (const void* data, size_t numBytes) override
    {
        asked += (juce::int64) numBytes;
        if (used + numBytes <= capacity)
        {
            if (numBytes > 0)
                std::memcpy (buffer.get() + used, data, numBytes);
            used += numBytes;
            return ! failed;
        }
        return drain() && writeAll (static_cast<const char*> (data), numBytes);
    }

private:
    bool writeAll (const char* data, size_t numBytes)
    {
        while (! failed && numBytes > 0)
        {
            const auto n = ::write (fd, data, numBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failed = true;
            else
            {
                data += n;
                numBytes -= (size_t) n;
            }
        }
        return ! failed;
    }

    const int fd;
    const size_t capacity;
    juce::HeapBlock<char> buffer;
    size_t used = 0;
    juce::int64 asked = 0;
    bool failed = false;
};

TreeFileWriter::Replacement::Replacement (const juce::File& targetFile, Access accessToUse, size_t bufferSize)
    : target (targetFile), access (accessToUse), bufferBytes (bufferSize), temporary (newTemporaryBeside (targetFile))
{
}

TreeFileWriter::Replacement::~Replacement()
{
    discard();
}

bool TreeFileWriter::Replacement::open()
{
    if (descriptor >= 0 || target == juce::File() || target.isDirectory())
        return false;
    const auto folder = target.getParentDirectory();
    if (! folder.createDirectory())
        return false;

    removeStaleTemporaries (folder);

    // Created exclusively and private: no other write shares the file, and until the commit no
    // other user can open it and read what is written later through that handle.
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt)
    {
        if (attempt > 0)
            temporary = newTemporaryBeside (target);
        const auto path = temporary.getFullPathName().toRawUTF8();
        descriptor = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateMode);
        if (descriptor < 0)
        {
            if (errno != EEXIST)
                return false;
            continue;
        }

        // Held until the file is renamed or removed: the tidy-up of another write leaves it
        // alone. No other handle to the new file exists, so this fails only where the volume
        // has no locks. Should a tidy-up that saw the file as old (a volume whose clock is
        // behind) have removed it before the lock, the name is taken again.
        struct stat held {}, named {};
        ::flock (descriptor, LOCK_EX | LOCK_NB);
        if (::fstat (descriptor, &held) != 0 || ::lstat (path, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        {
            ::close (descriptor);
            descriptor = -1;
        }
    }
    if (descriptor < 0)
        return false;

    output = std::make_unique<Output> (descriptor, bufferBytes);
    return true;
}

juce::OutputStream& TreeFileWriter::Replacement::getStream()
{
    jassert (output != nullptr);
    return *output;
}

bool TreeFileWriter::Replacement::commit()
{
    if (descriptor < 0 || output == nullptr)
        return false;

    // A write the disk took only part of shows in the size as well.
    struct stat written {};
    auto ok = output->drain() && ::fstat (descriptor, &written) == 0 && written.st_size == output->getPosition()
              && ! failsForTesting (target);

    if (ok && access == Access::usual)
    {
        // The old file's permission bits, or the default of a new file. Where the volume keeps
        // no modes the file stays private, never more open than asked.
        struct stat old {};
        const auto mode = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode)
                              ? old.st_mode & permissionBits
                              : (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) & ~processUmask();
        if (mode != privateMode)
            ::fchmod (descriptor, mode);
    }

    // Synced before the rename: a power cut after it leaves the new content, not an empty file
    // (the folder is not synced as well: the name then holds the old file or the new, both
    // whole). The rename is the only way the target changes: a volume that refuses it keeps the
    // old file (copying over the target instead would leave it cut short when that copy fails).
    ok = ok && ::fsync (descriptor) == 0
         && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
    {
        discard();
        return false;
    }

    output.reset();
    ::close (descriptor);
    descriptor = -1;
    return true;
}

void TreeFileWriter::Replacement::discard()
{
    if (descriptor < 0)
        return;

    // Removed while still locked, so no tidy-up takes it for another's meanwhile.
    output.reset();
    ::unlink (temporary.getFullPathName().toRawUTF8());
    ::close (descriptor);
    descriptor = -1;
}

bool TreeFileWriter::isTemporaryFile (const juce::File& file)
{
    return isTemporaryName (file.getFileName().toRawUTF8());
}

void TreeFileWriter::setFailureHookForTesting (std::function<bool (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex);
    failureHook = std::move (hook);
}

bool TreeFileWriter::writeStream (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent,
                                  Access access)
{
    Replacement replacement (target, access);
    return replacement.open() && writeContent (replacement.getStream()) && replacement.commit();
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
