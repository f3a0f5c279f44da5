// settings.xml: its exact bytes, where it lives, and how a scale is read back from what is there.
#include "editor/WindowSettings.h"

#include <gtest/gtest.h>

#include <limits>

#if JUCE_LINUX
#include "tests/common/FileSizeLimit.h"
#endif

namespace
{
// Builds the settings path the tests expect independently of getSettingsFile, so that the two can
// be compared.
juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".config/Tambla Vovuz/settings.xml");
}

// The full expected file text for a scale text: the XML declaration, an empty line, then the
// single self-closing element, with every line ending in CRLF.
juce::String fileText (const char* scaleText)
{
    return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TamblaVovuzSettings windowScale2=\"") +
           scaleText + "\"/>\r\n";
}

class WindowSettingsTest : public ::testing::Test
{
protected:
    // Removing the whole folder before and after each test means every test starts with no
    // settings file and never sees another test's file.
    void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
    void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }
};
} // namespace

TEST_F (WindowSettingsTest, TextIsDeclarationBlankLineAndElementWithCrLf)
{
    struct Case
    {
        float scale;
        const char* written;
    };

    // Each scale is written as the float widened to double at full precision. So 0.97f appears as
    // 0.9700000286102295, while exactly representable values such as 1.25 stay short and 1.0 keeps
    // its ".0".
    const Case cases[] = {
        {0.97f, "0.9700000286102295"},
        {1.0f, "1.0"},
        {1.25f, "1.25"},
        {0.6f, "0.6000000238418579"},
        {1.8f, "1.799999952316284"},
        {1000.0f / 750.0f, "1.333333373069763"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeWindowSettingsText (c.scale), fileText (c.written)) << c.scale;
}

TEST_F (WindowSettingsTest, SaveWritesExactlyThoseBytesInTheApplicationDataFolder)
{
    EXPECT_FALSE (settingsFile().exists());
    saveWindowScale (0.97f);

    ASSERT_TRUE (settingsFile().existsAsFile());
    juce::MemoryBlock bytes;
    settingsFile().loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), fileText ("0.9700000286102295"));
    EXPECT_NE ((unsigned char) bytes[0], 0xef); // no byte-order mark

    saveWindowScale (1.25f);
    EXPECT_EQ (settingsFile().loadFileAsString(), fileText ("1.25"));
    EXPECT_FLOAT_EQ (loadWindowScale(), 1.25f);
}

TEST_F (WindowSettingsTest, GetSettingsFileCreatesItsFolder)
{
    EXPECT_FALSE (settingsFile().getParentDirectory().exists());
    // Asking for the path creates the parent folder as a side effect, but not the file itself.
    EXPECT_EQ (getSettingsFile(), settingsFile());
    EXPECT_TRUE (settingsFile().getParentDirectory().isDirectory());
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (WindowSettingsTest, LoadReadsOnlyTheRootAttribute)
{
    struct Case
    {
        const char* text;
        float expected;
    };

    // Loading never clamps and parses leniently. The root's tag name is ignored, non-numeric text
    // gives 0, a leading space is skipped, and 1e300 overflows float to infinity. A misnamed or
    // wrongly cased attribute, an attribute on a child, malformed XML and an empty file all fall
    // back to 0.97.
    const Case cases[] = {
        {"<TamblaVovuzSettings windowScale2=\"1.5\"/>", 1.5f},
        {"<Other windowScale2=\"1.2\"/>", 1.2f},
        {"<TamblaVovuzSettings windowScale2=\"abc\"/>", 0.0f},
        {"<TamblaVovuzSettings windowScale2=\" 0.8\"/>", 0.8f},
        {"<TamblaVovuzSettings windowScale2=\"2.5\"/>", 2.5f},
        {"<TamblaVovuzSettings windowScale2=\"-1\"/>", -1.0f},
        {"<TamblaVovuzSettings windowScale2=\"1e300\"/>", std::numeric_limits<float>::infinity()},
        {"<TamblaVovuzSettings windowScale=\"1.5\"/>", 0.97f},
        {"<TamblaVovuzSettings WindowScale2=\"1.5\"/>", 0.97f},
        {"<TamblaVovuzSettings><x windowScale2=\"1.5\"/></TamblaVovuzSettings>", 0.97f},
        {"<TamblaVovuzSettings windowScale2=\"1.5\">", 0.97f},
        {"not xml at all", 0.97f},
        {"", 0.97f},
    };

    for (const auto& c : cases)
    {
        getSettingsFile().replaceWithText (c.text);
        EXPECT_EQ (loadWindowScale(), c.expected) << c.text;
    }

    // With no file at all, the default 0.97 comes back as well.
    settingsFile().deleteFile();
    EXPECT_EQ (loadWindowScale(), 0.97f);
}

TEST_F (WindowSettingsTest, ClampKeepsScalesWithinTheRange)
{
    // Scales are held to 0.6..1.8. Infinity goes to the top of the range and NaN ends at the
    // bottom.
    EXPECT_EQ (clampWindowScale (2.5f), 1.8f);
    EXPECT_EQ (clampWindowScale (0.5f), 0.6f);
    EXPECT_EQ (clampWindowScale (0.0f), 0.6f);
    EXPECT_EQ (clampWindowScale (-3.0f), 0.6f);
    EXPECT_EQ (clampWindowScale (1.1f), 1.1f);
    EXPECT_EQ (clampWindowScale (std::numeric_limits<float>::infinity()), 1.8f);
    EXPECT_EQ (clampWindowScale (std::numeric_limits<float>::quiet_NaN()), 0.6f);
}

#if JUCE_LINUX
TEST_F (WindowSettingsTest, AWriteCutShortLeavesTheEarlierFileWhole)
{
    saveWindowScale (0.97f);
    const auto before = settingsFile().loadFileAsString();

    {
        // Limits files written by this process to 16 bytes, which is shorter than the full
        // settings text, so the save cannot finish.
        const FileSizeLimit limit (16);
        ASSERT_TRUE (limit.isActive());
        saveWindowScale (1.25f);
    }

    // The earlier text survives unchanged and the folder holds just the one file. So a failed save
    // neither truncates the old file nor leaves its partial output behind.
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
               1); // no temporary file left behind
    EXPECT_FLOAT_EQ (loadWindowScale(), 0.97f);
}
#endif
