#include "editor/ParameterBridge.h"

#include "editor/PagePayloads.h"
#include "editor/PresetFiles.h"
#include "editor/VarConversions.h"

#include <cmath>

namespace
{
// Exact comparison on purpose: any change at all goes out, and a value that is not a number never
// equals itself, so it goes out every tick.
bool sameMeterValues (const MeterValues& a, const MeterValues& b)
{
    using juce::exactlyEqual;
    return exactlyEqual (a.peakLeft, b.peakLeft) && exactlyEqual (a.peakRight, b.peakRight) &&
           exactlyEqual (a.gainReductionDb, b.gainReductionDb) && a.playing == b.playing &&
           exactlyEqual (a.positionSeconds, b.positionSeconds) && exactlyEqual (a.bpm, b.bpm);
}

// The snapshot: the parameters' normalised values in host order, then these three.
constexpr size_t tempoEntry = (size_t) numParameters;
constexpr size_t tintEntry = tempoEntry + 1;
constexpr size_t negativeEntry = tempoEntry + 2;
constexpr size_t snapshotSize = negativeEntry + 1;

/** Beyond the tolerance below which a page value counts as unchanged; false for NaN. */
bool differsBeyondTolerance (float a, float b) { return std::abs (a - b) > 1.0e-6f; }
} // namespace

ParameterBridge::ParameterBridge (TamblaAudioProcessor& processorIn, EmitFunction emitIn) :
    processor (processorIn), emit (std::move (emitIn))
{
    for (auto& sent : sentStates)
        sent.known.reserve (snapshotSize);
}

void ParameterBridge::handleReady()
{
    // A reloaded page never sends the "touch" off of a gesture its old self opened.
    endAllTouches();
    pageReady = true;
    lastSnapshot.clear();

    // The new page knows none of them. The numbers go on growing, so none can be named again.
    for (auto& sent : sentStates)
        sent.seq = 0;

    lastMeters.reset();
    sendPresetList();

    if (!pendingUpdate.isVoid())
        emit ("update", pendingUpdate);
}

void ParameterBridge::handleParamsEvent (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();

    if (object == nullptr)
        return;

    auto* composedFrom = findSentState (object->getProperty ("seq"));

    // Applied in the page's key order, so "sync" is set before "div".
    for (const auto& property : object->getProperties())
        applyPageValue (property.name.toString(), property.value, composedFrom);
}

ParameterBridge::SentState* ParameterBridge::findSentState (const juce::var& seq)
{
    if (!seq.isInt() && !seq.isInt64())
        return nullptr;

    const auto number = (juce::int64) seq;

    if (number <= 0)
        return nullptr;

    auto& sent = sentStates[(size_t) (number % (juce::int64) rememberedStates)];
    return sent.seq == number ? &sent : nullptr;
}

void ParameterBridge::applyChangeFromPage (const juce::String& paramId, float plainValue, SentState* composedFrom)
{
    auto* parameter = processor.apvts.getParameter (paramId);

    if (parameter == nullptr || std::isnan (plainValue))
        return;

    // A "state" sent after the one the page composed this from may still be on its way to the page:
    // what the page knew is that older state, not the last one.
    auto& known = composedFrom != nullptr ? composedFrom->known : lastSnapshot;
    const auto entry = (size_t) parameter->getParameterIndex();
    const auto pageKnowsValue = entry < known.size();

    // Every "params" carries all values. One that still equals what the page knew is not the user's:
    // applying it would undo a host change the page has not seen yet, which reaches the page with a
    // "state" of its own.
    if (pageKnowsValue)
    {
        const auto& range = parameter->getNormalisableRange();
        const auto normalised = range.convertTo0to1 (range.snapToLegalValue (plainValue));

        if (!differsBeyondTolerance (known[entry], normalised))
            return;
    }

    setParameterFromUi (paramId, plainValue);

    if (!pageKnowsValue)
        return;

    // The page holds its own value from now on, so the same value in its next "params" is not news.
    const auto value = parameter->getValue();
    known[entry] = value;

    // Nor is it news for the page as a "state". But the states sent after the one the page composed
    // from do not carry it, and the page has yet to apply them: the snapshot keeps the old value there,
    // so a new "state" follows them.
    if (composedFrom != nullptr && composedFrom->seq == lastSeq && entry < lastSnapshot.size())
        lastSnapshot[entry] = value;
}

void ParameterBridge::applyPageValue (const juce::String& key, const juce::var& value, SentState* composedFrom)
{
    if (key == "mode")
    {
        applyChangeFromPage ("pingpong", value.toString() == "pp" ? 1.0f : 0.0f, composedFrom);
        return;
    }

    if (key == "satType")
    {
        const auto index = makeSaturationTypeChoices().indexOf (value.toString(), true);
        applyChangeFromPage ("satType", (float) juce::jmax (0, index), composedFrom);
        return;
    }

    if (key == "div")
    {
        const auto index = makeDivisionChoices().indexOf (value.toString(), false);
        if (index >= 0)
            applyChangeFromPage ("div", (float) index, composedFrom);
        return;
    }

    const auto tableIndex = findParameterIndex (key);

    // "pingpong" is only reachable through the page's word "mode".
    if (tableIndex < 0 || key == "pingpong")
        return;

    switch (parameterTable[(size_t) tableIndex].kind)
    {
        case ParameterKind::boolean:
            applyChangeFromPage (key, (bool) value ? 1.0f : 0.0f, composedFrom);
            break;
        case ParameterKind::floating:
            applyChangeFromPage (key, toFloatSaturated ((double) value), composedFrom);
            break;
        case ParameterKind::choice:
            break; // both choices are handled by name above
    }
}

void ParameterBridge::handleTouchEvent (const juce::var& payload)
{
    const auto on = (bool) payload["on"];
    const auto key = payload["key"].toString();
    setTouched (key, on);
}

void ParameterBridge::handleUiEvent (const juce::var& payload)
{
    auto* object = payload.getDynamicObject();

    if (object == nullptr)
        return;

    if (object->hasProperty ("tint"))
        processor.uiTint.store (toFloatSaturated ((double) object->getProperty ("tint")));

    if (object->hasProperty ("neg"))
        processor.uiNeg.store ((bool) object->getProperty ("neg"));

    // The page sent these itself: no "state" for them.
    if (lastSnapshot.size() > negativeEntry)
    {
        lastSnapshot[tintEntry] = processor.uiTint.load();
        lastSnapshot[negativeEntry] = processor.uiNeg.load() ? 1.0f : 0.0f;
    }
}

void ParameterBridge::handlePanicEvent() { processor.panicRequest.store (true); }

void ParameterBridge::timerTick()
{
    // A hidden page draws nothing, and "state" can wait for the page to be seen: the snapshot stays as
    // the page last knew it, so the first tick after that sends whatever changed.
    if (!pageReady || !pageShown)
        return;

    MeterValues meters;
    meters.peakLeft = processor.outPeakL.load();
    meters.peakRight = processor.outPeakR.load();
    meters.gainReductionDb = processor.agcReductionDb.load();
    meters.playing = processor.hostIsPlaying.load();
    meters.positionSeconds = processor.hostTimeInSeconds.load();
    meters.bpm = processor.hostBpm.load();

    // The page keeps the last record it got: one that did not change needs no new script call.
    if (!lastMeters.has_value() || !sameMeterValues (*lastMeters, meters))
    {
        emit ("meters", makeMetersPayload (meters));
        lastMeters = meters;
    }

    auto snapshot = takeParameterSnapshot();

    if (snapshotsEqual (snapshot, lastSnapshot))
        return;

    sendState (snapshot);
    // Replaced even when the web view was hidden and "state" went nowhere.
    lastSnapshot = std::move (snapshot);
}

void ParameterBridge::sendState (const std::vector<float>& snapshot)
{
    StateValues values;

    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto* raw = processor.apvts.getRawParameterValue (parameterTable[i].id);
        values.plainValues[i] = raw != nullptr ? raw->load() : 0.0f;
    }

    values.bpm = processor.hostBpm.load();
    values.tint = processor.uiTint.load();
    values.negative = processor.uiNeg.load();
    values.seq = ++lastSeq;

    auto& sent = sentStates[(size_t) (lastSeq % (juce::int64) rememberedStates)];
    sent.seq = lastSeq;
    sent.known.assign (snapshot.begin(), snapshot.end());

    emit ("state", makeStatePayload (values));
}

void ParameterBridge::sendPresetList() { emit ("presetList", makePresetListPayload()); }

void ParameterBridge::setUpdateInfo (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    pendingUpdate = makeUpdatePayload (version, url, notes);

    if (pageReady)
        emit ("update", pendingUpdate);
}

std::vector<float> ParameterBridge::takeParameterSnapshot() const
{
    std::vector<float> snapshot;
    const auto& parameters = processor.getParameters();
    snapshot.reserve ((size_t) parameters.size() + 3);

    for (auto* parameter : parameters)
        snapshot.push_back (parameter->getValue());

    jassert (snapshot.size() == tempoEntry);
    snapshot.push_back (processor.hostBpm.load());
    // A state restore that changes only the look must reach the page too.
    snapshot.push_back (processor.uiTint.load());
    snapshot.push_back (processor.uiNeg.load() ? 1.0f : 0.0f);
    return snapshot;
}

void ParameterBridge::setParameterFromUi (const juce::String& paramId, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (paramId);

    if (parameter == nullptr || std::isnan (plainValue))
        return;

    const auto& range = parameter->getNormalisableRange();
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (plainValue));

    // Also false for NaN, so a value that is not a number changes nothing.
    if (!differsBeyondTolerance (parameter->getValue(), normalised))
        return;

    if (touchedParams.contains (paramId))
    {
        parameter->setValueNotifyingHost (normalised);
        return;
    }

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void ParameterBridge::setTouched (const juce::String& key, bool on)
{
    const auto id = parameterForPageKey (key);
    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return;

    if (on)
    {
        if (touchedParams.contains (id))
            return;

        touchedParams.add (id);
        parameter->beginChangeGesture();
        // Unchanged, but inside the gesture it lets the host select the parameter on a click alone.
        parameter->setValueNotifyingHost (parameter->getValue());
        return;
    }

    if (!touchedParams.contains (id))
        return;

    touchedParams.removeString (id);
    parameter->endChangeGesture();
}

void ParameterBridge::endAllTouches()
{
    for (const auto& id : touchedParams)
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->endChangeGesture();

    touchedParams.clear();
}
