#include "helpers/FileReplace.h"

bool replaceFileWhole (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // Written beside the target under a hidden name that no folder listing reads. Unlike the framework's
    // own replacing writes, the move only happens when every byte reached the disk.
    const juce::TemporaryFile temp (
        target, target.getParentDirectory().getNonexistentChildFile (
                    ".save-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), ".tmp", false));

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.failedToOpen() || !out.write (bytes.getData(), bytes.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // The stream does not report a short write of its buffer, so the size on disk is the test.
    if (temp.getFile().getSize() != (juce::int64) bytes.getSize())
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool replaceFileWholeWithText (const juce::File& target, const juce::String& text)
{
    return replaceFileWhole (target, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
