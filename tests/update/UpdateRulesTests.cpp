// The update check's rules without the network: versions, trusted addresses, the state file, the gate,
// the answer validation and the hand-over to the message thread.
#include "UpdateTestSupport.h"

#include "targets/Identity.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <limits>

#if JUCE_LINUX
#include "tests/common/FileSizeLimit.h"
#endif

using namespace UpdateTestSupport;
using UpdateCheck::Info;

namespace
{
// Every address in the tables is built from this domain, so the cases follow whatever domain the
// build trusts instead of spelling one out.
const juce::String site (makerSiteDomain);

// One row of the version table: expected is the sign compareVersions must give for a against b;
// the test also checks that the reversed order gives the negated sign.
struct VersionCase
{
    const char* a;
    const char* b;
    int expected;
};

void PrintTo (const VersionCase& c, std::ostream* os) { *os << "'" << c.a << "' vs '" << c.b << "'"; }

class CompareVersions : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P (CompareVersions, OrdersComponentsAsNumbers)
{
    const auto& c = GetParam();
    EXPECT_EQ (UpdateCheck::compareVersions (c.a, c.b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
    // Swapping the operands must flip the sign, so every row also proves the comparison is
    // antisymmetric, and a zero row stays zero both ways.
    EXPECT_EQ (UpdateCheck::compareVersions (c.b, c.a), -c.expected) << "'" << c.b << "' vs '" << c.a << "'";
}

// Versions split on dots, and each component is read as a leading integer clamped to the int
// range, with missing or empty parts counted as zero. So "1.10" beats "1.9" because 10 > 9, "1..2"
// reads 1,0,2 like "1.0.2", "1.2beta" stops at the letter and reads 1,2, "r2" has no leading digit
// and reads 0 < 1, "1.-1" reads -1 < 0, and the space in "1. 2" is skipped like leading
// whitespace.
INSTANTIATE_TEST_SUITE_P (
    Table, CompareVersions,
    ::testing::Values (VersionCase{"1.2", "1.2.0", 0}, VersionCase{"1.10", "1.9", 1}, VersionCase{"1.1.4", "1.1.5", -1},
                       VersionCase{"01.2", "1.2", 0}, VersionCase{"1..2", "1.0.2", 0}, VersionCase{"1.2.", "1.2", 0},
                       VersionCase{" \t1.2 \n", "1.2", 0}, VersionCase{"1.2beta", "1.2", 0}, VersionCase{"", "", 0},
                       VersionCase{"", "0.0", 0}, VersionCase{"", "1", -1}, VersionCase{"r2", "1", -1},
                       VersionCase{"1.2.0", "1.1.4", 1}, VersionCase{"2", "1.99.99", 1}, VersionCase{"1.-1", "1.0", -1},
                       VersionCase{"1.+2", "1.2", 0}, VersionCase{"1. 2", "1.2", 0},
                       // beyond the 32-bit range a component reads as the nearest limit
                       VersionCase{"99999999999", "2147483647", 0}, VersionCase{"-99999999999", "-2147483648", 0},
                       VersionCase{"99999999999", "2147483646", 1}));

struct UrlCase
{
    juce::String url;
    bool trusted;
};

void PrintTo (const UrlCase& c, std::ostream* os) { *os << c.url; }

class TrustedUrl : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P (TrustedUrl, OnlyHttpsOnTheMakersSite)
{
    EXPECT_EQ (UpdateCheck::isTrustedUpdateUrl (GetParam().url), GetParam().trusted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P (
    Table, TrustedUrl,
    ::testing::Values (
        UrlCase{"https://" + site + "/downloads/tambla-vovuz.exe", true},
        UrlCase{"https://www." + site + "/downloads", true}, UrlCase{"https://" + site + ":8443/downloads", true},
        UrlCase{"https://" + site + "?from=banner", true}, UrlCase{"https://" + site + "#latest", true},
        UrlCase{"https://" + site, true}, UrlCase{"https:///" + site + "/downloads", true},
        UrlCase{"http://" + site + "/downloads", false}, UrlCase{"HTTPS://" + site + "/downloads", false},
        UrlCase{"https://" + site.toUpperCase() + "/downloads", false},
        UrlCase{"https://" + site + "x/downloads", false}, UrlCase{"https://x" + site + "/downloads", false},
        UrlCase{"https://" + site + ".example.org/downloads", false},
        UrlCase{"https://user@" + site + "/downloads", false}, UrlCase{" https://" + site + "/downloads", false},
        UrlCase{"https://" + site + "./downloads", false}, UrlCase{"https://cdn." + site + "/downloads", false},
        UrlCase{"https://www.www." + site + "/downloads", false}, UrlCase{"", false}, UrlCase{"https://", false},
        UrlCase{"ftp://" + site + "/downloads", false},
        // What follows a colon after the domain must be a port: otherwise the domain was a user part and
        // a URL parser goes to the host after the at sign.
        UrlCase{"https://" + site + ":pw@other.example/downloads", false},
        UrlCase{"https://" + site + ":443@other.example/downloads", false},
        UrlCase{"https://www." + site + ":443@other.example", false},
        UrlCase{"https://" + site + ":443/downloads", true}));

struct IntegerCase
{
    const char* text;
    juce::int64 expected;
};

void PrintTo (const IntegerCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class LeadingInteger : public ::testing::TestWithParam<IntegerCase>
{
};

TEST_P (LeadingInteger, ReadsLikeTheCLibraryWithClamping)
{
    using Limits = std::numeric_limits<juce::int64>;
    // The bounds are the full 64-bit range, so clamping only shows at the int64 limits; isCheckDue
    // reads lastCheck with the same bounds.
    EXPECT_EQ (UpdateCheck::readLeadingInteger (GetParam().text, Limits::min(), Limits::max()), GetParam().expected)
        << "'" << GetParam().text << "'";
}

// Leading C-library whitespace is skipped, then one optional sign, then digits up to the first
// non-digit: " \t\r\n-12abc" gives -12, "12 34" stops at the space with 12, and "- 5" has no digit
// right after the sign, so it gives 0, as empty text does. The value is built as a negative
// number, so -9223372036854775808 fits exactly, and twenty nines clamp to the nearest limit
// instead of wrapping.
INSTANTIATE_TEST_SUITE_P (
    Table, LeadingInteger,
    ::testing::Values (IntegerCase{"1765000000000", 1765000000000}, IntegerCase{" \t\r\n-12abc", -12},
                       IntegerCase{"+7", 7}, IntegerCase{"abc", 0}, IntegerCase{"", 0}, IntegerCase{"- 5", 0},
                       IntegerCase{"12 34", 12},
                       IntegerCase{"9223372036854775807", std::numeric_limits<juce::int64>::max()},
                       IntegerCase{"-9223372036854775808", std::numeric_limits<juce::int64>::min()},
                       IntegerCase{"99999999999999999999", std::numeric_limits<juce::int64>::max()},
                       IntegerCase{"-99999999999999999999", std::numeric_limits<juce::int64>::min()}));

// The gate, with the clock at a fixed moment.
constexpr juce::int64 now = 1765000000000;
constexpr juce::int64 minute = 60 * 1000;
constexpr juce::int64 hour = 60 * minute;

struct GateCase
{
    juce::String lastCheck;
    juce::int64 nowMs;
    bool due;
};

void PrintTo (const GateCase& c, std::ostream* os) { *os << "lastCheck '" << c.lastCheck << "' at " << c.nowMs; }

class Gate : public ::testing::TestWithParam<GateCase>
{
};

TEST_P (Gate, OpensTwelveHoursAfterTheLastCheck)
{
    EXPECT_EQ (UpdateCheck::isCheckDue (GetParam().lastCheck, GetParam().nowMs), GetParam().due)
        << "lastCheck '" << GetParam().lastCheck << "' at " << GetParam().nowMs;
}

// isCheckDue opens when now - last is at least 12 h or below -12 h. Empty or non-numeric text
// reads as 0, so it opens; exactly 12 h back opens, one millisecond less does not; a lastCheck 1 h
// ahead gives -1 h and stays shut until now + 13 h. Leading space and a trailing "ms" still read
// as the number. Twenty nines clamp to the int64 maximum, leaving a difference far below -12 h; a
// difference beyond the range is taken as the maximum instead of overflowing.
INSTANTIATE_TEST_SUITE_P (
    Table, Gate,
    ::testing::Values (
        GateCase{"", now, true}, GateCase{"not a number", now, true},
        GateCase{juce::String (now - 11 * hour - 59 * minute), now, false},
        GateCase{juce::String (now - 12 * hour), now, true}, GateCase{juce::String (now - 12 * hour + 1), now, false},
        GateCase{juce::String (now - 12 * hour - 1), now, true}, GateCase{juce::String (now + hour), now, false},
        GateCase{juce::String (now + hour), now + 13 * hour - 1, false},
        GateCase{juce::String (now + hour), now + 13 * hour, true},
        // more than twelve hours ahead: a clock once set wrong must not stop the checks
        GateCase{juce::String (now + 12 * hour), now, false}, GateCase{juce::String (now + 12 * hour + 1), now, true},
        GateCase{juce::String (now + 1000 * 24 * hour), now, true},
        GateCase{" " + juce::String (now - 12 * hour) + "ms", now, true},
        // values beyond the 64-bit range: far in the past or far ahead, never an overflow
        GateCase{"-99999999999999999999", now, true}, GateCase{"99999999999999999999", now, true},
        GateCase{"-9223372036854775808", std::numeric_limits<juce::int64>::max(), true}));

// The feed answer.
juce::String answer (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    // The var takes a reference to the reference-counted object, so nothing here is deleted by
    // hand.
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", version);
    object->setProperty ("url", url);
    object->setProperty ("notes", notes);
    return juce::JSON::toString (juce::var (object), true);
}

// An answer whose text is exactly `length` characters long, padded with `padding` inside an ignored member.
juce::String answerOfLength (int length, juce::juce_wchar padding)
{
    // The padding count is length minus the fixed start and end, so the text is exactly length
    // characters. At 4097 the cut to 4096 characters drops only the final brace, which leaves
    // invalid JSON.
    const juce::String start = "{\"version\":\"1.2.0\",\"url\":\"https://" + site + "/dl\",\"notes\":\"n\",\"pad\":\"";
    const juce::String end = "\"}";
    return start +
           juce::String::repeatedString (juce::String::charToString (padding), length - start.length() - end.length()) +
           end;
}

// A valid answer whose ignored member "pad" brings its nesting to `depth` levels, the object included.
juce::String nestedAnswer (int depth)
{
    // The object is one level and each of the depth - 1 opening brackets adds one, so nestedAnswer
    // (16) has 16 levels; the brackets close again, keeping the text valid JSON.
    return "{\"version\":\"1.2.0\",\"url\":\"https://" + site +
           "/dl\",\"notes\":\"n\",\"pad\":" + juce::String::repeatedString ("[", depth - 1) +
           juce::String::repeatedString ("]", depth - 1) + "}";
}

struct AnswerCase
{
    const char* name;
    juce::String text;
    // std::nullopt means the answer must be refused; otherwise these are the cleaned fields it
    // must yield.
    std::optional<Info> expected;
};

void PrintTo (const AnswerCase& c, std::ostream* os) { *os << c.name; }

class FeedAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P (FeedAnswer, IsValidatedAndCleaned)
{
    const auto result = UpdateCheck::parseFeedAnswer (GetParam().text);
    // ASSERT ends the case on a mismatch, so the field checks below run only when both sides hold
    // a value.
    ASSERT_EQ (result.has_value(), GetParam().expected.has_value()) << GetParam().name;

    if (result.has_value())
    {
        EXPECT_EQ (result->version, GetParam().expected->version);
        EXPECT_EQ (result->url, GetParam().expected->url);
        EXPECT_EQ (result->notes, GetParam().expected->notes);
    }
}

const juce::String link = "https://" + site + "/downloads/tambla-vovuz-1.2.0.exe";
// Two hundred characters, longer than the 160 the notes are cut to, so the cut is visible.
const juce::String notes200 = juce::String::repeatedString ("0123456789", 20);

// Values are trimmed before any check, and notes are trimmed before the cut to 160, so leading
// spaces never use up the limit; the cut can still end on a space, as 159 x and "  y" become 159 x
// and one space. The version must be non-empty and hold only digits and dots, so "..." passes
// while "1.2b", "1-2" and "1. 2" fail. A JSON number reads as its text, and an array or non-JSON
// body has no "version" member at all.
INSTANTIATE_TEST_SUITE_P (
    Table, FeedAnswer,
    ::testing::Values (
        AnswerCase{"plain", answer ("1.2.0", link, "Faster wow."), Info{"1.2.0", link, "Faster wow."}},
        AnswerCase{"notes cut to 160", answer ("1.2.0", link, notes200),
                   Info{"1.2.0", link, notes200.substring (0, 160)}},
        AnswerCase{"notes trimmed before the cut", answer ("1.2.0", link, "   " + notes200),
                   Info{"1.2.0", link, notes200.substring (0, 160)}},
        AnswerCase{"cut may end in white space",
                   answer ("1.2.0", link, juce::String::repeatedString ("x", 159) + "  y"),
                   Info{"1.2.0", link, juce::String::repeatedString ("x", 159) + " "}},
        AnswerCase{"values trimmed", answer ("  1.2.0\t", " " + link + "\n", "  hi  "), Info{"1.2.0", link, "hi"}},
        AnswerCase{"www form", answer ("1.2.0", "https://www." + site + "/dl", ""),
                   Info{"1.2.0", "https://www." + site + "/dl", ""}},
        AnswerCase{"dots only", answer ("...", link, ""), Info{"...", link, ""}},
        AnswerCase{"number as version", "{\"version\": 2, \"url\": \"" + link + "\"}", Info{"2", link, ""}},
        AnswerCase{"other members ignored", "{\"a\":[1,2],\"version\":\"1.3\",\"url\":\"" + link + "\",\"z\":null}",
                   Info{"1.3", link, ""}},
        AnswerCase{"letter in version", answer ("1.2b", link, ""), std::nullopt},
        AnswerCase{"hyphen in version", answer ("1-2", link, ""), std::nullopt},
        AnswerCase{"space in version", answer ("1. 2", link, ""), std::nullopt},
        AnswerCase{"empty version", answer ("", link, ""), std::nullopt},
        AnswerCase{"no version", "{\"url\": \"" + link + "\"}", std::nullopt},
        AnswerCase{"plain http", answer ("1.2.0", "http://" + site + "/dl", ""), std::nullopt},
        AnswerCase{"foreign host", answer ("1.2.0", "https://downloads.example.org/dl", ""), std::nullopt},
        AnswerCase{"no url", "{\"version\": \"1.2.0\"}", std::nullopt},
        AnswerCase{"not json", "<html><body>404 Not Found</body></html>", std::nullopt},
        AnswerCase{"array", "[{\"version\":\"1.2.0\",\"url\":\"" + link + "\"}]", std::nullopt},
        AnswerCase{"empty", "", std::nullopt},
        AnswerCase{"object ends at character 4096", answerOfLength (4096, 'x'),
                   Info{"1.2.0", "https://" + site + "/dl", "n"}},
        AnswerCase{"object ends at character 4097", answerOfLength (4097, 'x'), std::nullopt},
        AnswerCase{"4096 characters in more bytes", answerOfLength (4096, 0x00e9),
                   Info{"1.2.0", "https://" + site + "/dl", "n"}},
        // Nesting is measured before parsing: the object and a member 15 deep are 16 levels.
        AnswerCase{"nested 16 deep", nestedAnswer (UpdateCheck::maxAnswerNesting),
                   Info{"1.2.0", "https://" + site + "/dl", "n"}},
        AnswerCase{"nested 17 deep", nestedAnswer (UpdateCheck::maxAnswerNesting + 1), std::nullopt},
        AnswerCase{"4096 brackets", juce::String::repeatedString ("[", 4096), std::nullopt}),
    [] (const auto& testCase)
    {
        // gtest accepts only letters, digits and underscores in test names, so other characters
        // are dropped and spaces become underscores: "notes cut to 160" becomes notes_cut_to_160.
        return juce::String (testCase.param.name)
            .retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ")
            .replaceCharacter (' ', '_')
            .toStdString();
    });

// The answer is parsed on the worker, whose stack may be small (1 MB on Windows): a deep answer must not
// reach the parser's recursion.
TEST (FeedAnswerDepth, DeepAnswersAreRefusedOnASmallStack)
{
    struct SmallStackParse final : public juce::Thread
    {
        // The thread is created with a 256 KB stack, so the deep inputs are parsed on a stack as
        // small as the comment above describes.
        SmallStackParse() : juce::Thread ("small stack", 256 * 1024) {}

        void run() override
        {
            // An array opener and an object-member opener are each repeated 4096 times; refusedAll
            // stays true only if both yield no answer.
            for (const auto* open : {"[", "{\"a\":"})
                refusedAll =
                    refusedAll && !UpdateCheck::parseFeedAnswer (juce::String::repeatedString (open, 4096)).has_value();
        }

        bool refusedAll = true;
    } parse;

    ASSERT_TRUE (parse.startThread());
    // The thread is joined within a minute before refusedAll is read, so the flag is never read
    // while the thread may still write it.
    ASSERT_TRUE (parse.waitForThreadToExit (60000));
    EXPECT_TRUE (parse.refusedAll);
}

// The state file.
class StateFile : public ::testing::Test
{
protected:
    // Each test starts and ends without a state file, so one test's writes never reach the next.
    void SetUp() override { removeState(); }
    void TearDown() override { removeState(); }
};

TEST_F (StateFile, LivesInTheProgramsFolderUnderApplicationData)
{
    // main points HOME at a temporary folder with this prefix; the assertion stops the test before
    // it could touch a real home folder.
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    ASSERT_TRUE (home.getFullPathName().startsWith ("/tmp/tambla-update-tests-"));

    const auto file = stateFile();
    // The application data folder resolves under HOME/.config, and getUpdatesFile adds the
    // program's folder and updates.xml.
    EXPECT_EQ (file, home.getChildFile (".config/Tambla Vovuz/updates.xml"));
    EXPECT_TRUE (file.getParentDirectory().isDirectory()); // made on every call, also for reading
}

TEST_F (StateFile, DismissWithoutAFileWritesOnlyTheDismissedVersion)
{
    // With no file, loadUpdateState starts from an empty updates element, so the dismissal is the
    // only attribute written.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("version", "2.0");
    UpdateCheck::updateDismissListener (juce::var (payload));

    EXPECT_EQ (readStateText(), header + "<updates dismissed=\"2.0\"/>\r\n");
}

TEST_F (StateFile, DismissWithoutAVersionRecordsAnEmptyOne)
{
    // None of these payloads has a "version" member (an empty object, a void var, a string, a
    // number), so dismissed becomes empty text and replaces 1.9.
    for (const auto& payload : {juce::var (new juce::DynamicObject()), juce::var(), juce::var ("2.0"), juce::var (7)})
    {
        writeStateText (header + "<updates dismissed=\"1.9\"/>\r\n");
        UpdateCheck::updateDismissListener (payload);
        EXPECT_EQ (readStateText(), header + "<updates dismissed=\"\"/>\r\n") << juce::JSON::toString (payload);
    }
}

TEST_F (StateFile, AttributesKeepThePlaceWhereTheyWereFirstSet)
{
    writeStateText (header + "<updates lastCheck=\"1\" latest=\"1.2.0\" url=\"u\" notes=\"n\"/>\r\n");

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("version", "1.2.0");
    UpdateCheck::updateDismissListener (juce::var (payload));
    EXPECT_EQ (readStateText(),
               header + "<updates lastCheck=\"1\" latest=\"1.2.0\" url=\"u\" notes=\"n\" dismissed=\"1.2.0\"/>\r\n");

    auto xml = UpdateCheck::loadUpdateState (UpdateCheck::updateAppName);
    // Setting latest before lastCheck still writes lastCheck first: an existing attribute is
    // changed in place, and only new ones go to the end.
    xml->setAttribute ("latest", "1.3");
    xml->setAttribute ("lastCheck", "2");
    UpdateCheck::writeUpdateState (*xml, UpdateCheck::updateAppName);
    EXPECT_EQ (readStateText(),
               header + "<updates lastCheck=\"2\" latest=\"1.3\" url=\"u\" notes=\"n\" dismissed=\"1.2.0\"/>\r\n");
}

struct WrapCase
{
    const char* name;
    juce::StringPairArray attributes;
    juce::String body;
};

void PrintTo (const WrapCase& c, std::ostream* os) { *os << c.name; }

// set appends each new key, so the attributes are added in the order of the list, which decides
// where the lines break.
juce::StringPairArray pairs (std::initializer_list<std::pair<const char*, juce::String>> list)
{
    juce::StringPairArray result;

    for (const auto& [key, value] : list)
        result.set (key, value);

    return result;
}

class FileText : public ::testing::TestWithParam<WrapCase>
{
};

TEST_P (FileText, WrapsAfterSixtyBytesWithNineSpaces)
{
    juce::XmlElement xml ("updates");

    for (int i = 0; i < GetParam().attributes.size(); ++i)
        xml.setAttribute (GetParam().attributes.getAllKeys()[i], GetParam().attributes.getAllValues()[i]);

    EXPECT_EQ (UpdateCheck::formatUpdateState (xml), header + GetParam().body) << GetParam().name;
}

// 56 characters, so with its name and quotes the url attribute alone runs past sixty bytes.
const juce::String longUrl = "https://localhost/downloads/tambla-vovuz-1.2.0-setup.exe";

// A break goes before an attribute once the attributes already on the line total more than 60
// bytes, counting each one's leading space, name, equals sign and quotes; the new line is indented
// so its attributes line up under the first. In the second row lastCheck takes 26 bytes and latest
// 15, so at 41 url stays, and the 104 bytes after it push notes down. An attribute longer than 60
// bytes still stays on its line, and the one after it breaks.
INSTANTIATE_TEST_SUITE_P (
    Table, FileText,
    ::testing::Values (
        WrapCase{"empty", {}, "<updates/>\r\n"},
        WrapCase{"notes on a second line",
                 pairs ({{"lastCheck", "1765000000000"}, {"latest", "1.2.0"}, {"url", longUrl}, {"notes", "n"}}),
                 "<updates lastCheck=\"1765000000000\" latest=\"1.2.0\" url=\"" + longUrl +
                     "\"\r\n         notes=\"n\"/>\r\n"},
        // ` a="` + 55 characters + `"` is exactly 60 bytes: no break yet
        WrapCase{"sixty bytes stay on the line", pairs ({{"a", juce::String::repeatedString ("x", 55)}, {"b", "1"}}),
                 "<updates a=\"" + juce::String::repeatedString ("x", 55) + "\" b=\"1\"/>\r\n"},
        WrapCase{"sixty-one bytes break",
                 pairs ({{"a", juce::String::repeatedString ("x", 56)}, {"b", "1"}, {"c", "2"}}),
                 "<updates a=\"" + juce::String::repeatedString ("x", 56) + "\"\r\n         b=\"1\" c=\"2\"/>\r\n"},
        // escaped bytes count as written: `&amp;` is five
        WrapCase{"escapes count in bytes", pairs ({{"a", juce::String::repeatedString ("&", 11) + "x"}, {"b", "1"}}),
                 "<updates a=\"" + juce::String::repeatedString ("&amp;", 11) + "x\"\r\n         b=\"1\"/>\r\n"},
        WrapCase{"every long value on its own line",
                 pairs ({{"a", juce::String::repeatedString ("x", 70)},
                         {"b", juce::String::repeatedString ("y", 70)},
                         {"c", "z"}}),
                 "<updates a=\"" + juce::String::repeatedString ("x", 70) + "\"\r\n         b=\"" +
                     juce::String::repeatedString ("y", 70) + "\"\r\n         c=\"z\"/>\r\n"}),
    [] (const auto& testCase) {
        return juce::String (testCase.param.name).replaceCharacter (' ', '_').replaceCharacter ('-', '_').toStdString();
    });

TEST_F (StateFile, ValuesAreEscapedAndReadBackUnchanged)
{
    // Printable ASCII that the expected text keeps as written; every character added after it must
    // come out as an entity.
    const juce::String legal = "Az09 !#$%'()*+,-./:;=?@[\\]_{|}~";
    const auto value =
        legal + "&\"<>\r\n\t^`" + juce::String::charToString (0x00e9) + juce::String::charToString (0x1f600);

    auto xml = UpdateCheck::loadUpdateState (UpdateCheck::updateAppName);
    xml->setAttribute ("notes", value);
    UpdateCheck::writeUpdateState (*xml, UpdateCheck::updateAppName);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (stateFile().loadFileAsData (bytes));
    // Markup characters take named entities, and control characters, ^, ` and the two non-ASCII
    // characters become numeric references, which keeps the file ASCII.
    const auto expected =
        header + "<updates notes=\"" + legal + "&amp;&quot;&lt;&gt;&#13;&#10;&#9;&#94;&#96;&#233;&#128512;\"/>\r\n";
    EXPECT_EQ (bytes.toString(), expected);
    EXPECT_EQ (bytes.getSize(), expected.getNumBytesAsUTF8()); // pure ASCII on disk

    // Reading back must undo every escape, the CR LF pair included.
    EXPECT_EQ (UpdateCheck::loadUpdateState (UpdateCheck::updateAppName)->getStringAttribute ("notes"), value);
}

#if JUCE_LINUX
TEST_F (StateFile, AWriteCutShortLeavesTheEarlierFileWhole)
{
    const auto before = header + "<updates lastCheck=\"1765000000000\" dismissed=\"1.2.0\"/>\r\n";
    writeStateText (before);

    {
        // A limit of 16 bytes is below the length of the header alone, so the dismissal's write is
        // cut short; the limit object lives only inside this block.
        const FileSizeLimit limit (16);
        ASSERT_TRUE (limit.isActive());
        UpdateCheck::updateDismissListener (juce::JSON::parse ("{\"version\":\"1.3.0\"}"));
    }

    EXPECT_EQ (readStateText(), before);
    // Exactly one file in the folder: the failed write left no partial or extra file behind.
    EXPECT_EQ (stateFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}
#endif

TEST_F (StateFile, RootTagIsMatchedIgnoringCase)
{
    // The root tag is in capitals; loadUpdateState still accepts it because hasTagName compares
    // names without regard to case.
    writeStateText (header + "<UPDATES latest=\"1.2.0\" url=\"https://" + site + "/dl\" notes=\"n\"/>\r\n");
    const auto cached = UpdateCheck::getCachedUpdate ("1.1.4");
    ASSERT_TRUE (cached.has_value());
    EXPECT_EQ (cached->version, "1.2.0");
}

TEST_F (StateFile, AnyOtherContentCountsAsEmptyAndIsReplacedAtTheNextWrite)
{
    const juce::String trusted = "https://" + site + "/dl";

    // Four kinds of unusable content: a different root tag, XML cut off mid-tag, text that is not
    // XML, and an empty file.
    for (const juce::String& text :
         {header + "<settings latest=\"1.2.0\" url=\"" + trusted + "\"/>\r\n",
          juce::String ("<updates latest=\"1.2.0\" url=\"" + trusted), juce::String ("not xml at all"), juce::String()})
    {
        writeStateText (text);
        // Each reads as a fresh updates element without attributes, so no cached update is offered
        // from it.
        const auto xml = UpdateCheck::loadUpdateState (UpdateCheck::updateAppName);
        EXPECT_TRUE (xml->hasTagName ("updates")) << text;
        EXPECT_EQ (xml->getNumAttributes(), 0) << text;
        EXPECT_FALSE (UpdateCheck::getCachedUpdate ("1.1.4").has_value()) << text;

        // The next write replaces the old content whole, so nothing of it survives, not even the
        // attributes under the other root tag.
        UpdateCheck::updateDismissListener (juce::JSON::parse ("{\"version\":\"3\"}"));
        EXPECT_EQ (readStateText(), header + "<updates dismissed=\"3\"/>\r\n") << text;
    }
}

// One cached state, and whether getCachedUpdate must offer it to a running 1.1.4.
struct CacheCase
{
    const char* name;
    juce::String latest;
    juce::String url;
    juce::String dismissed; // "-" for none
    bool offered;
};

void PrintTo (const CacheCase& c, std::ostream* os) { *os << c.name; }

// Derives from StateFile so the file is removed before and after each row.
class CachedUpdate : public StateFile, public ::testing::WithParamInterface<CacheCase>
{
};

TEST_P (CachedUpdate, IsOfferedWhenNewerNotDismissedAndTrusted)
{
    const auto& c = GetParam();
    juce::XmlElement xml ("updates");
    xml.setAttribute ("lastCheck", "1765000000000");
    xml.setAttribute ("latest", c.latest);
    xml.setAttribute ("url", c.url);
    xml.setAttribute ("notes", "Less hiss.");

    if (c.dismissed != "-")
        xml.setAttribute ("dismissed", c.dismissed);

    UpdateCheck::writeUpdateState (xml, UpdateCheck::updateAppName);
    const auto cached = UpdateCheck::getCachedUpdate ("1.1.4");

    ASSERT_EQ (cached.has_value(), c.offered) << c.name;

    if (cached.has_value())
    {
        EXPECT_EQ (cached->version, c.latest);
        EXPECT_EQ (cached->url, c.url);
        EXPECT_EQ (cached->notes, "Less hiss.");
    }
}

const juce::String trustedLink = "https://" + site + "/downloads/tambla-vovuz.exe";

// getCachedUpdate offers latest only when it is non-empty, compares above 1.1.4, differs as text
// from dismissed and has a trusted address. Dismissal matches text exactly, so dismissing "1.2"
// does not hide "1.2.0" though the two compare equal. The cached version's characters are not
// checked again: "1.2beta" reads as 1,2 against 1,1,4 and is offered.
INSTANTIATE_TEST_SUITE_P (
    Table, CachedUpdate,
    ::testing::Values (CacheCase{"newer", "1.2.0", trustedLink, "-", true},
                       CacheCase{"dismissed", "1.2.0", trustedLink, "1.2.0", false},
                       CacheCase{"dismissed as equal text only", "1.2.0", trustedLink, "1.2", true},
                       CacheCase{"dismissed another", "1.2.0", trustedLink, "1.1.9", true},
                       CacheCase{"running version", "1.1.4", trustedLink, "-", false},
                       CacheCase{"older", "1.0.9", trustedLink, "-", false},
                       CacheCase{"plain http", "1.2.0", "http://" + site + "/dl", "-", false},
                       CacheCase{"foreign host", "1.2.0", "https://example.org/dl", "-", false},
                       CacheCase{"cached text not tested again", "1.2beta", trustedLink, "-", true},
                       CacheCase{"empty latest", "", trustedLink, "-", false}),
    [] (const auto& testCase) { return juce::String (testCase.param.name).replaceCharacter (' ', '_').toStdString(); });

// Without a file, latest is empty, so nothing is offered.
TEST_F (StateFile, NoFileMeansNoCachedUpdate) { EXPECT_FALSE (UpdateCheck::getCachedUpdate ("1.1.4").has_value()); }

// The hand-over to the message thread, as the editor uses it: a callback that holds a safe pointer.
struct Receiver : public juce::Component
{
    std::vector<Info> received;
};

UpdateCheck::Callback callbackFor (Receiver& receiver, std::shared_ptr<int> calls = std::make_shared<int> (0))
{
    // The callback holds a SafePointer instead of the receiver itself, and counts every call in
    // calls whether or not the receiver still exists.
    return [safe = juce::Component::SafePointer<Receiver> (&receiver), calls] (Info info)
    {
        ++*calls;

        // SafePointer gives null once the component is deleted, so a late call skips the push.
        if (auto* target = safe.getComponent())
            target->received.push_back (std::move (info));
    };
}

TEST (Delivery, ArrivesOnceOnTheMessageThread)
{
    Receiver receiver;
    // deliverUpdateInfo posts the call with callAsync, so the message queue must run before
    // anything arrives.
    UpdateCheck::deliverUpdateInfo (callbackFor (receiver), Info{"1.2.0", trustedLink, "n"});
    EXPECT_TRUE (receiver.received.empty()); // posted, not called in place

    runPendingMessages();
    ASSERT_EQ (receiver.received.size(), 1u);
    EXPECT_EQ (receiver.received[0].version, "1.2.0");
    EXPECT_EQ (receiver.received[0].url, trustedLink);
    EXPECT_EQ (receiver.received[0].notes, "n");

    // A second run finds nothing left: the posted call ran exactly once.
    runPendingMessages();
    EXPECT_EQ (receiver.received.size(), 1u);
}

TEST (Delivery, DoesNothingOnceTheReceiverIsGone)
{
    auto receiver = std::make_unique<Receiver>();
    const auto calls = std::make_shared<int> (0);
    auto callback = callbackFor (*receiver, calls);
    UpdateCheck::deliverUpdateInfo (callback, Info{"1.2.0", trustedLink, "n"});
    // The posted call holds its own copy of the callback, so clearing this one does not cancel it;
    // deleting the receiver then empties the safe pointer.
    callback = nullptr;
    receiver.reset();

    runPendingMessages(); // the call arrives, finds its safe pointer empty and touches nothing freed
    // The counter lives in a shared_ptr held by the callback, so it outlives the receiver and
    // shows that the call did run.
    EXPECT_EQ (*calls, 1);
}
} // namespace
