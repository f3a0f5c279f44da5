/*
 * Builds the juce::var objects the editor emits to the page, each a new DynamicObject filled in
 * wire order. The state builder reads each parameter's plain value by id through its table index,
 * sends the twelve numbers in the fixed order, then "pingpong" as "mode", the saturation and
 * division choices by name, and the trailing tempo and interface values. Beside them sit the key
 * mapping between page and parameters and the snapshot comparison that the bridge uses.
 */
#include "editor/PagePayloads.h"

#include "targets/Identity.h"

namespace
{
/** The numeric keys in the order the page protocol fixes; it swaps "crazy" and "duck" against the
    table, so it is listed here rather than derived. */
constexpr std::array<const char*, 12> stateNumberKeys{"time", "fb",  "hp",    "lp",  "res",  "drive",
                                                      "wob",  "mix", "width", "pan", "duck", "crazy"};

/** The switches after "satType", in wire order. */
constexpr std::array<const char*, 4> stateSwitchKeys{"agc", "dryKill", "bypass", "sync"};

// An unknown id asserts in debug builds and reads as 0 instead of indexing outside plainValues.
float plainValueOf (const StateValues& values, const char* id)
{
    const auto index = findParameterIndex (id);
    jassert (index >= 0);
    return index >= 0 ? values.plainValues[(size_t) index] : 0.0f;
}

// A switch counts as on only above the midpoint: 1 is on, 0 is off.
bool isOn (float plainValue) { return plainValue > 0.5f; }

juce::String choiceName (const juce::StringArray& choices, float plainValue)
{
    // Truncated toward zero; anything outside the list gives the empty text.
    if (!(plainValue > -1.0f && plainValue < (float) choices.size()))
        return {};
    // For example, 1.7 gives entry 1, and -0.5 passes the check and truncates to entry 0.
    return choices[(int) plainValue];
}
} // namespace

juce::var makeMetersPayload (const MeterValues& values)
{
    // The returned var holds a reference to the object, so this raw new is not leaked.
    auto* object = new juce::DynamicObject();
    object->setProperty ("l", (double) values.peakLeft);
    object->setProperty ("r", (double) values.peakRight);
    object->setProperty ("gr", (double) values.gainReductionDb);
    object->setProperty ("playing", values.playing);
    object->setProperty ("time", values.positionSeconds);
    object->setProperty ("bpm", (double) values.bpm);
    return juce::var (object);
}

juce::var makeStatePayload (const StateValues& values)
{
    auto* object = new juce::DynamicObject();

    for (const auto* key : stateNumberKeys)
        object->setProperty (key, (double) plainValueOf (values, key));

    // The page names the switch "mode", so 1 goes out as "pp" and 0 as "normal".
    object->setProperty ("mode", isOn (plainValueOf (values, "pingpong")) ? "pp" : "normal");
    object->setProperty ("sat", isOn (plainValueOf (values, "sat")));
    // An out-of-range value gives the empty name.
    object->setProperty ("satType",
                         choiceName (makeSaturationTypeChoices(), plainValueOf (values, "satType")).toLowerCase());

    for (const auto* key : stateSwitchKeys)
        object->setProperty (key, isOn (plainValueOf (values, key)));

    object->setProperty ("div", choiceName (makeDivisionChoices(), plainValueOf (values, "div")));
    object->setProperty ("bpm", (double) values.bpm);
    object->setProperty ("version", programVersion);
    object->setProperty ("tint", (double) values.tint);
    object->setProperty ("neg", values.negative);
    object->setProperty ("seq", values.seq);
    return juce::var (object);
}

juce::var makeUpdatePayload (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", productName);
    object->setProperty ("version", version);
    object->setProperty ("url", url);
    object->setProperty ("notes", notes);
    return juce::var (object);
}

juce::var makePresetLoadedPayload (const juce::String& name, const juce::var& data)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    object->setProperty ("data", data);
    return juce::var (object);
}

juce::String pageKeyForParameter (const juce::String& parameterId)
{
    // Inverse of parameterForPageKey; every other id passes through unchanged.
    return parameterId == "pingpong" ? juce::String ("mode") : parameterId;
}

juce::String parameterForPageKey (const juce::String& pageKey)
{
    return pageKey == "mode" ? juce::String ("pingpong") : pageKey;
}

bool snapshotsEqual (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;

    // Returns false at the first pair that differs; two empty snapshots are equal.
    for (size_t i = 0; i < a.size(); ++i)
        if (!juce::exactlyEqual (a[i], b[i]))
            return false;

    return true;
}
