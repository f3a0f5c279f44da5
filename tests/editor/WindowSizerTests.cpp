// The window's size and scale: first size, limits, the page's "fit" and "resize", and the two
// countdowns of the timer. A bare editor without a web view stands in for the real one.
#include "editor/WindowSizer.h"
#include "engine/TamblaAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".config/Tambla Vovuz/settings.xml");
}

/** An editor that does what the real one does with its size, minus the web view. */
class SizedEditor : public juce::AudioProcessorEditor
{
public:
    // Follows the real editor's order: make the editor resizable, then apply the sizer's limits,
    // then set the first size.
    explicit SizedEditor (TamblaAudioProcessor& p) : AudioProcessorEditor (p), sizer (*this, p.uiScale)
    {
        setResizable (true, true);
        sizer.applyResizeLimits();
        sizer.setInitialSize();
    }

    // Every size change, whether from the host, a test or the sizer itself, goes through
    // editorResized, which stores the new scale and arms the countdowns.
    void resized() override { sizer.editorResized(); }

    // Stands in for the editor's timer. Each call is one tick, so the countdowns can be stepped
    // exactly.
    void ticks (int count)
    {
        for (int i = 0; i < count; ++i)
            sizer.timerTick();
    }

    WindowSizer sizer;
};

class WindowSizerTest : public ::testing::Test
{
protected:
    void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
    void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }

    // Writes a minimal settings file holding only the root element with its scale attribute.
    static void writeSettings (const char* scale)
    {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText (juce::String ("<TamblaVovuzSettings windowScale2=\"") + scale + "\"/>");
    }

    TamblaAudioProcessor processor;
};
} // namespace

TEST_F (WindowSizerTest, FirstSizeComesFromTheProcessorThenTheSettingsFile)
{
    struct Case
    {
        float uiScale;
        const char* settings; // nullptr: no file
        int width, height;
        float storedScale;
    };

    // A positive processor scale wins over the file, so 1.0 with a file saying 1.5 gives 750 x
    // 811. Zero or a negative value falls back to the file, or to 0.97 when there is no file. The
    // result is clamped to 0.6..1.8, multiplied by the 750 x 811 base and rounded: 0.97 gives
    // 727.5 -> 728 by 786.67 -> 787.
    const Case cases[] = {
        {0.0f, nullptr, 728, 787, 0.97f}, {1.0f, "1.5", 750, 811, 1.0f},  {2.5f, nullptr, 1350, 1460, 1.8f},
        {0.5f, nullptr, 450, 487, 0.6f},  {-1.0f, "1.2", 900, 973, 1.2f}, {0.0f, "abc", 450, 487, 0.6f},
        {0.0f, "7", 1350, 1460, 1.8f},    {0.0f, "1.0", 750, 811, 1.0f},
    };

    for (const auto& c : cases)
    {
        settingsFile().deleteFile();
        if (c.settings != nullptr)
            writeSettings (c.settings);
        const auto settingsBefore = settingsFile().loadFileAsString();

        TamblaAudioProcessor p;
        p.uiScale = c.uiScale;
        SizedEditor editor (p);

        EXPECT_EQ (editor.getWidth(), c.width) << c.uiScale;
        EXPECT_EQ (editor.getHeight(), c.height) << c.uiScale;
        // The clamped scale is written back to the processor, so a later editor built from it
        // opens at the same size.
        EXPECT_EQ (p.uiScale.load(), c.storedScale) << c.uiScale;
        // Opening the window arms nothing and writes nothing.
        EXPECT_EQ (editor.sizer.getSaveScaleCountdown(), 0);
        EXPECT_EQ (editor.sizer.getFitCountdown(), 0);
        EXPECT_EQ (settingsFile().loadFileAsString(), settingsBefore);
    }
}

TEST_F (WindowSizerTest, LimitsAndAspectRatioFollowTheBaseHeight)
{
    SizedEditor editor (processor);
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);

    // The limits are 0.6 and 1.8 times the base size: 450..1350 wide, and 486.6 -> 487 up to
    // 1459.8 -> 1460 high.
    EXPECT_EQ (constrainer->getMinimumWidth(), 450);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1350);
    EXPECT_EQ (constrainer->getMinimumHeight(), 487);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1460);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 750.0 / 811.0);

    editor.setSize (750, 811);
    // A fit event replaces the base height. The limits then follow at 0.6 x 878 = 526.8 -> 527 and
    // 1.8 x 878 = 1580.4 -> 1580, the aspect ratio becomes 750 / 878, and the window takes the new
    // height at once.
    editor.sizer.handleFitEvent (juce::JSON::parse ("{\"h\": 878}"));
    EXPECT_EQ (editor.sizer.getBaseHeight(), 878);
    EXPECT_EQ (constrainer->getMinimumHeight(), 527);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1580);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 750.0 / 878.0);
    EXPECT_EQ (editor.getWidth(), 750);
    EXPECT_EQ (editor.getHeight(), 878);
}

TEST_F (WindowSizerTest, ResizeStoresTheScaleAtOnceAndSavesFifteenTicksLater)
{
    SizedEditor editor (processor);
    editor.setSize (1000, 1081);
    // The scale is the width over 750, stored as soon as the size changes: 1000 / 750 = 1.333...
    EXPECT_EQ (processor.uiScale.load(), 1000.0f / 750.0f);

    // The save countdown is 15 ticks, so after 14 ticks there is still no file.
    editor.ticks (14);
    EXPECT_FALSE (settingsFile().exists());
    editor.ticks (1);
    EXPECT_EQ (settingsFile().loadFileAsString(), makeWindowSettingsText (1000.0f / 750.0f));
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("windowScale2=\"1.333333373069763\""));

    // Nothing more without a new resize.
    settingsFile().deleteFile();
    editor.ticks (40);
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (WindowSizerTest, ResizesInARowSaveOnceAfterTheLast)
{
    SizedEditor editor (processor);

    // Each resize restarts the 15-tick save countdown, so 5 ticks after each of the first resizes
    // never reach it. Only 15 ticks after the last resize does the file appear.
    for (const auto width : {800, 900, 1000})
    {
        editor.setSize (width, juce::roundToInt (width / 750.0 * 811));
        editor.ticks (5);
    }
    EXPECT_FALSE (settingsFile().exists());
    editor.ticks (9);
    EXPECT_FALSE (settingsFile().exists());
    editor.ticks (1);
    EXPECT_TRUE (settingsFile().existsAsFile());
}

TEST_F (WindowSizerTest, ImposedWidthsBeyondTheLimitsClampTheScale)
{
    SizedEditor editor (processor);
    // Sizes imposed beyond the limits still yield a clamped scale: 300 / 750 = 0.4 -> 0.6, and
    // 2000 / 750 = 2.67 -> 1.8.
    editor.setSize (300, 400);
    EXPECT_EQ (processor.uiScale.load(), 0.6f);
    editor.setSize (2000, 2100);
    EXPECT_EQ (processor.uiScale.load(), 1.8f);
}

TEST_F (WindowSizerTest, HeightIsFittedEightTicksAfterAResizeUnlessWithinTwoPixels)
{
    SizedEditor editor (processor);

    // round(1000 / 750 * 811) = 1081; 1079 is within 2 pixels.
    editor.setSize (1000, 1079);
    editor.ticks (8);
    EXPECT_EQ (editor.getHeight(), 1079);

    // 1078 is three pixels short of 1081, so the height is corrected when the 8-tick fit countdown
    // runs out; after 7 ticks it has not been corrected yet.
    editor.setSize (1000, 1078);
    editor.ticks (7);
    EXPECT_EQ (editor.getHeight(), 1078);
    editor.ticks (1);
    EXPECT_EQ (editor.getHeight(), 1081);
}

TEST_F (WindowSizerTest, TheTimerFitsAtMostSixTimes)
{
    SizedEditor editor (processor);

    // A fit resizes the window, which arms the next fit; that one finds the height right and counts too.
    editor.setSize (750, 700);
    // The fit at tick 8 sets the height to 811, which re-arms the countdown. The second fit at
    // tick 16 finds nothing to change but still counts, giving two.
    editor.ticks (16);
    EXPECT_EQ (editor.getHeight(), 811);
    EXPECT_EQ (editor.sizer.getFitCount(), 2);

    // Each pass's resize re-arms the countdown before the earlier re-arm can fire, so each pass
    // adds exactly one fit: 2 + 4 = 6.
    for (int i = 0; i < 4; ++i)
    {
        editor.setSize (750, 700);
        editor.ticks (8);
        EXPECT_EQ (editor.getHeight(), 811) << i;
    }
    EXPECT_EQ (editor.sizer.getFitCount(), 6);

    editor.setSize (750, 700);
    // With the count at six the timer no longer fits the height, so 700 stays however long the
    // timer runs.
    editor.ticks (20);
    EXPECT_EQ (editor.getHeight(), 700);
    EXPECT_EQ (editor.sizer.getFitCount(), 6);

    // "fit" events are not counted and still fit at once.
    editor.sizer.handleFitEvent (juce::JSON::parse ("{\"h\": 811}"));
    EXPECT_EQ (editor.getHeight(), 811);
}

TEST_F (WindowSizerTest, FitEventClampsAndTruncatesTheHeight)
{
    struct Case
    {
        juce::var payload;
        int baseHeight;
    };

    // JSON text cannot carry NaN, so this payload is built by hand.
    auto* nanObject = new juce::DynamicObject();
    nanObject->setProperty ("h", std::numeric_limits<double>::quiet_NaN());

    // Heights are held to 400..2000 and truncated rather than rounded (811.9 -> 811), and a
    // numeric string is accepted. A missing, null, NaN or non-object value falls to the 400 floor,
    // as does -1e20, while 1e20 hits 2000. At scale 1 the width stays 750.
    const Case cases[] = {
        {juce::JSON::parse ("{\"h\": 100}"), 400},
        {juce::JSON::parse ("{\"h\": 5000}"), 2000},
        {juce::JSON::parse ("{\"h\": 811.9}"), 811},
        {juce::JSON::parse ("{\"h\": 900}"), 900},
        {juce::JSON::parse ("{}"), 400},
        {juce::var ("h"), 400},
        {juce::var(), 400},
        {juce::JSON::parse ("{\"h\": \"1000\"}"), 1000},
        {juce::JSON::parse ("{\"h\": 1e20}"), 2000},
        {juce::JSON::parse ("{\"h\": -1e20}"), 400},
        {juce::JSON::parse ("{\"h\": null}"), 400},
        {juce::var (nanObject), 400},
    };

    for (const auto& c : cases)
    {
        TamblaAudioProcessor p;
        p.uiScale = 1.0f;
        SizedEditor editor (p);
        editor.sizer.handleFitEvent (c.payload);
        EXPECT_EQ (editor.sizer.getBaseHeight(), c.baseHeight) << juce::JSON::toString (c.payload, true);
        EXPECT_EQ (editor.getHeight(), c.baseHeight) << juce::JSON::toString (c.payload, true);
        EXPECT_EQ (editor.getWidth(), 750);
    }
}

TEST_F (WindowSizerTest, ResizeEventSetsTheSizeFromAScale)
{
    struct Case
    {
        const char* json;
        int width, height;
    };

    // The scale s is clamped like any other. 5 and 1e400 become 1.8 (1350 x 1460), a missing or
    // negative s becomes 0.6 (450 x 487), and the string "1.2" is read as 1.2, giving 900 x 973.2
    // -> 973.
    const Case cases[] = {
        {"{\"s\": 5}", 1350, 1460},     {"{\"s\": 1}", 750, 811},  {"{}", 450, 487},
        {"{\"s\": \"1.2\"}", 900, 973}, {"{\"s\": -2}", 450, 487}, {"{\"s\": 1e400}", 1350, 1460},
    };

    for (const auto& c : cases)
    {
        SizedEditor editor (processor);
        editor.sizer.handleResizeEvent (juce::JSON::parse (c.json));
        EXPECT_EQ (editor.getWidth(), c.width) << c.json;
        EXPECT_EQ (editor.getHeight(), c.height) << c.json;
        // The stored scale is recomputed from the resulting width, so it must agree with what the
        // resize produced.
        EXPECT_EQ (processor.uiScale.load(), clampWindowScale ((float) c.width / 750.0f)) << c.json;
    }
}

TEST_F (WindowSizerTest, ClosingSavesOnlyWhenASaveIsPending)
{
    {
        SizedEditor editor (processor);
        // With no resize yet nothing is pending, so closing writes no file.
        editor.sizer.saveIfPending();
        EXPECT_FALSE (settingsFile().exists());

        editor.setSize (900, 973);
        editor.ticks (5);
        // Five ticks into the 15-tick countdown a save is pending, and saveIfPending writes it at
        // once: 900 / 750 = 1.2.
        editor.sizer.saveIfPending();
        EXPECT_EQ (settingsFile().loadFileAsString(), makeWindowSettingsText (1.2f));
    }

    settingsFile().deleteFile();
    {
        SizedEditor editor (processor);
        editor.setSize (900, 973);
        editor.ticks (20);
        // By tick 20 the timer has already saved and cleared its countdown. So once the file is
        // deleted nothing is pending, and closing does not rewrite it.
        settingsFile().deleteFile();
        editor.sizer.saveIfPending();
        EXPECT_FALSE (settingsFile().exists());
    }
}
