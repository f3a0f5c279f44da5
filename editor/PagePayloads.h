#pragma once

#include "engine/Parameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** Builders of the payloads the editor sends to the page. They take plain values only, so the exact
    keys, their order and their kinds can be checked without a processor or a window. */

/** The published values that "meters" carries, each read once from its atomic. */
struct MeterValues
{
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    float gainReductionDb = 0.0f;
    bool playing = false;
    double positionSeconds = 0.0;
    float bpm = 120.0f;
};

/** {l, r, gr, playing, time, bpm}: floats widened to double. */
juce::var makeMetersPayload (const MeterValues& values);

/** What "state" is built from: the plain value of every parameter in table order, the host tempo, the
    two interface values kept by the processor and the state's number. */
struct StateValues
{
    std::array<float, numParameters> plainValues{};
    float bpm = 120.0f;
    float tint = 0.0f;
    bool negative = false;
    juce::int64 seq = 0;
};

/** The 25 keys of "state" in wire order: the twelve numbers ("duck" before "crazy"), "mode", the
    switches, "satType" in lower case, "div", then "bpm", "version", "tint", "neg" and "seq" (an integer
    the page sends back with its "params"). */
juce::var makeStatePayload (const StateValues& values);

/** {name, version, url, notes} for the update banner. */
juce::var makeUpdatePayload (const juce::String& version, const juce::String& url, const juce::String& notes);

/** {name, data} for "presetLoaded". */
juce::var makePresetLoadedPayload (const juce::String& name, const juce::var& data);

/** The page's word for a parameter: "mode" for "pingpong", the id itself for the others. */
juce::String pageKeyForParameter (const juce::String& parameterId);

/** The parameter a page key names: "pingpong" for "mode", the key itself otherwise. */
juce::String parameterForPageKey (const juce::String& pageKey);

/** Two snapshots are equal when they have the same length and every pair of entries compares equal
    as floats (so NaN never equals anything, and 0 equals -0). */
bool snapshotsEqual (const std::vector<float>& a, const std::vector<float>& b);
