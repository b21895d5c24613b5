/*
 * Maps preset names to file names and paths, finds preset files, and writes them. toSafeFileName
 * strips separators and control characters and cuts names to a byte limit, and presetFileIn builds
 * "<root>/<module>[/<pack>]/<name>.fx" only when the result stays under the root. findPresetFile
 * tries a name's display form, then its raw form, each in the user folder and then the machine
 * folder, and takes the newest match. writePresetFile writes a preset's XML through
 * TreeFileWriter, or through a writer set for tests.
 */
#include "presets/PresetFiles.h"

#include "engine/LocalFiles.h"
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"

#include <mutex>

#include <sys/stat.h>

namespace
{
/** Longest safe name in UTF-8 bytes: with ".fx" (and a ".tmp" after it) it stays well below the
    255 bytes a file name may have. */
constexpr size_t maxNameBytes = 200;

// Guards writerForTesting only; writePresetFile copies it under the lock and calls it outside.
std::mutex writerMutex;
std::function<bool (const juce::File&, const juce::String&)> writerForTesting;

/** The newest of the files named `fileName` below `folder`; empty when none. */
juce::File newestNamed (const juce::File& folder, const juce::String& fileName)
{
    juce::File best;
    // The newest modification time wins; on a tie the file found first stays.
    for (const auto& file : findFilesNamed (folder, fileName))
        if (best == juce::File() || file.getLastModificationTime() > best.getLastModificationTime())
            best = file;
    return best;
}
} // namespace

// For example "warm_padLead" gives "Warm Pad Lead": underscores and spaces end words, and a
// capital after a lower-case letter starts one.
juce::String toDisplayName (const juce::String& text)
{
    juce::String result;
    bool newWord = true;
    juce::juce_wchar previous = 0;

    for (auto c : text)
    {
        if (juce::CharacterFunctions::isWhitespace (c) || c == '_')
        {
            newWord = true;
            previous = c;
            continue;
        }

        // Only a lower-to-upper change splits a word, so "ABC" stays whole.
        const auto startsWord = newWord || (juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (previous));
        if (startsWord)
        {
            // A single space is placed between words; runs of separators never double it.
            if (result.isNotEmpty() && ! result.endsWithChar (' '))
                result += " ";
            else if (result.isEmpty() && previous != 0)
                result += " ";
            result += juce::String::charToString (juce::CharacterFunctions::toUpperCase (c));
        }
        else
        {
            result += juce::String::charToString (c);
        }

        newWord = false;
        previous = c;
    }
    return result;
}

juce::String toNativePath (const juce::String& path)
{
    return path;
}

juce::String toSafeFileName (const juce::String& name)
{
    juce::String clean;
    for (auto c : name)
    {
        // Separators (and the drive mark of the platform this format comes from) go, as do
        // control characters.
        if (c != '/' && c != '\\' && c != ':' && c >= 32 && c != 127)
            clean += juce::String::charToString (c);
    }
    clean = clean.trim();

    // The cut goes by whole characters, so a multi-byte character is never split.
    if (clean.getNumBytesAsUTF8() > maxNameBytes)
    {
        juce::String cut;
        for (auto c : clean)
        {
            const auto next = cut + juce::String::charToString (c);
            if (next.getNumBytesAsUTF8() > maxNameBytes)
                break;
            cut = next;
        }
        clean = cut.trimEnd();
    }

    // A name made only of dots, such as "..", becomes empty, which callers take as no name.
    return clean.containsOnly (".") ? juce::String() : clean;
}

juce::String safePathComponent (const juce::String& text)
{
    return toSafeFileName (text);
}

juce::Array<juce::File> findFilesNamed (const juce::File& folder, const juce::String& fileName)
{
    juce::Array<juce::File> found;
    // An empty name or a missing folder gives no files.
    if (fileName.isEmpty() || ! folder.isDirectory())
        return found;

    // Every file is listed and compared by name: the name may hold characters that a wildcard
    // pattern would read as patterns or separators ("*", "?", ",", ";"). Folder links are
    // followed as the preset searcher follows them (a pack folder may well be a link), each real
    // folder once, so links that loop end the walk and a second name for a folder lists nothing
    // twice.
    forEachFileBelow (folder, "*", [&] (const juce::File& file) {
        // Keeps only files whose path lies under the folder.
        if (file.getFileName().equalsIgnoreCase (fileName) && file.isAChildOf (folder))
            found.add (file);
        return true;
    });
    return found;
}

bool isSameRealFile (const juce::File& a, const juce::File& b)
{
    // Device and inode numbers make two paths to one file compare equal; if either stat fails, the
    // paths themselves are compared.
    struct stat first {}, second {};
    if (::stat (a.getFullPathName().toRawUTF8(), &first) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &second) != 0)
        return a == b;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

juce::File presetFileIn (const juce::File& root, const juce::String& moduleName,
                         const juce::String& pack, const juce::String& presetName)
{
    const auto module = toSafeFileName (moduleName);
    const auto name = toSafeFileName (presetName);
    // A name that cleans to nothing gives no file.
    if (module.isEmpty() || name.isEmpty())
        return {};

    auto folder = root.getChildFile (module);
    if (pack.isNotEmpty())
    {
        const auto packFolder = toSafeFileName (pack);
        // A pack that cleans to nothing gives no file rather than the module folder.
        if (packFolder.isEmpty())
            return {};
        folder = folder.getChildFile (packFolder);
    }

    const auto file = folder.getChildFile (name + ".fx");
    // Last check that the path stays under the root.
    return file.isAChildOf (root) ? file : juce::File();
}

juce::File findPresetFile (const juce::String& moduleName, const juce::String& presetName)
{
    const auto module = toSafeFileName (moduleName);
    if (module.isEmpty())
        return {};

    juce::StringArray names;
    // "warm_pad" is tried as "Warm Pad.fx" and then "warm_pad.fx"; the second is added only when
    // it differs.
    names.add (toSafeFileName (toDisplayName (presetName)));
    names.addIfNotAlreadyThere (toSafeFileName (presetName));

    for (const auto& name : names)
    {
        if (name.isEmpty())
            continue;

        for (const auto& root : { userPresetsFolder(), machinePresetsFolder() })
        {
            const auto found = newestNamed (root.getChildFile (module), name + ".fx");
            if (found.existsAsFile())
                return found;
        }
    }
    return {};
}

juce::File presetDownloadTarget (const juce::String& productName, const juce::String& pack,
                                 const juce::String& presetName)
{
    // The display form is used so that a downloaded file matches the first name findPresetFile
    // tries.
    return presetFileIn (userPresetsFolder(), productName, pack, toDisplayName (presetName));
}

void writeTreeDump (const juce::ValueTree& tree, const juce::File& file, int depth)
{
    // A negative depth gives no indent.
    const auto indent = juce::String::repeatedString ("  ", juce::jmax (0, depth));
    juce::String text;
    text << indent << "<" << tree.getType().toString() << ">\r\n";
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        text << indent << "  " << name.toString() << " [isObject: " << (value.isObject() ? "1" : "0")
             << "] = " << value.toString() << "\r\n";
    }
    // The text is appended, so whatever the file already holds is kept; each node is written as an
    // opening tag with its properties, then its children, then its closing tag.
    file.appendText (text, false, false, nullptr);

    for (const auto& child : tree)
        writeTreeDump (child, file, depth + 1);

    file.appendText (indent + "</" + tree.getType().toString() + ">\r\n", false, false, nullptr);
}

juce::String presetFileText (const juce::ValueTree& preset)
{
    const auto xml = preset.createXml();
    // A tree that gives no XML yields empty text, and writePresetFile then refuses it.
    return xml != nullptr ? xml->toString() : juce::String();
}

bool writePresetFile (const juce::File& target, const juce::ValueTree& preset)
{
    const auto text = presetFileText (preset);
    // Empty text or a default file writes nothing and returns false.
    if (text.isEmpty() || target == juce::File())
        return false;

    std::function<bool (const juce::File&, const juce::String&)> writer;
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        writer = writerForTesting;
    }

    bool written = false;
    if (writer != nullptr)
    {
        written = writer (target, text);
    }
    else
    {
        const auto utf8 = text.toUTF8();
        // sizeInBytes counts the terminating zero; the minus one leaves it out of the file.
        written = TreeFileWriter::writeBytes (target, utf8.getAddress(), utf8.sizeInBytes() - 1);
    }

    if (written)
        target.setLastModificationTime (juce::Time::getCurrentTime());
    return written;
}

void setPresetFileWriterForTesting (std::function<bool (const juce::File&, const juce::String&)> writer)
{
    const std::lock_guard<std::mutex> lock (writerMutex);
    // An empty function restores the real writer.
    writerForTesting = std::move (writer);
}
