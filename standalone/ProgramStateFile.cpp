#include "standalone/ProgramStateFile.h"

#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"

ProgramStateFile::ProgramStateFile (juce::File fileToUse) : file (std::move (fileToUse)) {}

ProgramStateFile ProgramStateFile::forProgram (const juce::String& programName)
{
    return ProgramStateFile (settingsFolder().getChildFile (programName + ".state"));
}

ProgramStateFile::Restored ProgramStateFile::restoreInto (juce::AudioProcessor& processor)
{
    // A folder in the file's place is not a sound either, and would refuse every store.
    if (! file.exists())
        return Restored::nothingStored;

    juce::MemoryBlock data;
    const auto size = file.getSize();
    // The processor reads any chunk a host hands it without harm, but only a whole state tree
    // of the kind it writes is this program's sound: anything else is set aside, not half-applied.
    const auto whole = file.existsAsFile() && size > 0 && size <= maxBytes && file.loadFileAsData (data)
                       && SafeValueTreeReader::readFromData (data.getData(), data.getSize()).hasType ("state");
    if (! whole)
    {
        setAside = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling (false);
        if (! file.moveFileTo (setAside))
            setAside = juce::File();
        return Restored::damagedSetAside;
    }

    processor.setStateInformation (data.getData(), (int) data.getSize());
    return Restored::restored;
}

bool ProgramStateFile::storeFrom (juce::AudioProcessor& processor) const
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return ! data.isEmpty() && TreeFileWriter::writeBytes (file, data.getData(), data.getSize());
}
