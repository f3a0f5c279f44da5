/*
 * Tests for the preset file helpers, run on real folders under the home directory: where the
 * presets folder lives, how names are cleaned, what save, list, delete and import do, the exact
 * text of a written preset, and the limits applied when reading. Before each test, SetUp wipes the
 * Documents, trash and "elsewhere" folders, then asks getPresetsFolder for the folder, which it
 * recreates. Payloads are built as juce::var objects the way the page sends them. Results are read
 * back through makePresetListPayload or by listing files, and names are sorted case-sensitively
 * before comparing. Linux-only tests cover the trash records, named pipes and a cap on file size.
 */
#include "editor/PresetFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#if JUCE_LINUX
#include "tests/common/FileSizeLimit.h"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace juce
{
// Readable failure messages for the framework's strings.
inline void PrintTo (const String& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Joins the names with "|" so a failed comparison of two lists prints every entry on one line.
inline void PrintTo (const StringArray& a, std::ostream* os)
{
    *os << '[' << a.joinIntoString ("|").toStdString() << ']';
}
} // namespace juce

namespace
{
// Test JSON is written as UTF-8 literals, so decoding through fromUTF8 keeps non-ASCII characters
// intact.
juce::var parse (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }

// Builds a JSON object from key/value pairs in the order given; that order survives into compact
// output and the written file layout, which several tests compare exactly.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto result = std::make_unique<juce::DynamicObject>();

    for (const auto& [key, value] : properties)
        result->setProperty (key, value);

    // The var takes over the released object's reference count; until then the unique_ptr frees it
    // if setProperty throws.
    return juce::var (result.release());
}

// The {name, data} shape of a "presetSave" payload.
juce::var savePayload (const juce::var& name, const juce::var& data)
{
    return object ({{"name", name}, {"data", data}});
}

// Single-line JSON such as {"a": 1}, used both as a comparison key and to label failing cases.
juce::String compact (const juce::var& v) { return juce::JSON::toString (v, true); }

/** Text from code points, so each character in a test is named exactly. */
juce::String text (const char32_t* codePoints)
{
    // Guarantees the reinterpret_cast reads units of the same width as the char32_t literal.
    static_assert (sizeof (char32_t) == sizeof (juce::CharPointer_UTF32::CharType));
    return juce::String (
        juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (codePoints)));
}

// A missing file and an empty one both give the empty string, so tests expecting "no content"
// accept either.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;

    if (!file.loadFileAsData (block) || block.getSize() == 0)
        return {};

    return std::string ((const char*) block.getData(), block.getSize());
}

// The old file is deleted first because a FileOutputStream opened on an existing file appends to
// it. The stream closes when it leaves scope, so the bytes are on disk when writeBytes returns.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    out.write (bytes.data(), bytes.size());
}

/** A child by name alone: getChildFile reads a leading "~" as a home folder. */
juce::File childNamed (const juce::File& folder, const juce::String& name)
{
    // Joining the path by hand keeps names such as "~.tambla" or "~root.json" literal inside the
    // folder.
    return juce::File (folder.getFullPathName() + "/" + name);
}

juce::File documentsFolder()
{
    // SetUp deletes this whole folder, so each test starts with a presets folder freshly made by
    // getPresetsFolder.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents");
}

juce::File trashFolder()
{
    // The trash root is taken from XDG_DATA_HOME, the same base the freedesktop trash layout uses,
    // so the test can inspect its "files" and "info" subfolders.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {})).getChildFile ("Trash");
}

juce::File outsideFolder()
{
    // A sibling of Documents for files that must stay outside the presets folder: import sources
    // and targets that deletes must not reach.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("elsewhere");
}

/** The "presetList" items as name -> compact JSON of data, in list order. */
std::vector<std::pair<juce::String, juce::String>> listedItems()
{
    // Empty when the payload has no "items" array; otherwise one pair per item, in payload order.
    std::vector<std::pair<juce::String, juce::String>> result;
    const auto payload = makePresetListPayload();

    if (auto* items = payload["items"].getArray())
        for (const auto& item : *items)
            result.emplace_back (item["name"].toString(), compact (item["data"]));

    return result;
}

juce::StringArray listedNames()
{
    juce::StringArray names;

    for (const auto& [name, data] : listedItems())
        names.add (name);

    // Case-sensitive sort, so expected arrays must be written in that order: ".tambla" comes
    // before "A#1", and "Caps" before "Night.Drive".
    names.sort (false);
    return names;
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;

    // Not recursive and files only, so subfolders, their contents and a folder named like a preset
    // never appear.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}

class PresetFilesTest : public testing::Test
{
protected:
    // The outside folder is recreated here because writeBytes and the import tests rely on it. The
    // presets folder is fetched last, after Documents was deleted, so getPresetsFolder has to make
    // it again.
    void SetUp() override
    {
        documentsFolder().deleteRecursively();
        trashFolder().deleteRecursively();
        outsideFolder().deleteRecursively();
        outsideFolder().createDirectory();
        folder = getPresetsFolder();
    }

    // The presets folder for the current test, shared by every test body.
    juce::File folder;
};
} // namespace

// Documents is removed first, so the isDirectory check proves getPresetsFolder creates the whole
// chain of folders, not only the last one.
TEST_F (PresetFilesTest, FolderIsPresetsInsideTheProgramFolderUnderDocuments)
{
    documentsFolder().deleteRecursively();
    const auto made = getPresetsFolder();

    EXPECT_EQ (made, documentsFolder().getChildFile ("Tambla Vovuz").getChildFile ("Presets"));
    EXPECT_TRUE (made.isDirectory());
}

TEST_F (PresetFilesTest, NameCleaningFollowsThePagesRule)
{
    // The page's rule, for names the page never sends as they stand: without the 14 characters, trimmed of
    // what JavaScript's trim removes, cut to 40 UTF-16 code units without splitting a character, trimmed.
    const auto a = [] (int count) { return juce::String::repeatedString ("a", count); };
    // Every code point JavaScript's trim removes, placed on both sides of "x" below, so each of
    // them must be stripped.
    const auto jsWhiteSpace = text (U"\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
                                    U"\u2009\u200a\u2028\u2029\u202f\u205f\u3000\ufeff");
    // Worked case: " Lead #1, take 2 " loses "#" and "," to give " Lead 1 take 2 ", and trimming
    // then gives "Lead 1 take 2". Payloads that are not objects, or have no name, clean to an
    // empty string, while the number 42 becomes "42". With a(39) + " b", the cut to 40 units
    // leaves a trailing space that the second trim removes. With a(39) + U+1F600 the emoji would
    // need units 40 and 41, so it is dropped whole; with a(38) it fits exactly. U+0085 is not
    // trimmed and counts as one unit, so only 39 a's follow it.
    const struct
    {
        juce::var payload;
        juce::String expected;
    } cases[] = {
        {object ({{"name", "Dub Room"}}), "Dub Room"},
        {object ({{"name", " Lead #1, take 2 "}}), "Lead 1 take 2"},
        {object ({{"name", "a\"#@,;:<>*^|?\\/b"}}), "ab"},
        {object ({{"name", "   "}}), ""},
        {object ({{"name", "::"}}), ""},
        {object ({{"name", 42}}), "42"},
        {object ({}), ""},
        {juce::var ("Dub Room"), ""},
        {parse (R"(["Dub Room"])"), ""},
        {object ({{"name", a (200)}}), a (40)},
        // No ending is kept: a dot is a character like any other.
        {object ({{"name", a (130) + ".abcdefghij"}}), a (40)},
        // Trimmed before the cut, and again after it.
        {object ({{"name", "     " + a (130)}}), a (40)},
        {object ({{"name", a (39) + " b"}}), a (39)},
        {object ({{"name", a (39) + text (U"\u3000b")}}), a (39)},
        // A character beyond the first 65536 counts twice and is never cut in half.
        {object ({{"name", a (39) + text (U"\U0001F600z")}}), a (39)},
        {object ({{"name", a (38) + text (U"\U0001F600z")}}), a (38) + text (U"\U0001F600")},
        {object ({{"name", juce::String::repeatedString (text (U"\u00e9"), 45)}}),
         juce::String::repeatedString (text (U"\u00e9"), 40)},
        {object ({{"name", juce::String::repeatedString (text (U"\u97f3"), 41)}}),
         juce::String::repeatedString (text (U"\u97f3"), 40)},
        // Exactly the white space of JavaScript's trim, on every platform: U+0085, U+180E and U+200B stay.
        {object ({{"name", text (U"\u00a0\u3000Dub Room\u3000\u00a0")}}), "Dub Room"},
        {object ({{"name", jsWhiteSpace + "x" + jsWhiteSpace}}), "x"},
        {object ({{"name", text (U"\u0085Dub\u0085")}}), text (U"\u0085Dub\u0085")},
        {object ({{"name", text (U"\u180ex\u200b")}}), text (U"\u180ex\u200b")},
        {object ({{"name", text (U"\u0085") + a (45)}}), text (U"\u0085") + a (39)},
    };

    // The compact payload is printed next to a failure to show which case broke.
    for (const auto& c : cases)
        EXPECT_EQ (cleanPresetName (c.payload), c.expected) << compact (c.payload);
}

// The file name is the cleaned name plus ".tambla". The listed data must equal the saved object
// key for key, in the same order.
TEST_F (PresetFilesTest, SaveWritesTheFileAndTheListCarriesTheSavedObject)
{
    const auto data = parse (R"({"agc": true, "time": 250, "fb": 0.13, "satType": "tape"})");

    EXPECT_TRUE (savePresetFile (savePayload ("Dub Room", data)));

    EXPECT_EQ (filesIn (folder), juce::StringArray ("Dub Room.tambla"));
    const auto items = listedItems();
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].first, "Dub Room");
    EXPECT_EQ (items[0].second, compact (data));
}

// The second save overwrites the first silently: one file remains and it holds the later data.
TEST_F (PresetFilesTest, SavingAnExistingNameReplacesItWithoutAsking)
{
    EXPECT_TRUE (savePresetFile (savePayload ("Dub Room", parse (R"({"time": 250})"))));
    EXPECT_TRUE (savePresetFile (savePayload ("Dub Room", parse (R"({"time": 500})"))));

    const auto items = listedItems();
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].second, compact (parse (R"({"time": 500})")));
    EXPECT_EQ (filesIn (folder), juce::StringArray ("Dub Room.tambla"));
}

// The file name uses the cleaned name, and the list shows that same cleaned name.
TEST_F (PresetFilesTest, SaveCleansTheName)
{
    EXPECT_TRUE (savePresetFile (savePayload (" Lead #1, take 2 ", parse (R"({"mix": 0.5})"))));

    EXPECT_EQ (filesIn (folder), juce::StringArray ("Lead 1 take 2.tambla"));
    EXPECT_EQ (listedNames(), juce::StringArray ("Lead 1 take 2"));
}

// Rejected inputs: names that clean to nothing, data that is a string, number, boolean or void, a
// missing data key, a payload that is a plain string, and a void payload. A false return is what
// tells the caller not to send a list. Nothing may be written for any of them.
TEST_F (PresetFilesTest, UnusableNameOrDataWritesNothingAndAsksForNoList)
{
    const auto data = parse (R"({"mix": 0.5})");
    const juce::var unusable[] = {
        savePayload ("   ", data),       savePayload ("::", data),       savePayload ("Dub Room", "text"),
        savePayload ("Dub Room", 3),     savePayload ("Dub Room", true), savePayload ("Dub Room", juce::var()),
        object ({{"name", "Dub Room"}}), juce::var ("Dub Room"),         juce::var(),
    };

    for (const auto& payload : unusable)
        EXPECT_FALSE (savePresetFile (payload)) << compact (payload);

    EXPECT_TRUE (filesIn (folder).isEmpty());
}

// Arrays are accepted as data. In the file each element goes on its own CRLF line with two-space
// indent, and the list reads the array back unchanged.
TEST_F (PresetFilesTest, ArrayDataIsWrittenAndListedAsAnArray)
{
    EXPECT_TRUE (savePresetFile (savePayload ("Steps", parse ("[1, 2.5, \"x\"]"))));

    EXPECT_EQ (bytesOf (folder.getChildFile ("Steps.tambla")), "[\r\n  1,\r\n  2.5,\r\n  \"x\"\r\n]");
    const auto items = listedItems();
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].second, "[1, 2.5, \"x\"]");
}

// Listed: "Caps" (the extension matched in any case), "Trailing" (the first value is kept and the
// text after it ignored), "Night.Drive" (only the last extension is dropped), "A#1" (not cleaned),
// "Arr" (an array), and ".tambla", whose name is the whole file name. Skipped: broken, empty or
// scalar content, another extension, and files in a subfolder.
TEST_F (PresetFilesTest, ListTakesReadableObjectsWithTheExtensionInAnyCaseAndNothingElse)
{
    const struct
    {
        const char* path;
        std::string text;
    } files[] = {
        {"Caps.TAMBLA", R"({"a": 1})"}, {"Trailing.tambla", R"({"a": 2} and then some text)"},
        {"Broken.tambla", R"({"a": )"}, {"Empty.tambla", ""},
        {"Number.tambla", "42"},        {"Text.tambla", R"("just text")"},
        {"Plain.json", R"({"a": 3})"},  {"sub/Inner.tambla", R"({"a": 4})"},
        {".tambla", R"({"a": 5})"},     {"Night.Drive.tambla", R"({"a": 6})"},
        {"A#1.tambla", R"({"a": 7})"},  {"Arr.tambla", R"([{"a": 8}])"},
    };

    for (const auto& f : files)
        writeBytes (folder.getChildFile (f.path), f.text);

    // A directory carrying the extension must not be read as a preset.
    folder.getChildFile ("Folder.tambla").createDirectory();

    EXPECT_EQ (listedNames(), juce::StringArray (".tambla", "A#1", "Arr", "Caps", "Night.Drive", "Trailing"));

    for (const auto& [name, data] : listedItems())
    {
        if (name == "Trailing")
        {
            // Only the leading object of "Trailing" reaches the list; the text after it is
            // dropped.
            EXPECT_EQ (data, compact (parse (R"({"a": 2})")));
        }
    }
}

// Even with no files the payload has an "items" key holding an empty array, never a missing or
// void value.
TEST_F (PresetFilesTest, ListOfAnEmptyFolderHasAnEmptyItemsArray)
{
    const auto payload = makePresetListPayload();

    ASSERT_NE (payload["items"].getArray(), nullptr);
    EXPECT_EQ (payload["items"].size(), 0);
    EXPECT_EQ (compact (payload), R"({"items": []})");
}

// Delete matches the raw payload name against the names the list would show, never building a path
// from it.
TEST_F (PresetFilesTest, DeleteRemovesExactlyThePresetListedUnderTheName)
{
    // Presets whose names differ only in characters that saving would strip, beside ones whose names
    // are not their file name less ".tambla".
    const char* const presets[] = {"Dub 2.tambla", "Dub #2.tambla", "Lead 1.tambla",   "Caps.TAMBLA",
                                   ".tambla",      "~.tambla",      "sub/Inner.tambla"};
    // A preset outside the folder that a path-like name could point at; it must survive every
    // case.
    const auto outside = outsideFolder().getChildFile ("Away.tambla");

    const struct
    {
        juce::var payload;
        // For each case, the single preset file expected to go, or nothing.
        const char* removed; // nullptr: nothing
    } cases[] = {
        {object ({{"name", "Dub #2"}}), "Dub #2.tambla"},
        {object ({{"name", "Dub 2"}}), "Dub 2.tambla"},
        {object ({{"name", "Caps"}}), "Caps.TAMBLA"},
        {object ({{"name", ".tambla"}}), ".tambla"},
        {object ({{"name", "~"}}), "~.tambla"},
        // Not cleaned, not trimmed: only the listed name itself counts.
        {object ({{"name", "Lead #1"}}), nullptr},
        {object ({{"name", " Dub 2 "}}), nullptr},
        {object ({{"name", "Dub 2.tambla"}}), nullptr},
        // Names that would lead elsewhere remove nothing.
        {object ({{"name", "sub/Inner"}}), nullptr},
        {object ({{"name", "sub\\Inner"}}), nullptr},
        {object ({{"name", "../../../elsewhere/Away"}}), nullptr},
        {object ({{"name", outside.getFullPathName().dropLastCharacters (7)}}), nullptr},
        {object ({{"name", ".."}}), nullptr},
        {object ({{"name", ""}}), nullptr},
        {object ({}), nullptr},
        {juce::var ("Dub 2"), nullptr},
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh folder holding all seven presets, so an earlier deletion
        // cannot hide a later one.
        folder.deleteRecursively();
        folder.createDirectory();
        juce::StringArray expected;

        for (const auto* path : presets)
        {
            // childNamed is needed for "~.tambla" and makes the "sub" folder through writeBytes.
            writeBytes (childNamed (folder, path), R"({"a": 1})");

            // Every preset except the one named in the case is expected to remain.
            if (c.removed == nullptr || juce::String (path) != c.removed)
                expected.add (path);
        }

        writeBytes (outside, R"({"a": 1})");

        deletePresetFile (c.payload);

        juce::StringArray left;

        // Recursive, with paths relative to the folder, so "sub/Inner.tambla" shows up and its
        // survival is checked as well.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            left.add (f.getRelativePathFrom (folder));

        left.sort (false);
        expected.sort (false);
        EXPECT_EQ (left, expected) << compact (c.payload);
        EXPECT_TRUE (outside.existsAsFile()) << compact (c.payload);
    }
}

#if JUCE_LINUX
TEST_F (PresetFilesTest, DeletedPresetLandsInTheFreedesktopTrashWithItsRecord)
{
    ASSERT_TRUE (savePresetFile (savePayload ("Dub Room", parse (R"({"time": 250})"))));
    const auto original = folder.getChildFile ("Dub Room.tambla");
    const auto text = bytesOf (original);

    deletePresetFile (object ({{"name", "Dub Room"}}));

    EXPECT_FALSE (original.exists());
    const auto trashed = trashFolder().getChildFile ("files").getChildFile ("Dub Room.tambla");
    EXPECT_EQ (bytesOf (trashed), text);

    const auto record =
        trashFolder().getChildFile ("info").getChildFile ("Dub Room.tambla.trashinfo").loadFileAsString();
    const auto lines = juce::StringArray::fromLines (record);
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "[Trash Info]");
    // The record holds the original absolute path with spaces percent-encoded as %20.
    EXPECT_EQ (lines[1],
               "Path=" + original.getParentDirectory().getFullPathName().replace (" ", "%20") + "/Dub%20Room.tambla");
    EXPECT_TRUE (lines[2].startsWith ("DeletionDate="));
    // Only the width of the deletion line is checked, against a sample line of the expected width,
    // so the stamp carries seconds with no fraction or zone suffix.
    EXPECT_EQ (lines[2].length(), juce::String ("DeletionDate=2026-12-12T18:00:00").length());

    // A second preset of the same name gets a name of its own in the trash.
    ASSERT_TRUE (savePresetFile (savePayload ("Dub Room", parse (R"({"time": 500})"))));
    // The trash already holds "Dub Room.tambla", so this second deletion must pick "Dub Room
    // 2.tambla" and name its info record to match.
    deletePresetFile (object ({{"name", "Dub Room"}}));

    EXPECT_FALSE (original.exists());
    EXPECT_EQ (filesIn (trashFolder().getChildFile ("files")),
               juce::StringArray ("Dub Room 2.tambla", "Dub Room.tambla"));
    EXPECT_EQ (filesIn (trashFolder().getChildFile ("info")),
               juce::StringArray ("Dub Room 2.tambla.trashinfo", "Dub Room.tambla.trashinfo"));
}
#endif

// Import takes the name from the chosen file without its extension, unwraps the top-level "data"
// key, writes the inner value in preset layout and returns it. The source file is left where it
// was.
TEST_F (PresetFilesTest, ImportUnwrapsDataWritesTheInnerValueAndReturnsTheFileName)
{
    const auto chosen = outsideFolder().getChildFile ("Warm.json");
    writeBytes (chosen, R"({"data": {"time": 250, "fb": 0.13}, "version": 2})");

    const auto imported = importPresetFromFile (chosen);

    ASSERT_TRUE (imported.has_value());
    EXPECT_EQ (imported->name, "Warm");
    EXPECT_EQ (compact (imported->data), compact (parse (R"({"time": 250, "fb": 0.13})")));
    EXPECT_EQ (bytesOf (folder.getChildFile ("Warm.tambla")), "{\r\n  \"time\": 250,\r\n  \"fb\": 0.13\r\n}");
    EXPECT_TRUE (chosen.existsAsFile());
    EXPECT_EQ (listedNames(), juce::StringArray ("Warm"));
}

// Refused: a "data" value that is a string, number or null, text that is not JSON, an empty file,
// a bare number, broken JSON, a default File, a missing path and a directory. None of them may
// leave a file in the presets folder.
TEST_F (PresetFilesTest, ImportRefusesWhatIsNotAnObjectAfterUnwrapping)
{
    const struct
    {
        const char* file;
        std::string text;
    } refused[] = {
        {"DataText.json", R"({"data": "warm"})"},
        {"DataNumber.json", R"({"data": 3})"},
        {"DataNull.json", R"({"data": null})"},
        {"NotJson.json", "warm and fuzzy"},
        {"Empty.json", ""},
        {"Number.tambla", "42"},
        {"Broken.tambla", R"({"a": )"},
    };

    for (const auto& r : refused)
    {
        const auto chosen = outsideFolder().getChildFile (r.file);
        writeBytes (chosen, r.text);
        EXPECT_FALSE (importPresetFromFile (chosen).has_value()) << r.file;
    }

    EXPECT_FALSE (importPresetFromFile (juce::File()).has_value());
    EXPECT_FALSE (importPresetFromFile (outsideFolder().getChildFile ("Missing.json")).has_value());
    EXPECT_FALSE (importPresetFromFile (outsideFolder()).has_value());
    EXPECT_TRUE (filesIn (folder).isEmpty());
}

// Unwrapping needs the exact lowercase key "data" on an object: "Data" keeps the whole object, and
// a top-level array is kept whole even when its element has "data". An array under "data" is
// unwrapped.
TEST_F (PresetFilesTest, ImportKeepsValuesWithoutAnExactDataKeyWhole)
{
    const struct
    {
        const char* file;
        std::string text;
        const char* expected;
    } cases[] = {
        {"Capital.json", R"({"Data": "x", "b": 1})", R"({"Data": "x", "b": 1})"},
        {"List.json", R"([{"data": 1}])", R"([{"data": 1}])"},
        {"DataArray.json", R"({"data": [1, 2]})", "[1, 2]"},
    };

    for (const auto& c : cases)
    {
        const auto chosen = outsideFolder().getChildFile (c.file);
        writeBytes (chosen, c.text);
        const auto imported = importPresetFromFile (chosen);
        ASSERT_TRUE (imported.has_value()) << c.file;
        EXPECT_EQ (compact (imported->data), c.expected);
    }

    EXPECT_EQ (listedNames(), juce::StringArray ("Capital", "DataArray", "List"));
}

// Importing a file that is already the target only returns its content. The file is not rewritten,
// so its compact original bytes stay as they are.
TEST_F (PresetFilesTest, ImportFromThePresetsFolderItselfWritesNothing)
{
    const auto own = folder.getChildFile ("Self.tambla");
    writeBytes (own, R"({"a":1})");
    const auto otherCase = folder.getChildFile ("Other.TAMBLA");
    writeBytes (otherCase, R"({"b":2})");

    const auto imported = importPresetFromFile (own);
    ASSERT_TRUE (imported.has_value());
    EXPECT_EQ (imported->name, "Self");
    EXPECT_EQ (bytesOf (own), R"({"a":1})"); // untouched, not rewritten in the preset layout

    // The target Other.tambla differs from the chosen path in letter case only: no copy.
    ASSERT_TRUE (importPresetFromFile (otherCase).has_value());
    // The target path is compared without regard to letter case, so "Other.TAMBLA" gets no
    // "Other.tambla" copy beside it.
    EXPECT_EQ (filesIn (folder), juce::StringArray ("Other.TAMBLA", "Self.tambla"));
}

// "x.json" and its target "x.tambla" differ by extension, so the copy is written beside the
// source, and only the .tambla file is listed.
TEST_F (PresetFilesTest, ImportOfAJsonFileInThePresetsFolderWritesItsTwinBesideIt)
{
    const auto chosen = folder.getChildFile ("x.json");
    writeBytes (chosen, R"({"a": 1})");

    ASSERT_TRUE (importPresetFromFile (chosen).has_value());

    EXPECT_EQ (filesIn (folder), juce::StringArray ("x.json", "x.tambla"));
    EXPECT_EQ (listedNames(), juce::StringArray ("x"));
}

// Import keeps "#" in the name, unlike save, which would strip it.
TEST_F (PresetFilesTest, ImportedNamesAreNotCleaned)
{
    const auto chosen = outsideFolder().getChildFile ("A#1.json");
    writeBytes (chosen, R"({"a": 1})");

    const auto imported = importPresetFromFile (chosen);

    ASSERT_TRUE (imported.has_value());
    EXPECT_EQ (imported->name, "A#1");
    EXPECT_EQ (filesIn (folder), juce::StringArray ("A#1.tambla"));
}

// Exact bytes: keys in insertion order, ": " between key and value, two-space indent, CRLF line
// ends and no newline after the closing brace.
TEST_F (PresetFilesTest, PresetTextMatchesTheFileLayoutExactly)
{
    const auto data = parse (R"({"agc": true, "time": 250, "fb": 0.13, "satType": "tape"})");
    const auto file = folder.getChildFile ("Layout.tambla");

    ASSERT_TRUE (writePresetFile (file, data));

    EXPECT_EQ (bytesOf (file),
               "{\r\n  \"agc\": true,\r\n  \"time\": 250,\r\n  \"fb\": 0.13,\r\n  \"satType\": \"tape\"\r\n}");
}

// An empty array stays inline as "[]", but an empty object is split as "{", CRLF, then "}" at the
// parent's indent; for example "d": {} at depth two becomes "{\r\n    }". Each level adds two
// spaces.
TEST_F (PresetFilesTest, NestedValuesIndentTwoSpacesPerLevel)
{
    const struct
    {
        const char* input;
        std::string expected;
    } cases[] = {
        {R"({"a": {"b": [1, {"c": []}], "d": {}}, "e": []})", "{\r\n"
                                                              "  \"a\": {\r\n"
                                                              "    \"b\": [\r\n"
                                                              "      1,\r\n"
                                                              "      {\r\n"
                                                              "        \"c\": []\r\n"
                                                              "      }\r\n"
                                                              "    ],\r\n"
                                                              "    \"d\": {\r\n"
                                                              "    }\r\n"
                                                              "  },\r\n"
                                                              "  \"e\": []\r\n"
                                                              "}"},
        {"{}", "{\r\n}"},
        {"[]", "[]"},
        {R"([[], {}])", "[\r\n  [],\r\n  {\r\n  }\r\n]"},
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile ("Nested.tambla");
        ASSERT_TRUE (writePresetFile (file, parse (c.input)));
        EXPECT_EQ (bytesOf (file), c.expected) << c.input;
    }
}

TEST_F (PresetFilesTest, NumbersFollowTheFifteenDecimalRule)
{
    const struct
    {
        const char* input;
        const char* expected;
    } cases[] = {
        {"0.13", "0.13"},
        {"-0.5", "-0.5"},
        {"123.45", "123.450000000000003"},
        {"333.3333", "333.333300000000008"},
        {"250.0", "250.0"},
        {"250", "250"},
        {"-7", "-7"},
        {"5000000000", "5000000000"},
        {"999999.5", "999999.5"},
        {"1000000.0", "1.0e6"},
        {"1234567.25", "1.23456725e6"},
        {"0.00001", "1.0e-5"},
        {"0.000011", "0.000011"},
        {"-2.5e-7", "-2.5e-7"},
    };

    for (const auto& c : cases)
    {
        // Each number is wrapped as {"v": number} so it sits alone on the middle line of a fixed
        // frame.
        const auto text = presetFileText (parse ((std::string ("{\"v\": ") + c.input + "}").c_str()));
        EXPECT_EQ (text, juce::String ("{\r\n  \"v\": ") + c.expected + "\r\n}") << c.input;
    }
}

// JSON has no NaN or infinity, so each of the three is written as null.
TEST_F (PresetFilesTest, NonFiniteNumbersAreWrittenAsNull)
{
    const auto data = object ({{"nan", std::numeric_limits<double>::quiet_NaN()},
                               {"inf", std::numeric_limits<double>::infinity()},
                               {"ninf", -std::numeric_limits<double>::infinity()}});

    EXPECT_EQ (presetFileText (data), "{\r\n  \"nan\": null,\r\n  \"inf\": null,\r\n  \"ninf\": null\r\n}");
}

TEST_F (PresetFilesTest, StringsEscapeOnlyQuotesBackslashesAndControlCharacters)
{
    const auto data = parse (R"({"s": "q\"b\\s/\b\t\n\f\r\u0001\u001F\u0007\u00e9\u20ac\ud83d\ude00"})");
    const auto file = folder.getChildFile ("Strings.tambla");

    ASSERT_TRUE (writePresetFile (file, data));

    EXPECT_EQ (bytesOf (file), "{\r\n  \"s\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\\u0007"
                               "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\r\n}");
}

// Unclosed and closed runs of 100000 brackets, and one level past maxPresetNesting, are all
// skipped, while exactly maxPresetNesting levels is listed. Brackets inside double- or
// single-quoted strings do not count, and text after the first value is ignored, so "Quoted" and
// "DeepTail" are listed. Getting through to the assertions shows the list did not exhaust the
// stack on these files.
TEST_F (PresetFilesTest, DeeplyNestedFilesAreSkippedWithoutRecursing)
{
    const auto deep = std::string (100000, '[');
    const auto atLimit = std::string ((size_t) maxPresetNesting, '[') + std::string ((size_t) maxPresetNesting, ']');
    const auto overLimit = "[" + atLimit + "]";

    writeBytes (folder.getChildFile ("Deep.tambla"), deep);
    writeBytes (folder.getChildFile ("DeepClosed.tambla"), deep + std::string (100000, ']'));
    writeBytes (folder.getChildFile ("OverLimit.tambla"), overLimit);
    writeBytes (folder.getChildFile ("AtLimit.tambla"), atLimit);
    writeBytes (folder.getChildFile ("Quoted.tambla"), "{\"s\": \"" + deep + "\", \"t\": '" + deep + "'}");
    writeBytes (folder.getChildFile ("DeepTail.tambla"), "{\"a\": 1} " + deep);

    EXPECT_EQ (listedNames(), juce::StringArray ("AtLimit", "DeepTail", "Quoted"));

    const auto chosen = outsideFolder().getChildFile ("Deep.json");
    writeBytes (chosen, deep);
    EXPECT_FALSE (importPresetFromFile (chosen).has_value());
}

// Depth is the deepest bracket level of the first value, and an empty string gives 0. Brackets
// inside strings are skipped, including after an escaped quote, so "[] [[[[[[" counts only the
// leading "[]" and gives 1.
TEST_F (PresetFilesTest, NestingDepthCountsOnlyTheFirstValueOutsideStrings)
{
    const struct
    {
        const char* text;
        int depth;
    } cases[] = {
        {"", 0},
        {"{}", 1},
        {R"({"a": [1, {"b": []}]})", 4},
        {R"({"a": "[[[[", "b": '{{{'})", 1},
        {R"({"a": "\"[[[["})", 1},
        {R"([] [[[[[[)", 1},
        {"[[[[", 4},
    };

    for (const auto& c : cases)
        EXPECT_EQ (jsonNestingDepth (c.text), c.depth) << c.text;
}

// padded returns exactly totalBytes: a 9-byte head, a 2-byte tail and x's in between, so a total
// of 100 holds 89 x's. A file of exactly maxPresetFileBytes is listed, and one byte more is
// skipped.
TEST_F (PresetFilesTest, FilesAboveTheSizeLimitAreSkipped)
{
    const auto padded = [] (juce::int64 totalBytes)
    {
        const std::string head = "{\"pad\": \"", tail = "\"}";
        return head + std::string ((size_t) totalBytes - head.size() - tail.size(), 'x') + tail;
    };

    writeBytes (folder.getChildFile ("AtLimit.tambla"), padded (maxPresetFileBytes));
    writeBytes (folder.getChildFile ("OverLimit.tambla"), padded (maxPresetFileBytes + 1));

    EXPECT_EQ (listedNames(), juce::StringArray ("AtLimit"));

    const auto chosen = outsideFolder().getChildFile ("Huge.json");
    writeBytes (chosen, padded (maxPresetFileBytes * 4));
    EXPECT_FALSE (importPresetFromFile (chosen).has_value());
}

#if JUCE_LINUX
// A named pipe with the preset extension must be skipped without being opened for reading.
TEST_F (PresetFilesTest, OnlyRegularFilesAreRead)
{
    writeBytes (folder.getChildFile ("Good.tambla"), "{\"mix\": 0.5}");
    const auto pipe = folder.getChildFile ("Pipe.tambla");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // On a thread of its own: opening a pipe to read waits for a writer for good.
    auto listing = std::async (std::launch::async, listedNames);

    // Ten seconds without a result counts as a hang, reported as a failure rather than left to
    // block the run.
    if (listing.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the list waits on a pipe";

        // A writer that closes at once lets the waiting read finish, so the test ends.
        while (listing.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
            if (const auto fd = open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                close (fd);
    }

    // Only the regular file appears; the pipe is left out of the list.
    EXPECT_EQ (listing.get(), juce::StringArray ("Good"));
}
#endif

TEST_F (PresetFilesTest, FilesInUtf16WithAByteOrderMarkAndUtf8WithOneAreRead)
{
    // Writes the byte order mark, then each UTF-16 unit in the chosen byte order. é is a single
    // unit, so nothing needs a surrogate pair.
    const auto utf16 = [] (const std::u16string& text, bool bigEndian)
    {
        std::string bytes = bigEndian ? std::string ("\xfe\xff") : std::string ("\xff\xfe");

        for (auto unit : text)
        {
            const char high = (char) (unit >> 8), low = (char) (unit & 0xff);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }

        return bytes;
    };

    // The same object is written as UTF-16 little-endian, UTF-16 big-endian and UTF-8 with a BOM;
    // all three must parse to identical data.
    writeBytes (folder.getChildFile ("Le.tambla"), utf16 (u"{\"name\": \"Caf\u00e9\"}", false));
    writeBytes (folder.getChildFile ("Be.tambla"), utf16 (u"{\"name\": \"Caf\u00e9\"}", true));
    writeBytes (folder.getChildFile ("Bom.tambla"), "\xef\xbb\xbf{\"name\": \"Caf\xc3\xa9\"}");

    const auto expected = compact (object ({{"name", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9"))}}));
    const auto items = listedItems();

    ASSERT_EQ (items.size(), 3u);

    for (const auto& [name, data] : items)
        EXPECT_EQ (data, expected) << name;
}

// Reserved: the device names in any case, even with an extension ("Aux.old") or a trailing space
// ("NUL "), plus COM and LPT followed by one digit, and CONIN$. Not reserved: longer words, COM10,
// a bare COM, LPTX and names that only contain CON.
TEST_F (PresetFilesTest, ReservedDeviceNamesAreNeverWritten)
{
    const struct
    {
        const char* name;
        bool reserved;
    } cases[] = {
        {"CON", true},   {"con", true},    {"Aux.old", true},   {"NUL ", true},   {"COM1", true},
        {"lpt9", true},  {"CONIN$", true}, {"CONSOLE", false},  {"COM10", false}, {"COM", false},
        {"LPTX", false}, {"A CON", false}, {"Dub Room", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (isReservedDeviceName (c.name), c.reserved) << c.name;

    const auto data = parse (R"({"a": 1})");
    // Both saves return true, which still asks for a list, yet no file is written.
    EXPECT_TRUE (savePresetFile (savePayload ("CON", data))); // the list still follows, as after any failed write
    EXPECT_TRUE (savePresetFile (savePayload ("nul.x", data)));

    const auto chosen = outsideFolder().getChildFile ("AUX.json");
    writeBytes (chosen, R"({"a": 1})");
    const auto imported = importPresetFromFile (chosen);
    // The import returns the data and name but writes no "AUX.tambla"; the final check finds the
    // folder empty.
    ASSERT_TRUE (imported.has_value()); // applied by the page all the same, like a failed copy
    EXPECT_EQ (imported->name, "AUX");

    EXPECT_TRUE (filesIn (folder).isEmpty());
}

// Cleaning strips "/", so "../../x" becomes "....x", ".." becomes the file "...tambla", and "~"
// stays a literal file name. Every result stays inside the folder.
TEST_F (PresetFilesTest, NamesStayInsideThePresetsFolder)
{
    const auto data = parse (R"({"a": 1})");

    EXPECT_TRUE (savePresetFile (savePayload ("~", data)));
    EXPECT_TRUE (savePresetFile (savePayload ("..", data)));
    EXPECT_TRUE (savePresetFile (savePayload ("../../x", data)));

    const auto chosen = childNamed (outsideFolder(), "~root.json");
    writeBytes (chosen, R"({"a": 1})");
    ASSERT_TRUE (importPresetFromFile (chosen).has_value());

    EXPECT_EQ (filesIn (folder), juce::StringArray ("....x.tambla", "...tambla", "~.tambla", "~root.tambla"));
    EXPECT_EQ (listedNames(), juce::StringArray ("..", "....x", "~", "~root"));

    // Deleting "~" removes only "~.tambla", leaving "~root.tambla" in place.
    deletePresetFile (object ({{"name", "~"}}));
    EXPECT_FALSE (filesIn (folder).contains ("~.tambla"));
    EXPECT_TRUE (childNamed (folder, "~root.tambla").existsAsFile());
}

// A directory already holds the preset's file name and contains a file, so the save cannot replace
// it.
TEST_F (PresetFilesTest, AWriteTheFileSystemRefusesLeavesNoFileAndStillAsksForTheList)
{
    // A name cut to 40 characters always fits a file name; a folder in the preset's place cannot be replaced.
    folder.getChildFile ("Busy.tambla").getChildFile ("inside").create();

    // A true return still asks for the list, even though nothing was written.
    EXPECT_TRUE (savePresetFile (savePayload ("Busy", parse (R"({"a": 1})"))));

    EXPECT_TRUE (folder.getChildFile ("Busy.tambla").isDirectory());
    // filesIn sees only files, so an empty result also shows that no temporary file was left next
    // to the directory.
    EXPECT_TRUE (filesIn (folder).isEmpty()); // nothing written, no temporary file left behind
}

#if JUCE_LINUX
// A save that cannot finish writing must leave the earlier preset's bytes intact and leave no
// stray file beside it.
TEST_F (PresetFilesTest, AWriteThatFailsHalfwayLeavesTheEarlierPresetWhole)
{
    ASSERT_TRUE (savePresetFile (savePayload ("Keep", parse (R"({"a": 1})"))));
    const auto before = bytesOf (folder.getChildFile ("Keep.tambla"));

    bool asked = false;
    {
        // The limit lasts only for this block and is checked as active, so the save inside it runs
        // under the restriction while the checks after it do not.
        const FileSizeLimit limit (16);
        ASSERT_TRUE (limit.isActive());
        asked = savePresetFile (
            savePayload ("Keep", parse (R"({"a": 2, "long": "a text well beyond the sixteen bytes allowed"})")));
    }

    // A save that failed partway still returns true, so the caller still sends a list.
    EXPECT_TRUE (asked);
    EXPECT_EQ (bytesOf (folder.getChildFile ("Keep.tambla")), before);
    EXPECT_EQ (filesIn (folder), juce::StringArray ("Keep.tambla"));
}
#endif
