/*
 * Checks the processor's parameter layout as a host sees it: order, ids, version hint and names
 * against parameterTable, the skewed ranges that put a chosen value at the middle of the
 * normalised range, selected normalised-to-plain conversions, the defaults of a new instance, unit
 * labels, choice lists and getParamValue. Each test builds its own processor and reaches it only
 * through the parameter tree or the engine's free functions.
 */
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

using enginetest::setParam;

TEST (ParameterSet, HostSeesTheTwentyParametersInTableOrder)
{
    TamblaAudioProcessor p;
    const auto& params = p.getParameters();
    // The host's count must equal numParameters before expected[] is indexed by it, or the loop
    // would read past the twenty ids.
    ASSERT_EQ (params.size(), numParameters);
    const char* expected[] = {"time",    "fb",    "hp",      "lp",     "res",  "drive",    "wob",
                              "mix",     "width", "pan",     "crazy",  "duck", "pingpong", "sat",
                              "satType", "agc",   "dryKill", "bypass", "sync", "div"};
    for (int i = 0; i < numParameters; ++i)
    {
        // Only parameters with an id can be matched, so any other kind stops the test here.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, expected[i]) << i;
        // Every parameter carries version hint 1.
        EXPECT_EQ (withId->getVersionHint(), 1) << i;
        EXPECT_EQ (params[i]->getName (100), parameterTable[(size_t) i].name) << i;
    }
}

TEST (ParameterSet, SkewsPutTheCentreAtTheMiddle)
{
    struct Case
    {
        float min, max, centre, skew;
    };
    for (const auto& c : {Case{20.0f, 2000.0f, 250.0f, 0.32197878f}, Case{20.0f, 2000.0f, 200.0f, 0.28906482f},
                          Case{400.0f, 18000.0f, 2700.0f, 0.34061456f}})
    {
        // The skew is whatever makes normalised 0.5 land on the centre: for 20 to 2000 with centre
        // 250 it is 0.32197878, and the last check converts 0.5 back to within a relative 1e-5 of
        // 250.
        const auto range = makeSkewedRange (c.min, c.max, c.centre);
        EXPECT_FLOAT_EQ (range.skew, c.skew);
        EXPECT_FLOAT_EQ (range.start, c.min);
        EXPECT_FLOAT_EQ (range.end, c.max);
        // An asymmetric skew bends the whole range one way instead of mirroring about its middle.
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), c.centre, c.centre * 1e-5f);
    }
}

TEST (ParameterSet, NormalisedPositionsReadTheStatedValues)
{
    TamblaAudioProcessor p;
    struct Case
    {
        const char* id;
        float normalised, plain, tolerance;
    };
    // The ends of time map exactly to 20 and 2000 ms, the middles of the skewed ranges land on
    // their centres within a tolerance, fb reaches 1.1 at its top, and pan's middle is exactly
    // zero.
    for (const auto& c :
         {Case{"time", 0.5f, 250.0f, 0.01f}, Case{"time", 0.0f, 20.0f, 0.0f}, Case{"time", 1.0f, 2000.0f, 0.0f},
          Case{"hp", 0.5f, 200.0f, 0.01f}, Case{"lp", 0.5f, 2700.0f, 0.1f}, Case{"fb", 1.0f, 1.1f, 0.0f},
          Case{"res", 0.3f, 0.0f, 1e-6f}, Case{"pan", 0.5f, 0.0f, 0.0f}})
    {
        auto* param = p.apvts.getParameter (c.id);
        EXPECT_NEAR (param->convertFrom0to1 (c.normalised), c.plain, c.tolerance) << c.id << " " << c.normalised;
    }
}

TEST (ParameterSet, NewInstanceHoldsTheDefaults)
{
    TamblaAudioProcessor p;
    struct Case
    {
        const char* id;
        float value;
    };
    for (const auto& c : {Case{"time", 250.0f},   Case{"fb", 0.13f},    Case{"hp", 120.0f},    Case{"lp", 6000.0f},
                          Case{"res", 0.0f},      Case{"drive", 0.0f},  Case{"wob", 0.2f},     Case{"mix", 0.4f},
                          Case{"width", 1.0f},    Case{"pan", 0.0f},    Case{"crazy", 0.0f},   Case{"duck", 0.0f},
                          Case{"pingpong", 1.0f}, Case{"sat", 1.0f},    Case{"satType", 0.0f}, Case{"agc", 1.0f},
                          Case{"dryKill", 0.0f},  Case{"bypass", 0.0f}, Case{"sync", 1.0f},    Case{"div", 2.0f}})
    {
        // The tolerance is relative to the expected value, so every zero default must match
        // exactly.
        EXPECT_NEAR (getParamValue (p.apvts, c.id), c.value, c.value * 1e-5f) << c.id;
    }
}

TEST (ParameterSet, OnlyFourParametersCarryALabel)
{
    TamblaAudioProcessor p;
    for (auto* param : p.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->paramID;
        // time reads in ms, the two filters in Hz, res in dB, and every other parameter has an
        // empty label.
        const juce::String expected = id == "time" ? "ms" : (id == "hp" || id == "lp") ? "Hz" : id == "res" ? "dB" : "";
        EXPECT_EQ (param->getLabel(), expected) << id;
    }
}

TEST (ParameterSet, ChoiceListsAreStableAndOrdered)
{
    EXPECT_EQ (makeSaturationTypeChoices(), juce::StringArray ({"Tape", "Tube", "Fuzz"}));
    EXPECT_EQ (makeDivisionChoices(),
               juce::StringArray ({"1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2"}));
    // Each call yields an equal list, so a stored choice index maps to the same text every time.
    EXPECT_EQ (makeDivisionChoices(), makeDivisionChoices());

    TamblaAudioProcessor p;
    auto* div = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("div"));
    ASSERT_NE (div, nullptr);
    EXPECT_EQ (div->choices, makeDivisionChoices());
    // div's default index 2 names 1/8, and satType's default 0 names Tape.
    EXPECT_EQ (div->getCurrentChoiceName(), "1/8");
    auto* satType = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("satType"));
    ASSERT_NE (satType, nullptr);
    EXPECT_EQ (satType->getCurrentChoiceName(), "Tape");
}

TEST (ParameterSet, GetParamValueReadsThePlainValue)
{
    TamblaAudioProcessor p;
    setParam (p, "time", 1234.0f);
    setParam (p, "div", 6.0f);
    EXPECT_NEAR (getParamValue (p.apvts, "time"), 1234.0f, 0.05f);
    // A choice reads back as its exact index, while the continuous time is only near 1234 after
    // passing through the normalised value.
    EXPECT_EQ (getParamValue (p.apvts, "div"), 6.0f);
}
