#pragma once

#include "update/UpdateCheck.h"

#include <juce_events/juce_events.h>

/** Helpers shared by the update tests; HOME points at a temporary folder for the whole process. */
namespace UpdateTestSupport
{
/** Runs every message that is waiting on the message queue (this thread is the message thread). */
void runPendingMessages();

/** The update state file of the program, under the temporary HOME. */
juce::File stateFile();

/** The state file's exact text, or empty when it does not exist. */
juce::String readStateText();

/** Replaces the state file with `text` (written as UTF-8 bytes). */
void writeStateText (const juce::String& text);

/** Deletes the state file. */
void removeState();

/** The header line and empty line that every state file starts with. */
inline const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
} // namespace UpdateTestSupport
