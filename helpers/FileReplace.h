#pragma once

#include <juce_core/juce_core.h>

/** Replaces `target` with `bytes` whole: they are written to a temporary file beside it, the size on disk
    is checked, and only then is the temporary file moved over the target. A write cut short (a full disk)
    leaves the earlier file as it was. False when the target was not replaced. */
bool replaceFileWhole (const juce::File& target, const juce::MemoryBlock& bytes);

/** The same for text, written as UTF-8 without a byte-order mark, line ends as they stand. */
bool replaceFileWholeWithText (const juce::File& target, const juce::String& text);
