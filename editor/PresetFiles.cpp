#include "editor/PresetFiles.h"

#include "editor/Trash.h"
#include "helpers/FileReplace.h"
#include "targets/Identity.h"

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
const juce::String presetExtension{".tambla"};

/** A child by name alone. getChildFile would read a leading "~" as a home folder on Linux, and a preset
    name must never lead out of its folder. */
juce::File childNamed (const juce::File& folder, const juce::String& fileName)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
}

juce::File presetFileFor (const juce::String& presetName)
{
    return childNamed (getPresetsFolder(), presetName + presetExtension);
}

bool hasPresetExtension (const juce::File& file) { return file.getFileName().endsWithIgnoreCase (presetExtension); }

/** Only a regular file (or a link to one): opening a pipe or a device to read can wait for good. */
bool isRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    struct stat info;
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#endif
}

/** The folder's preset files, in the order the folder search yields them; the extension matches in any
    letter case on every platform. */
juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
    files.removeIf ([] (const juce::File& file) { return !hasPresetExtension (file); });
    return files;
}

/** Bytes of the file, or nothing when it cannot be read or is larger than a preset can sensibly be.
    The read is bounded, so a device or a growing file cannot exhaust memory. */
std::optional<juce::MemoryBlock> readBoundedFile (const juce::File& file)
{
    if (!isRegularFile (file) || file.getSize() > maxPresetFileBytes)
        return std::nullopt;

    juce::FileInputStream in (file);

    if (!in.openedOk())
        return std::nullopt;

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (juce::pointer_sized_int) (maxPresetFileBytes + 1));

    if ((juce::int64) bytes.getSize() > maxPresetFileBytes)
        return std::nullopt;

    return bytes;
}

/** The white space and line ends of ECMAScript, which JavaScript's trim removes. juce::String::trim asks
    the C library instead, whose set differs between platforms and locales (U+00A0, U+0085, U+3000...). */
bool isPageWhiteSpace (juce::juce_wchar c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

/** Text without the page's white space at either end. */
juce::String trimAsPage (const juce::String& text)
{
    auto start = text.getCharPointer();

    while (!start.isEmpty() && isPageWhiteSpace (*start))
        ++start;

    auto end = start;

    for (auto p = start; !p.isEmpty();)
        if (!isPageWhiteSpace (p.getAndAdvance()))
            end = p;

    return juce::String (start, end);
}

/** The longest start of text that fits in `maxUnits` UTF-16 code units: a character beyond U+FFFF takes
    two, and is left out whole rather than cut in half. */
juce::String firstUtf16Units (const juce::String& text, int maxUnits)
{
    auto end = text.getCharPointer();

    for (int units = 0; !end.isEmpty(); ++end)
    {
        units += *end > 0xffff ? 2 : 1;

        if (units > maxUnits)
            break;
    }

    return juce::String (text.getCharPointer(), end);
}
} // namespace

juce::File getPresetsFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                      .getChildFile (productName)
                      .getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::String cleanPresetName (const juce::var& payload)
{
    // A "presetSave" need not come from the page's own dialog, so its rule is applied here once more.
    const auto stripped = payload["name"].toString().removeCharacters ("\"#@,;:<>*^|?\\/");
    return trimAsPage (firstUtf16Units (trimAsPage (stripped), maxPresetNameLength));
}

bool isReservedDeviceName (const juce::String& name)
{
    // Windows opens a device for these whatever extension follows them.
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd();

    static const juce::StringArray devices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

    if (devices.contains (stem, true))
        return true;

    if (stem.length() == 4 && (stem.startsWithIgnoreCase ("COM") || stem.startsWithIgnoreCase ("LPT")))
    {
        const auto last = stem.getLastCharacter();
        return juce::CharacterFunctions::isDigit (last) || last == 0xb9 || last == 0xb2 || last == 0xb3;
    }

    return false;
}

juce::String presetFileText (const juce::var& data)
{
    return juce::JSON::toString (data, juce::JSON::FormatOptions{}
                                           .withSpacing (juce::JSON::Spacing::multiLine)
                                           .withEncoding (juce::JSON::Encoding::utf8)
                                           .withMaxDecimalPlaces (15)
                                           .withIndentLevel (0));
}

bool writePresetFile (const juce::File& file, const juce::var& data)
{
    juce::MemoryOutputStream text;
    text.writeText (presetFileText (data), false, false, "\r\n");
    return replaceFileWhole (file, text.getMemoryBlock());
}

juce::var readPresetFile (const juce::File& file)
{
    const auto bytes = readBoundedFile (file);

    if (!bytes.has_value())
        return {};

    const auto text = juce::String::createStringFromData (bytes->getData(), (int) bytes->getSize());

    // The framework's parser recurses once per level; a hostile file must not exhaust the stack.
    if (jsonNestingDepth (text) > maxPresetNesting)
        return {};

    auto value = juce::JSON::parse (text);
    return value.isObject() ? value : juce::var();
}

juce::var makePresetListPayload()
{
    juce::Array<juce::var> items;

    for (const auto& file : presetFilesIn (getPresetsFolder()))
    {
        auto data = readPresetFile (file);

        if (!data.isObject())
            continue;

        auto item = std::make_unique<juce::DynamicObject>();
        item->setProperty ("name", file.getFileNameWithoutExtension());
        item->setProperty ("data", data);
        items.add (juce::var (item.release()));
    }

    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("items", items);
    return juce::var (payload.release());
}

bool savePresetFile (const juce::var& payload)
{
    const auto name = cleanPresetName (payload);

    if (name.isEmpty())
        return false;

    const auto data = payload["data"];

    if (!data.isObject())
        return false;

    // Such a name cannot be a file on Windows: the write would fail there, so it is not tried anywhere.
    if (!isReservedDeviceName (name))
        writePresetFile (presetFileFor (name), data);

    return true;
}

void deletePresetFile (const juce::var& payload)
{
    // The name is matched against the listed names as it stands, not cleaned: "Dub #2" must never reach
    // "Dub 2.tambla". Only files found in the folder can match, so no name leads anywhere else.
    const auto name = payload["name"].toString();

    if (name.isEmpty())
        return;

    for (const auto& file : presetFilesIn (getPresetsFolder()))
        if (file.getFileNameWithoutExtension() == name)
            moveFileToTrash (file);
}

std::optional<ImportedPreset> importPresetFromFile (const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty() || !chosen.existsAsFile())
        return std::nullopt;

    auto value = readPresetFile (chosen);

    if (auto* object = value.getDynamicObject(); object != nullptr && object->hasProperty ("data"))
    {
        const auto inner = object->getProperty ("data"); // a copy: the outer object dies on assignment
        value = inner;
    }

    if (!value.isObject())
        return std::nullopt;

    const auto name = chosen.getFileNameWithoutExtension();
    const auto target = presetFileFor (name);

    if (!target.getFullPathName().equalsIgnoreCase (chosen.getFullPathName()) && !isReservedDeviceName (name))
        writePresetFile (target, value);

    return ImportedPreset{name, value};
}

std::unique_ptr<juce::FileChooser> createPresetImportChooser (const juce::File& folder)
{
    return std::make_unique<juce::FileChooser> ("Load a Tambla preset", folder, "*.tambla;*.json", true, false,
                                                nullptr);
}
