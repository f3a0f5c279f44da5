#include "editor/PresetFiles.h"

#include "editor/Trash.h"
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
    return juce::File::createLegalFileName (payload["name"].toString()).trim();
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

int jsonNestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;

                ++p;
            }
            else if (c == quote)
            {
                quote = 0;
            }

            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            deepest = juce::jmax (deepest, ++depth);
        }
        else if (c == ']' || c == '}')
        {
            // The parser reads one value and ignores whatever follows it.
            if (--depth <= 0)
                break;
        }
    }

    return deepest;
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
    // Written beside the target under a name the list never reads, then moved over it whole. Unlike
    // File::replaceWithText the move only happens when every byte was written, so a full disk leaves
    // the earlier preset intact instead of replacing it with a cut-off one.
    const auto folder = file.getParentDirectory();
    const juce::TemporaryFile temp (
        file, folder.getNonexistentChildFile (
                  ".save-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), ".tmp", false));
    juce::MemoryOutputStream text;
    text.writeText (presetFileText (data), false, false, "\r\n");

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.failedToOpen() || !out.write (text.getData(), text.getDataSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // The stream does not report a short write of its buffer, so the size on disk is the test.
    if (temp.getFile().getSize() != (juce::int64) text.getDataSize())
        return false;

    return temp.overwriteTargetFileWithTemporary();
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

    // Every file, filtered here: the extension matches in any letter case on every platform.
    for (const auto& file : getPresetsFolder().findChildFiles (juce::File::findFiles, false, "*"))
    {
        if (!hasPresetExtension (file))
            continue;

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
    const auto name = cleanPresetName (payload);

    if (name.isEmpty() || isReservedDeviceName (name))
        return;

    moveFileToTrash (presetFileFor (name));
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
