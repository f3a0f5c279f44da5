#pragma once

#include "editor/PagePayloads.h"
#include "engine/TamblaAudioProcessor.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

/** The editor's side of the page protocol that needs no window: it applies the page's "params",
    "touch", "ui" and "panic" events to the processor with host gestures, answers "ready", and on each
    timer tick sends "meters" when one of its values changed and "state" when the parameters or the
    tempo changed.

    Each "state" carries a number, "seq", that the page sends back with every "params" it composes from
    that state; a "state" and a "params" can cross on the way, and the number tells which values the page
    knew.

    Everything runs on the message thread. Events go out through the emit function, which the editor
    points at its web view (and which drops them while the web view is hidden). */
class ParameterBridge
{
public:
    using EmitFunction = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    ParameterBridge (TamblaAudioProcessor& processor, EmitFunction emit);

    /** "ready": ends every gesture the page left open, marks the page ready, forgets the snapshot and
        the meters so the next tick sends both, sends the preset list and then any pending update. */
    void handleReady();

    /** "params": applies the keys of an object payload in their own order, each only where it differs
        from what the page knew: the state its "seq" names, with what the page itself sent since; the last
        state sent when "seq" names none still kept. Those values then count as known to the page.
        Anything but an object is ignored whole. */
    void handleParamsEvent (const juce::var& payload);

    /** "touch" {key, on}: opens or closes the page's gesture on one parameter. */
    void handleTouchEvent (const juce::var& payload);

    /** "ui" {tint?, neg?}: stores whichever of the two is present in the processor. */
    void handleUiEvent (const juce::var& payload);

    /** "panic": asks the audio thread to empty the delay lines. */
    void handlePanicEvent();

    /** The page work of one timer tick: nothing before "ready" or while the page cannot be seen; then
        "meters" when a value differs from the last record sent, and "state" when the snapshot differs
        from the last one. */
    void timerTick();

    /** Whether anybody can see the page. While nobody can, the ticks send nothing: what changed in the
        meantime goes out with the first tick after the page is seen again. */
    void setPageShown (bool shown) noexcept { pageShown = shown; }

    /** Builds "state" from the current values under the next number, keeps `snapshot` as what that state
        tells the page, and emits it. */
    void sendState (const std::vector<float>& snapshot);

    /** Emits "presetList" with every readable preset file. */
    void sendPresetList();

    /** Keeps the update for the page and emits "update" at once when the page is ready. */
    void setUpdateInfo (const juce::String& version, const juce::String& url, const juce::String& notes);

    /** The 20 normalised parameter values in host order, then the host tempo, the page tint and the
        negative flag (1 or 0): a "state" is due whenever this differs from what the page knows. */
    std::vector<float> takeParameterSnapshot() const;

    /** Sets one parameter from a plain value: snapped into range and normalised; nothing when it is
        within 1e-6 of the current value; inside the page's open gesture, or as a gesture of its own. */
    void setParameterFromUi (const juce::String& paramId, float plainValue);

    /** Opens (on) or closes (off) the page's gesture on a parameter; "mode" means "pingpong". */
    void setTouched (const juce::String& key, bool on);

    /** Ends every open gesture, in the order they were opened, and forgets them. */
    void endAllTouches();

    bool isPageReady() const noexcept { return pageReady; }
    const juce::StringArray& getTouchedParams() const noexcept { return touchedParams; }
    const std::vector<float>& getLastSnapshot() const noexcept { return lastSnapshot; }

    /** How many of the latest states keep their snapshot for the "params" composed from them: at most
        one state goes out per tick, so this covers about half a second. */
    static constexpr size_t rememberedStates = 16;
    const juce::var& getPendingUpdate() const noexcept { return pendingUpdate; }

private:
    /** What one "state" told the page, with the values the page itself sent on top of it since. */
    struct SentState
    {
        juce::int64 seq = 0; // 0: nothing kept here
        std::vector<float> known;
    };

    /** The kept state a "params" names with its "seq"; none when the number is missing, not an integer,
        too old or from before the last "ready". */
    SentState* findSentState (const juce::var& seq);

    void applyPageValue (const juce::String& key, const juce::var& value, SentState* composedFrom);

    /** setParameterFromUi for a value the user changed on the page, i.e. one that differs from what
        the page knew when it composed the "params"; nothing for a value the page merely still holds. */
    void applyChangeFromPage (const juce::String& paramId, float plainValue, SentState* composedFrom);

    TamblaAudioProcessor& processor;
    EmitFunction emit;

    juce::StringArray touchedParams; // ids with a gesture opened by "touch"; never repeated
    bool pageReady = false;
    bool pageShown = true;
    juce::var pendingUpdate;                            // void: no update for the page
    std::vector<float> lastSnapshot;                    // what the page knows once it has applied the last "state"
    juce::int64 lastSeq = 0;                            // the number of the last "state"; never restarts
    std::array<SentState, rememberedStates> sentStates; // the latest states, at their number modulo the size
    std::optional<MeterValues> lastMeters;              // the last "meters" record sent; none after "ready"

    JUCE_DECLARE_NON_COPYABLE (ParameterBridge)
};
