#pragma once

#include <juce_core/juce_core.h>

/** Moves a file to the user's trash (the Recycle Bin on Windows) without asking. A file that does not
    exist counts as moved. Returns false when the file stays where it was.

    On Linux the framework's own move only works when a trash folder already exists and leaves no
    record of the original place, so there the file goes to $XDG_DATA_HOME/Trash (default
    ~/.local/share/Trash) with the .trashinfo record that desktop file managers use to restore it. */
bool moveFileToTrash (const juce::File& file);
