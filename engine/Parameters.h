#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** The kinds of parameter the effect exposes. */
enum class ParameterKind
{
    floating,
    boolean,
    choice
};

/** One row of the parameter table: everything a host, the editor and the tests know of a parameter.
    Float rows with a centre above their minimum use a skewed range that puts the centre at
    normalised 0.5; a centre of 0 means a linear range. */
struct ParameterSpec
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum;
    float maximum;
    float centre;
    float defaultValue; // plain value; for switches 0 or 1, for choices the index
    const char* label;
};

inline constexpr int numParameters = 20;

/** The 20 parameters in host order. This table is the single source of truth. */
inline constexpr std::array<ParameterSpec, numParameters> parameterTable{{
    {"time", "Time", ParameterKind::floating, 20.0f, 2000.0f, 250.0f, 250.0f, "ms"},
    {"fb", "Feedback", ParameterKind::floating, 0.0f, 1.1f, 0.0f, 0.13f, ""},
    {"hp", "Low Cut", ParameterKind::floating, 20.0f, 2000.0f, 200.0f, 120.0f, "Hz"},
    {"lp", "High Cut", ParameterKind::floating, 400.0f, 18000.0f, 2700.0f, 6000.0f, "Hz"},
    {"res", "Resonance", ParameterKind::floating, -6.0f, 14.0f, 0.0f, 0.0f, "dB"},
    {"drive", "Heat", ParameterKind::floating, 0.0f, 1.0f, 0.0f, 0.0f, ""},
    {"wob", "Wobble", ParameterKind::floating, 0.0f, 1.0f, 0.0f, 0.2f, ""},
    {"mix", "Mix", ParameterKind::floating, 0.0f, 1.0f, 0.0f, 0.4f, ""},
    {"width", "Width", ParameterKind::floating, 0.0f, 1.0f, 0.0f, 1.0f, ""},
    {"pan", "Pan", ParameterKind::floating, -1.0f, 1.0f, 0.0f, 0.0f, ""},
    {"crazy", "Go Crazy", ParameterKind::floating, 0.0f, 1.0f, 0.0f, 0.0f, ""},
    {"duck", "Ducking", ParameterKind::floating, 0.0f, 1.0f, 0.0f, 0.0f, ""},
    {"pingpong", "Ping-Pong", ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 1.0f, ""},
    {"sat", "Saturation On", ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 1.0f, ""},
    {"satType", "Saturation Type", ParameterKind::choice, 0.0f, 2.0f, 0.0f, 0.0f, ""},
    {"agc", "Auto Gain", ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 1.0f, ""},
    {"dryKill", "Kill Dry", ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 0.0f, ""},
    {"bypass", "Bypass", ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 0.0f, ""},
    {"sync", "Sync", ParameterKind::boolean, 0.0f, 1.0f, 0.0f, 1.0f, ""},
    {"div", "Division", ParameterKind::choice, 0.0f, 7.0f, 0.0f, 2.0f, ""},
}};

/** Index of a parameter id in the table, or -1. */
int findParameterIndex (const juce::String& id);

/** The saturation type names in choice order: "Tape", "Tube", "Fuzz". */
juce::StringArray makeSaturationTypeChoices();

/** The note division names in choice order, "1/16" to "1/2". */
juce::StringArray makeDivisionChoices();

/** A continuous range from min to max whose skew puts `centre` at normalised 0.5. */
juce::NormalisableRange<float> makeSkewedRange (float min, float max, float centre);

/** The framework's parameter id for `id`, with version hint 1. */
juce::ParameterID makeParameterId (const juce::String& id);

/** The 20 parameters in host order, built from parameterTable. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
