#pragma once

#include "engine/TamblaAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** The property names of an object payload, in their order. */
inline juce::StringArray keysOf (const juce::var& payload)
{
    juce::StringArray keys;
    if (auto* object = payload.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());
    return keys;
}

/** A payload from JSON text, as the framework hands page events to the editor. */
inline juce::var fromJson (const juce::String& text) { return juce::JSON::parse (text); }

/** The plain default of every parameter, in table order. */
inline std::array<float, numParameters> tableDefaults()
{
    std::array<float, numParameters> values{};
    for (size_t i = 0; i < parameterTable.size(); ++i)
        values[i] = parameterTable[i].defaultValue;
    return values;
}

/** What a host sees of the parameters: every gesture and value change, in order, as short texts
    ("begin time", "value time 0.5", "end time"). */
class HostRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostRecorder (TamblaAudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HostRecorder() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    std::vector<juce::String> events;

    /** Only the gesture events, without the values. */
    std::vector<juce::String> gestures() const
    {
        std::vector<juce::String> result;
        for (const auto& e : events)
            if (!e.startsWith ("value"))
                result.push_back (e);
        return result;
    }

private:
    juce::String idOf (int index) const { return parameterTable[(size_t) index].id; }

    void parameterValueChanged (int index, float value) override
    {
        events.push_back ("value " + idOf (index) + " " + juce::String (value, 6));
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ((starting ? "begin " : "end ") + idOf (index));
    }

    TamblaAudioProcessor& processor;
};

/** Events the bridge emitted, in order. */
struct EmittedEvents
{
    std::vector<std::pair<juce::String, juce::var>> list;

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& e : list)
            result.add (e.first);
        return result;
    }

    void clear() { list.clear(); }
};
