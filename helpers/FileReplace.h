#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** Replaces `target` with `bytes` whole: they are written to a temporary file beside it, the size on disk
    is checked, and only then is the temporary file moved over the target. A write cut short (a full disk)
    leaves the earlier file as it was. False when the target was not replaced. */
bool replaceFileWhole (const juce::File& target, const juce::MemoryBlock& bytes);

/** The same for text, written as UTF-8 without a byte-order mark, line ends as they stand. */
bool replaceFileWholeWithText (const juce::File& target, const juce::String& text);

/** Held around a read-change-write of a settings file: while one lives, every other one for the same file
    in this process, on any thread, waits. Without it a writer that read the file before another's write
    puts back what that write changed. Other processes are not held back (between them the last whole
    write wins). */
class FileRewriteLock
{
public:
    explicit FileRewriteLock (const juce::File& file);

private:
    std::unique_lock<std::mutex> hold;

    JUCE_DECLARE_NON_COPYABLE (FileRewriteLock)
};
