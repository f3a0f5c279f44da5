#include "helpers/FileReplace.h"

#include <map>
#include <memory>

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

namespace
{
std::mutex& rewriteMutexFor (const juce::File& file)
{
    // Never destroyed: a worker that outlives static destruction may still come here.
    static auto* const registryLock = new std::mutex();
    static auto* const mutexes = new std::map<juce::String, std::unique_ptr<std::mutex>>();

    const std::lock_guard<std::mutex> guard (*registryLock);
    auto& mutex = (*mutexes)[file.getFullPathName()];

    if (mutex == nullptr)
        mutex = std::make_unique<std::mutex>();

    return *mutex;
}
} // namespace

FileRewriteLock::FileRewriteLock (const juce::File& file) : hold (rewriteMutexFor (file)) {}
