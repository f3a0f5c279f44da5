#pragma once

#include "helpers/JsonNesting.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

/** User presets as files: one JSON file per preset in Documents/Tambla Vovuz/Presets.
    Everything here runs on the message thread and reports nothing; the editor sends the
    resulting page events. */

/** A preset file larger than this is not read: presets are a few kilobytes. */
inline constexpr juce::int64 maxPresetFileBytes = 1024 * 1024;

/** A preset file nested deeper than this is not parsed: the JSON parser recurses once per level. */
inline constexpr int maxPresetNesting = 256;

/** The presets folder, created (with its parents) on every call. */
juce::File getPresetsFolder();

/** The longest preset name, counted as the page counts: in UTF-16 code units. */
inline constexpr int maxPresetNameLength = 40;

/** The payload's `name` under the page's own rule, so a file is named as the page names the preset:
    without the 14 characters some file system refuses, trimmed of exactly what JavaScript's trim removes,
    cut to maxPresetNameLength without splitting a character, trimmed again. Empty when the payload is
    not an object or has no usable name. */
juce::String cleanPresetName (const juce::var& payload);

/** True for names that Windows reserves for devices (CON, NUL, COM1...), whatever follows the first dot. */
bool isReservedDeviceName (const juce::String& name);

/** The exact text of a preset file for `data` (two-space indent, CRLF written by writePresetFile). */
juce::String presetFileText (const juce::var& data);

/** Writes `data` as a preset file, replacing `file` whole; a failed write leaves the old file. */
bool writePresetFile (const juce::File& file, const juce::var& data);

/** Reads and parses a preset file; an empty var unless the file holds a JSON object or array. */
juce::var readPresetFile (const juce::File& file);

/** The "presetList" payload: {items: [{name, data}, ...]} for every readable preset in the folder. */
juce::var makePresetListPayload();

/** "presetSave": writes the preset; false when nothing was written because the name or data was
    unusable (then no list is sent). */
bool savePresetFile (const juce::var& payload);

/** "presetDelete": moves the preset listed under exactly the payload's `name` to the trash (every such file,
    should two differ only in the extension's letter case); nothing for a name that no listed preset has. */
void deletePresetFile (const juce::var& payload);

/** An imported preset: the name for "presetLoaded" and its data. */
struct ImportedPreset
{
    juce::String name;
    juce::var data;
};

/** Imports a chosen file into the presets folder; nothing when it is not an existing file holding a
    usable preset. */
std::optional<ImportedPreset> importPresetFromFile (const juce::File& chosen);

/** The file chooser of the import dialog, starting in `folder`. */
std::unique_ptr<juce::FileChooser> createPresetImportChooser (const juce::File& folder);
