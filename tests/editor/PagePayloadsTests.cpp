// The payloads the editor sends to the page: exact keys, order and kinds, built from plain values.
#include "TestHelpers.h"

#include "editor/PagePayloads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Starts from the table's default plain values; every other field keeps StateValues' own defaults.
StateValues defaultState()
{
    StateValues values;
    values.plainValues = tableDefaults();
    return values;
}

void setPlain (StateValues& values, const char* id, float plain)
{
    values.plainValues[(size_t) findParameterIndex (id)] = plain;
}
} // namespace

TEST (PagePayloads, MetersCarryTheSixPublishedValuesInOrder)
{
    MeterValues meters;
    meters.peakLeft = 0.4f;
    meters.peakRight = 0.25f;
    meters.gainReductionDb = -3.5f;
    meters.playing = true;
    meters.positionSeconds = 12.345678901234;
    meters.bpm = 97.3f;

    const auto payload = makeMetersPayload (meters);

    EXPECT_EQ (keysOf (payload), juce::StringArray ({"l", "r", "gr", "playing", "time", "bpm"}));
    // Single-precision values arrive widened, not re-rounded to the decimal text.
    EXPECT_TRUE (payload["l"].isDouble());
    // 0.4 has no exact binary form, so the float widened to double differs from the double literal
    // 0.4, and this pair shows which one arrived.
    EXPECT_EQ ((double) payload["l"], (double) 0.4f);
    EXPECT_NE ((double) payload["l"], 0.4);
    // 0.25 and -3.5 are exact in float, so plain double literals serve here.
    EXPECT_EQ ((double) payload["r"], 0.25);
    EXPECT_EQ ((double) payload["gr"], -3.5);
    EXPECT_TRUE (payload["playing"].isBool());
    EXPECT_TRUE ((bool) payload["playing"]);
    // "time" is the host position in double precision, not the delay time.
    EXPECT_EQ ((double) payload["time"], 12.345678901234);
    EXPECT_EQ ((double) payload["bpm"], (double) 97.3f);
}

TEST (PagePayloads, StateHasTheTwentyFiveKeysInWireOrder)
{
    auto values = defaultState();
    values.bpm = 128.0f;
    values.tint = 0.3f;
    values.negative = true;
    values.seq = 7;

    const auto payload = makeStatePayload (values);

    EXPECT_EQ (keysOf (payload),
               juce::StringArray ({"time", "fb",   "hp",    "lp",      "res",  "drive",   "wob", "mix",     "width",
                                   "pan",  "duck", "crazy", "mode",    "sat",  "satType", "agc", "dryKill", "bypass",
                                   "sync", "div",  "bpm",   "version", "tint", "neg",     "seq"}));

    // These expected values are the table defaults, as only bpm, tint, negative and seq were
    // changed.
    EXPECT_EQ ((double) payload["time"], 250.0);
    EXPECT_EQ ((double) payload["fb"], (double) 0.13f);
    EXPECT_EQ ((double) payload["mix"], (double) 0.4f);
    EXPECT_EQ (payload["mode"].toString(), "pp");
    EXPECT_TRUE (payload["sat"].isBool());
    EXPECT_TRUE ((bool) payload["sat"]);
    EXPECT_EQ (payload["satType"].toString(), "tape");
    EXPECT_TRUE ((bool) payload["agc"]);
    EXPECT_FALSE ((bool) payload["dryKill"]);
    EXPECT_FALSE ((bool) payload["bypass"]);
    EXPECT_TRUE ((bool) payload["sync"]);
    EXPECT_EQ (payload["div"].toString(), "1/8");
    EXPECT_EQ ((double) payload["bpm"], 128.0);
    EXPECT_EQ (payload["version"].toString(), "1.1.4");
    EXPECT_EQ ((double) payload["tint"], (double) 0.3f);
    EXPECT_TRUE ((bool) payload["neg"]);
    // A whole number, so the page's JSON gives it back as it came.
    EXPECT_TRUE (payload["seq"].isInt64());
    EXPECT_EQ ((juce::int64) payload["seq"], 7);

    // bpm is set from a float, yet it must arrive as a double like the plain values.
    for (const auto* key :
         {"time", "fb", "hp", "lp", "res", "drive", "wob", "mix", "width", "pan", "duck", "crazy", "bpm", "tint"})
        EXPECT_TRUE (payload[key].isDouble()) << key;
}

TEST (PagePayloads, StateKeepsDuckAndCrazyApartInTheirOwnSlots)
{
    auto values = defaultState();
    // Distinct values, so a swapped or shared slot shows at once.
    setPlain (values, "duck", 0.25f);
    setPlain (values, "crazy", 0.75f);

    const auto payload = makeStatePayload (values);
    EXPECT_EQ ((double) payload["duck"], 0.25);
    EXPECT_EQ ((double) payload["crazy"], 0.75);
}

TEST (PagePayloads, StateNamesSwitchesAndChoicesFromPlainValues)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* key;
        juce::var expected;
    };

    const Case cases[] = {
        {"pingpong", 0.0f, "mode", "normal"},
        {"pingpong", 0.5f, "mode", "normal"},
        {"pingpong", 0.51f, "mode", "pp"},
        {"sat", 0.5f, "sat", false},
        {"sat", 1.0f, "sat", true},
        {"satType", 1.0f, "satType", "tube"},
        {"satType", 2.0f, "satType", "fuzz"},
        {"satType", 1.9f, "satType", "tube"},
        {"satType", 3.0f, "satType", ""},
        {"satType", -1.0f, "satType", ""},
        {"div", 0.0f, "div", "1/16"},
        {"div", 1.0f, "div", "1/8T"},
        {"div", 5.0f, "div", "1/4"},
        {"div", 7.0f, "div", "1/2"},
        {"div", 8.0f, "div", ""},
        {"dryKill", 1.0f, "dryKill", true},
        {"bypass", 1.0f, "bypass", true},
        {"sync", 0.0f, "sync", false},
        {"agc", 0.0f, "agc", false},
    };

    for (const auto& c : cases)
    {
        auto values = defaultState();
        setPlain (values, c.id, c.plain);
        const auto payload = makeStatePayload (values);
        EXPECT_TRUE (payload[c.key] == c.expected) << c.id << " " << c.plain << " gave " << payload[c.key].toString();
        // Equality of vars alone could let a bool match another kind, so the kind is compared as
        // well.
        EXPECT_EQ (payload[c.key].isBool(), c.expected.isBool()) << c.key;
    }

    auto values = defaultState();
    setPlain (values, "satType", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (makeStatePayload (values)["satType"].toString(), "");
}

TEST (PagePayloads, StateJsonKeepsTheKeyOrder)
{
    auto values = defaultState();
    // 4294967297 is 2^32 + 1, which a 32-bit integer cannot hold.
    values.seq = 4294967297; // beyond 32 bits
    const auto json = juce::JSON::toString (makeStatePayload (values), true);
    // Written on one line, the JSON separates with ", "; time is a double, so it appears as 250.0,
    // not 250.
    EXPECT_TRUE (json.startsWith ("{\"time\": 250.0, \"fb\": ")) << json;
    EXPECT_LT (json.indexOf ("\"duck\""), json.indexOf ("\"crazy\""));
    EXPECT_TRUE (json.endsWith ("\"version\": \"1.1.4\", \"tint\": 0.0, \"neg\": false, \"seq\": 4294967297}")) << json;
}

TEST (PagePayloads, UpdateAndPresetLoadedPayloads)
{
    const auto update = makeUpdatePayload ("1.2.0", "https://example.test/dl", "Faster");
    EXPECT_EQ (keysOf (update), juce::StringArray ({"name", "version", "url", "notes"}));
    EXPECT_EQ (update["name"].toString(), "Tambla Vovuz");
    EXPECT_EQ (update["version"].toString(), "1.2.0");
    EXPECT_EQ (update["url"].toString(), "https://example.test/dl");
    EXPECT_EQ (update["notes"].toString(), "Faster");

    const auto data = fromJson ("{\"time\": 250, \"fb\": 0.13}");
    const auto loaded = makePresetLoadedPayload ("Warm", data);
    EXPECT_EQ (keysOf (loaded), juce::StringArray ({"name", "data"}));
    EXPECT_EQ (loaded["name"].toString(), "Warm");
    // The preset data goes in as the same object, compared here by pointer, not as an equal copy.
    EXPECT_EQ (loaded["data"].getDynamicObject(), data.getDynamicObject());
}

TEST (PagePayloads, PageKeysMapModeToPingPongOnly)
{
    EXPECT_EQ (parameterForPageKey ("mode"), "pingpong");
    // Matching is case-sensitive: "Mode" is not the page key and passes through unchanged.
    EXPECT_EQ (parameterForPageKey ("Mode"), "Mode");
    EXPECT_EQ (parameterForPageKey ("time"), "time");
    EXPECT_EQ (pageKeyForParameter ("pingpong"), "mode");
    EXPECT_EQ (pageKeyForParameter ("sync"), "sync");
}

TEST (PagePayloads, SnapshotEquality)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    EXPECT_TRUE (snapshotsEqual ({}, {}));
    EXPECT_TRUE (snapshotsEqual ({0.5f, 120.0f}, {0.5f, 120.0f}));
    // Values compare as numbers: 0 and -0 are equal, NaN never equals itself, a one-step float
    // difference counts, and lists of different lengths are unequal.
    EXPECT_TRUE (snapshotsEqual ({0.0f}, {-0.0f}));
    EXPECT_FALSE (snapshotsEqual ({}, {0.5f}));
    EXPECT_FALSE (snapshotsEqual ({0.5f}, {0.5f, 120.0f}));
    EXPECT_FALSE (snapshotsEqual ({0.5f}, {std::nextafter (0.5f, 1.0f)}));
    EXPECT_FALSE (snapshotsEqual ({nan}, {nan}));
}
