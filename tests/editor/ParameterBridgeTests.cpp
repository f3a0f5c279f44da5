// The page bridge against a real processor: page events in every shape the protocol allows (and the
// shapes it must survive), the host gestures they make, and what the timer sends back.
#include "TestHelpers.h"

#include "editor/PagePayloads.h"
#include "editor/ParameterBridge.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>

namespace
{
// Fixture with one processor and one bridge whose sink records events only while webViewVisible is
// true, so a test can make emitted events vanish as a hidden web view would. The processor and the
// record are declared before the bridge, so both exist when the bridge's initialiser captures
// them.
class BridgeTest : public ::testing::Test
{
protected:
    TamblaAudioProcessor processor;
    EmittedEvents emitted;
    bool webViewVisible = true;
    // The lambda reads webViewVisible at each emit, not at construction, so flipping the flag
    // mid-test takes effect on the next event.
    ParameterBridge bridge{processor, [this] (const juce::Identifier& id, const juce::var& payload)
                           {
                               if (webViewVisible)
                                   emitted.list.emplace_back (id.toString(), payload);
                           }};

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.apvts.getParameter (id); }
    // Reads the raw plain-range value (for example 250 for time at its default) rather than the 0
    // to 1 value the host sees.
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    /** Sets a parameter as host automation would. */
    void automate (const char* id, float plainValue)
    {
        auto& p = parameter (id);
        // Goes through setValueNotifyingHost with no begin or end around it, so an attached
        // HostRecorder logs a bare value event; tests clear that record when they only want the
        // bridge's own events.
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    /** Every value the page's full "params" carries, at the parameters' current values. */
    juce::var currentPageParams()
    {
        // Builds the 20 values in the forms the page uses: the twelve continuous ones as doubles,
        // the ping-pong switch as a mode string, the saturation choice as a lower-case name, the
        // on/off ones as bools and the division as its choice text.
        auto* object = new juce::DynamicObject();
        for (const auto* key :
             {"time", "fb", "hp", "lp", "res", "drive", "wob", "mix", "width", "pan", "duck", "crazy"})
            object->setProperty (key, (double) plain (key));
        // Ping-pong counts as on above 0.5 and travels as "pp", otherwise as "normal"; the key and
        // parameter names differ here.
        object->setProperty ("mode", plain ("pingpong") > 0.5f ? "pp" : "normal");
        object->setProperty ("sat", plain ("sat") > 0.5f);
        // The choice index is cast from the stored float and its name lower-cased, the form the
        // page uses, for example "fuzz" for index 2.
        object->setProperty ("satType", makeSaturationTypeChoices()[(int) plain ("satType")].toLowerCase());
        for (const auto* key : {"agc", "dryKill", "bypass", "sync"})
            object->setProperty (key, plain (key) > 0.5f);
        // Division text goes out exactly as the choice list spells it, for example "1/4" for index
        // 5.
        object->setProperty ("div", makeDivisionChoices()[(int) plain ("div")]);
        return juce::var (object);
    }

    /** "ready" and the first tick, after which the page knows everything; the record starts empty. */
    void bringPageUp()
    {
        // "ready" sends the preset list and the first tick sends meters and a full state; clearing
        // afterwards leaves the record holding only what the test itself causes.
        bridge.handleReady();
        bridge.timerTick();
        emitted.clear();
    }
};

// Builds an object payload from key and value pairs; a repeated key keeps the last value, since
// setProperty overwrites.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& p : properties)
        o->setProperty (p.first, p.second);
    return juce::var (o);
}
} // namespace

//==============================================================================
// "params"

TEST_F (BridgeTest, ParamsThatIsNotAnObjectIsIgnoredWhole)
{
    // The page is up first, so the bridge holds a snapshot that the ignored payloads must leave
    // untouched.
    bringPageUp();
    HostRecorder host (processor);
    const auto snapshot = bridge.getLastSnapshot();
    // Moving mix after the snapshot makes current values differ from the kept snapshot, so a
    // bridge that wrongly took a new snapshot would be caught by the equality below.
    automate ("mix", 0.7f);
    host.events.clear();

    juce::Array<juce::var> array;
    array.add (object ({{"mix", 0.7}}));

    // Payloads of every non-object shape: void, JSON text left as an unparsed string, a number, a
    // bool, an array holding an object, and a parsed JSON array.
    for (const auto& payload : {juce::var(), juce::var ("{\"mix\": 0.7}"), juce::var (0.7), juce::var (true),
                                juce::var (array), fromJson ("[1, 2]")})
    {
        bridge.handleParamsEvent (payload);
        EXPECT_TRUE (host.events.empty()) << payload.toString();
        EXPECT_FLOAT_EQ (plain ("mix"), 0.7f);
        // The snapshot is not taken either: the automation above still counts as news for the page.
        EXPECT_EQ (bridge.getLastSnapshot(), snapshot);
    }
}

// The page sends all 20 values as it last saw them, with only fb changed, so only fb may reach the
// host.
TEST_F (BridgeTest, FullParamsWithOneChangeMakesOneGestureAndNoEcho)
{
    bringPageUp();
    HostRecorder host (processor);

    auto payload = currentPageParams();
    payload.getDynamicObject()->setProperty ("fb", 0.5);
    bridge.handleParamsEvent (payload);

    // One change makes exactly begin, value and end for fb; any other key compared as changed
    // would add events here.
    ASSERT_EQ (host.events.size(), 3u);
    EXPECT_EQ (host.events[0], "begin fb");
    EXPECT_TRUE (host.events[1].startsWith ("value fb "));
    EXPECT_EQ (host.events[2], "end fb");
    EXPECT_FLOAT_EQ (plain ("fb"), 0.5f);

    // The bridge snapshots after applying the page's change, so the tick finds nothing new and
    // sends no state back to the page that made it.
    bridge.timerTick();
    EXPECT_TRUE (emitted.list.empty()) << emitted.names().joinIntoString (",");
}

// Each case moves one parameter from the host after the page's last "state" and before the next
// tick; the page, not yet told, sends its old value for it again, and that old value must not
// overwrite the host's.
TEST_F (BridgeTest, ParamsDoNotUndoAHostChangeThePageHasNotSeen)
{
    struct Case
    {
        const char* id;    // set by the host between two "params"
        float hostValue;   // plain
        const char* key;   // its key in "state"
        juce::var inState; // how the next "state" carries it
    };

    // From the defaults: mix 0.4, bypass off, sync on, ping-pong, Tape, 1/8.
    const Case cases[] = {
        {"mix", 0.75f, "mix", (double) 0.75f}, {"bypass", 1.0f, "bypass", true},     {"sync", 0.0f, "sync", false},
        {"pingpong", 0.0f, "mode", "normal"},  {"satType", 2.0f, "satType", "fuzz"}, {"div", 5.0f, "div", "1/4"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // A fresh processor and bridge per case, so one case's host change cannot leak into the
        // next.
        TamblaAudioProcessor fresh;
        EmittedEvents sent;
        ParameterBridge page (fresh, [&] (const juce::Identifier& id, const juce::var& p)
                              { sent.list.emplace_back (id.toString(), p); });
        page.handleReady();
        page.timerTick();

        // The page's "params": the 20 values of that "state", with the user's own changes.
        const auto pageView = sent.list.back().second;
        // Copies only the 20 keys from the state the page saw, so no "seq" is sent and the bridge
        // compares with the last state it sent, which still holds the old value for c.id.
        const auto pageParams = [&] (std::initializer_list<std::pair<const char*, double>> changes)
        {
            auto* o = new juce::DynamicObject();
            for (const auto* key :
                 {"time", "fb",    "hp",   "lp",  "res",     "drive", "wob",     "mix",    "width", "pan",
                  "duck", "crazy", "mode", "sat", "satType", "agc",   "dryKill", "bypass", "sync",  "div"})
                o->setProperty (key, pageView[key]);
            for (const auto& [key, value] : changes)
                o->setProperty (key, value);
            return juce::var (o);
        };
        sent.clear();

        // The first "params" changes fb only; the host change below comes after the bridge has
        // handled it.
        page.handleParamsEvent (pageParams ({{"fb", 0.5}}));

        // The host moves the parameter; the user turns another control before the next tick.
        auto* hostSide = fresh.apvts.getParameter (c.id);
        // The host change lands between two "params" with no tick in between, so no state carrying
        // it has gone to the page.
        hostSide->setValueNotifyingHost (hostSide->convertTo0to1 (c.hostValue));
        // The recorder is attached after the host change, so only the gestures caused by the
        // bridge are logged.
        HostRecorder host (fresh);

        // fb again at 0.5 matches what the bridge already applied, so it makes no gesture; drive
        // is the only new change.
        page.handleParamsEvent (pageParams ({{"fb", 0.5}, {"drive", 0.3}}));

        EXPECT_FLOAT_EQ (fresh.apvts.getRawParameterValue (c.id)->load(), c.hostValue);
        EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"begin drive", "end drive"}));

        // The tick sends one state carrying both the host's value and the page's drive.
        page.timerTick();
        EXPECT_EQ (sent.names(), juce::StringArray ({"state"}));
        if (sent.list.size() == 1)
        {
            EXPECT_EQ (sent.list[0].second[c.key], c.inState);
            // Compared as 0.3f widened to double, because the state carries the float the
            // parameter stores, not the page's double.
            EXPECT_EQ ((double) sent.list[0].second["drive"], (double) 0.3f);
        }
    }
}

namespace
{
/** One editor with its page for the crossing cases. The page gets every "state" in the order sent but
    applies them only when told, so a "params" can be composed from a state older than the last one sent;
    it keeps the 20 values and the "seq" of the state it applied last, with the user's changes on top. */
struct CrossingRig
{
    // Test page for crossing cases: it receives "state" events into a queue and applies them only
    // when told, so it can send "params" built from a state older than the last one sent.
    TamblaAudioProcessor processor;
    std::deque<juce::var> inbox; // states sent and not yet applied by the page
    // Only "state" events are queued; meters, the preset list and any other event are dropped
    // here.
    ParameterBridge bridge{processor, [this] (const juce::Identifier& id, const juce::var& payload)
                           {
                               if (id.toString() == "state")
                                   inbox.push_back (payload);
                           }};
    // The page's view: the 20 values of the last state it applied, with the user's changes on top.
    juce::NamedValueSet pageValues;
    // Stays void until pageApplies has taken a state; reload makes it void again.
    juce::var pageSeq; // void until the page has applied a numbered state

    // The 20 page keys, the same set currentPageParams and the crossing tests build "params" from.
    static constexpr std::array<const char*, 20> keys{"time",    "fb",    "hp",      "lp",     "res",   "drive", "wob",
                                                      "mix",     "width", "pan",     "duck",   "crazy", "mode",  "sat",
                                                      "satType", "agc",   "dryKill", "bypass", "sync",  "div"};

    void host (const char* id, float plainValue)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    void tick() { bridge.timerTick(); }

    /** The page applies the next `count` states that reached it. */
    void pageApplies (size_t count = std::numeric_limits<size_t>::max())
    {
        // Applies states oldest first, stopping at count or when the queue is empty; the default
        // count applies everything queued.
        for (; count > 0 && !inbox.empty(); --count)
        {
            const auto state = inbox.front();
            inbox.pop_front();
            for (const auto* key : keys)
                pageValues.set (key, state[key]);
            // Copied from the state as is, so the page sends back exactly the number the bridge
            // gave it.
            pageSeq = state["seq"];
        }
    }

    /** The user changes `changes` on the page; it sends all 20 values it holds, and the "seq" it knows. */
    void pageSends (std::initializer_list<std::pair<const char*, juce::var>> changes)
    {
        // The user's changes go into the page's view before sending, so they persist into later
        // sends as the page's own values.
        for (const auto& [key, value] : changes)
            pageValues.set (key, value);

        auto* params = new juce::DynamicObject();
        for (const auto* key : keys)
            params->setProperty (key, pageValues[key]);
        // A page that has applied no numbered state sends no "seq" at all, not a void value.
        if (!pageSeq.isVoid())
            params->setProperty ("seq", pageSeq);
        bridge.handleParamsEvent (juce::var (params));
    }

    /** The page loads again: what it held and what was on its way to the old page is gone. */
    void reload()
    {
        // The old page's queued states are lost with it, and the new page starts with no values
        // and no sequence number before "ready" reaches the bridge.
        inbox.clear();
        pageValues.clear();
        pageSeq = juce::var();
        bridge.handleReady();
    }

    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    /** The keys where what the page shows differs from the parameter. */
    juce::StringArray pageOutOfStep()
    {
        // Lists the page keys whose shown value disagrees with the parameter, using the same
        // per-key forms as currentPageParams.
        juce::StringArray differing;
        for (const auto* key : keys)
        {
            const auto shown = pageValues[key];
            // Maps a page key to its parameter id, for example "mode" to the ping-pong switch.
            const auto id = parameterForPageKey (key);
            const auto value = plain (id.toRawUTF8());
            bool same = false;

            if (juce::String (key) == "mode")
                same = shown.toString() == (value > 0.5f ? "pp" : "normal");
            else if (juce::String (key) == "satType")
                same = shown.toString() == makeSaturationTypeChoices()[(int) value].toLowerCase();
            else if (juce::String (key) == "div")
                same = shown.toString() == makeDivisionChoices()[(int) value];
            else if (shown.isBool())
                same = (bool) shown == (value > 0.5f);
            else
                same =
                    std::abs ((double) shown - (double) value) <= 1.0e-6 * juce::jmax (1.0, std::abs ((double) value));

            if (!same)
                differing.add (key);
        }
        return differing;
    }
};
} // namespace

// Each script starts with the page having applied the first state, then mixes host changes, ticks,
// applies and sends; expected lists plain values afterwards and gestures lists all the host may
// see from the page.
TEST (BridgeCrossing, ParamsComposedFromAnOlderStateDoNotUndoWhatTheHostChangedSince)
{
    struct Case
    {
        const char* what;
        std::function<void (CrossingRig&)> script;
        std::vector<std::pair<const char*, float>> expected; // plain values afterwards
        std::vector<juce::String> gestures;                  // all the host sees of the page
    };

    // From the defaults: time 250, fb 0.13, mix 0.4, drive 0, wob 0.2.
    const Case cases[] = {
        {"host change the page has applied before it sends",
         [] (CrossingRig& r)
         {
             r.host ("mix", 0.8f);
             r.tick();
             r.pageApplies();
             // The page has applied the state carrying mix 0.8, so its "params" already hold 0.8
             // and only time differs.
             r.pageSends ({{"time", 500.0}});
         },
         {{"mix", 0.8f}, {"time", 500.0f}},
         {"begin time", "end time"}},
        {"host change crossing the page's params",
         [] (CrossingRig& r)
         {
             r.host ("mix", 0.8f);
             r.tick();
             // The page has not applied the newer state; its "params" carry the first state's seq,
             // where mix was 0.4, so the page's 0.4 reads as unchanged and the host's 0.8 stays.
             r.pageSends ({{"time", 500.0}});
         },
         {{"mix", 0.8f}, {"time", 500.0f}},
         {"begin time", "end time"}},
        {"switch and choices changed by the host, crossing",
         [] (CrossingRig& r)
         {
             r.host ("bypass", 1.0f);
             r.host ("pingpong", 0.0f);
             r.host ("satType", 2.0f);
             r.host ("div", 5.0f);
             r.tick();
             // Switches and choice parameters crossing in the same way, all compared in their page
             // forms against the state the page names.
             r.pageSends ({{"drive", 0.3}});
         },
         {{"bypass", 1.0f}, {"pingpong", 0.0f}, {"satType", 2.0f}, {"div", 5.0f}, {"drive", 0.3f}},
         {"begin drive", "end drive"}},
        {"host changes before and after the page's first crossing params",
         [] (CrossingRig& r)
         {
             r.host ("mix", 0.8f);
             r.tick();
             r.pageSends ({{"time", 500.0}});
             r.host ("fb", 0.5f);
             r.tick();
             // Both sends name the first state, so neither the host's mix nor its later fb is
             // undone by the page's stale values.
             r.pageSends ({{"drive", 0.3}});
         },
         {{"mix", 0.8f}, {"fb", 0.5f}, {"time", 500.0f}, {"drive", 0.3f}},
         {"begin time", "end time", "begin drive", "end drive"}},
        {"the page's own change, then a host change to it that the page has not seen",
         [] (CrossingRig& r)
         {
             r.pageSends ({{"mix", 0.6}});
             r.host ("mix", 0.9f);
             r.tick();
             // The page's own mix of 0.6 is in its view when it sends again after the host moved
             // mix to 0.9; the expected 0.9 shows a resent value the user did not touch again does
             // not win.
             r.pageSends ({{"time", 500.0}});
         },
         {{"mix", 0.9f}, {"time", 500.0f}},
         {"begin mix", "end mix", "begin time", "end time"}},
        {"several crossings in a row",
         [] (CrossingRig& r)
         {
             r.host ("mix", 0.8f);
             r.tick();
             r.host ("fb", 0.5f);
             r.tick();
             // Trace: states 2 (mix 0.8) and 3 (fb 0.5) are queued; the page sends time from state
             // 1, then applies state 2 and sends drive with fb still 0.13 as in state 2, so the
             // host's fb 0.5 stays.
             r.pageSends ({{"time", 500.0}});
             r.pageApplies (1);
             r.pageSends ({{"drive", 0.3}});
             r.host ("wob", 0.7f);
             r.tick();
             r.pageApplies (1);
             // The page now applies state 3, where time is 250, drive 0 and wob 0.2; its "crazy"
             // send repeats those, which match state 3, so time 500, drive 0.3 and wob 0.7 all
             // stay.
             r.pageSends ({{"crazy", 0.5}});
         },
         {{"mix", 0.8f}, {"fb", 0.5f}, {"time", 500.0f}, {"drive", 0.3f}, {"wob", 0.7f}, {"crazy", 0.5f}},
         {"begin time", "end time", "begin drive", "end drive", "begin crazy", "end crazy"}},
        {"the user's own move of the parameter the host moved wins",
         [] (CrossingRig& r)
         {
             r.host ("mix", 0.8f);
             r.tick();
             // The page sends mix 0.6, differing from the 0.4 of the state it names, so it counts
             // as the user's move and overrides the host's 0.8.
             r.pageSends ({{"mix", 0.6}});
         },
         {{"mix", 0.6f}},
         {"begin mix", "end mix"}},
        {"a page reload between",
         [] (CrossingRig& r)
         {
             r.host ("mix", 0.8f);
             r.tick();
             // The reload drops the queued state with mix 0.8; the state the following tick sends
             // after "ready" carries mix and fb, and the page applies it.
             r.reload();
             r.host ("fb", 0.5f);
             r.tick();
             r.pageApplies();
             r.host ("wob", 0.7f);
             r.tick();
             // The page names that post-reload state, where wob was 0.2, so the host's later wob
             // 0.7 stays and only time makes a gesture.
             r.pageSends ({{"time", 500.0}});
         },
         {{"mix", 0.8f}, {"fb", 0.5f}, {"wob", 0.7f}, {"time", 500.0f}},
         {"begin time", "end time"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CrossingRig rig;
        // Common start: "ready", one tick, and the page applies the first state, so every script
        // begins with a page in step.
        rig.bridge.handleReady();
        rig.tick();
        rig.pageApplies();
        // Attached after the start, so the gesture list holds only what the script causes.
        HostRecorder host (rig.processor);

        c.script (rig);

        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR (rig.plain (id), value, 1.0e-4f) << id;
        EXPECT_EQ (host.gestures(), c.gestures);

        // Whatever crossed, the page ends showing what the parameters hold.
        rig.tick();
        rig.pageApplies();
        EXPECT_EQ (rig.pageOutOfStep().joinIntoString (","), "");
    }
}

TEST (BridgeCrossing, StatesAreNumberedAndTheNumbersGoOnGrowingAcrossReloads)
{
    CrossingRig rig;
    std::vector<juce::int64> numbers;
    // Drains the queue, checking that every state carries its number as a 64-bit integer.
    const auto stateNumbers = [&]
    {
        for (const auto& state : rig.inbox)
        {
            EXPECT_TRUE (state["seq"].isInt64());
            numbers.push_back ((juce::int64) state["seq"]);
        }
        rig.inbox.clear();
    };

    rig.bridge.handleReady();
    rig.tick();
    rig.host ("mix", 0.8f);
    rig.tick();
    // An unchanged tick sends nothing, so it uses no number; the first two states are numbered 1
    // and 2.
    rig.tick(); // nothing changed: no state, no number used
    stateNumbers();
    // After the reload the next tick sends a full state numbered 3, not 1, and the host's change
    // brings 4.
    rig.reload();
    rig.tick();
    rig.host ("mix", 0.7f);
    rig.tick();
    stateNumbers();

    EXPECT_EQ (numbers, (std::vector<juce::int64>{1, 2, 3, 4}));
}

// The page keeps the first state's values, mix 0.4, and names states by varied "seq" values; only
// a state the bridge still keeps, with mix 0.4, lets the host's 0.8 stand, and anything else is
// compared with the last state, so 0.4 reads as the user's change.
TEST (BridgeCrossing, ParamsThatNameNoKeptStateAreComparedWithTheLastState)
{
    struct Case
    {
        const char* what;
        std::function<juce::var (juce::int64 latest)> seq;
        bool stale; // the page's old mix is taken for the user's change
    };

    // rememberedStates + 4 states went out; only the last carries the host's mix of 0.8.
    const Case cases[] = {
        {"the state before the last", [] (juce::int64 latest) { return juce::var (latest - 1); }, false},
        {"the oldest state kept",
         [] (juce::int64 latest) { return juce::var (latest - (juce::int64) ParameterBridge::rememberedStates + 1); },
         false},
        // Its place now holds the state before the last, which has the page's mix.
        {"a state no longer kept",
         [] (juce::int64 latest) { return juce::var (latest - (juce::int64) ParameterBridge::rememberedStates - 1); },
         true},
        {"no seq", [] (juce::int64) { return juce::var(); }, true},
        {"a number not sent yet", [] (juce::int64 latest) { return juce::var (latest + 1); }, true},
        {"the number as text", [] (juce::int64 latest) { return juce::var (juce::String (latest - 1)); }, true},
        {"a fraction", [] (juce::int64 latest) { return juce::var ((double) latest - 1.5); }, true},
        {"zero", [] (juce::int64) { return juce::var (0); }, true},
        {"negative", [] (juce::int64) { return juce::var (-1); }, true},
        {"the largest integer", [] (juce::int64) { return juce::var (std::numeric_limits<juce::int64>::max()); }, true},
        {"the smallest integer", [] (juce::int64) { return juce::var (std::numeric_limits<juce::int64>::min()); },
         true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CrossingRig rig;
        rig.bridge.handleReady();
        rig.tick();
        rig.pageApplies();

        // rememberedStates + 3 wob moves, each a distinct value so each tick sends a state; with
        // the mix state that makes more states than the bridge keeps.
        for (size_t i = 0; i < ParameterBridge::rememberedStates + 3; ++i)
        {
            rig.host ("wob", 0.01f * (float) (i + 1));
            rig.tick();
        }
        rig.host ("mix", 0.8f);
        rig.tick();
        // The number of the last state sent, the only one carrying mix 0.8.
        const auto latest = (juce::int64) rig.inbox.back()["seq"];

        // Sets the page's seq directly without applying any state, so its values stay those of the
        // first state.
        rig.pageSeq = c.seq (latest);
        rig.pageSends ({});

        // Stale cases end at the page's 0.4, the rest keep the host's 0.8.
        EXPECT_NEAR (rig.plain ("mix"), c.stale ? 0.4f : 0.8f, 1.0e-6f);
    }
}

TEST_F (BridgeTest, ParamsFromJsonTextAreAppliedInKeyOrder)
{
    HostRecorder host (processor);
    // Sync starts on here, so the "sync": false below is a real change and produces a gesture.
    automate ("sync", 1.0f);
    host.events.clear();

    bridge.handleParamsEvent (fromJson ("{\"div\": \"1/4\", \"sync\": false, \"time\": 400}"));

    // Gestures follow the key order of the parsed object: div, then sync, then time.
    EXPECT_EQ (host.gestures(),
               (std::vector<juce::String>{"begin div", "end div", "begin sync", "end sync", "begin time", "end time"}));
    EXPECT_FLOAT_EQ (plain ("div"), 5.0f);
    EXPECT_FLOAT_EQ (plain ("sync"), 0.0f);
    EXPECT_NEAR (plain ("time"), 400.0f, 0.01f);
}

TEST_F (BridgeTest, ParamsOnlyTouchesTheKeysItCarries)
{
    HostRecorder host (processor);
    // A snapshot before and after; only mix's slot may differ.
    const auto before = bridge.takeParameterSnapshot();

    bridge.handleParamsEvent (object ({{"mix", 0.7}}));

    const auto after = bridge.takeParameterSnapshot();
    // findParameterIndex gives mix's position among the 20 parameter values in the snapshot.
    const auto mixIndex = (size_t) findParameterIndex ("mix");
    for (size_t i = 0; i < before.size(); ++i)
    {
        if (i != mixIndex)
        {
            EXPECT_EQ (before[i], after[i]) << i;
        }
    }
    EXPECT_FLOAT_EQ (plain ("mix"), 0.7f);
    EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"begin mix", "end mix"}));
}

// Each case parses one JSON payload into a fresh processor and checks one parameter's plain value.
TEST_F (BridgeTest, ParamsValuesAreConvertedPerKey)
{
    struct Case
    {
        const char* json;
        const char* id;
        float expected;
    };

    // Each case starts from the defaults: pingpong on, Tape, div 1/8, time 250, sat on.
    const Case cases[] = {
        {"{\"mode\": \"pp\"}", "pingpong", 1.0f},
        {"{\"mode\": \"normal\"}", "pingpong", 0.0f},
        {"{\"mode\": \"PP\"}", "pingpong", 0.0f},
        {"{\"mode\": 1}", "pingpong", 0.0f},
        {"{\"mode\": null}", "pingpong", 0.0f},
        {"{\"satType\": \"fuzz\"}", "satType", 2.0f},
        {"{\"satType\": \"Fuzz\"}", "satType", 2.0f},
        {"{\"satType\": \"TUBE\"}", "satType", 1.0f},
        {"{\"satType\": \"plate\"}", "satType", 0.0f},
        {"{\"satType\": 2}", "satType", 0.0f},
        {"{\"div\": \"1/4\"}", "div", 5.0f},
        {"{\"div\": \"1/2\"}", "div", 7.0f},
        {"{\"div\": \"1/4t\"}", "div", 2.0f},
        {"{\"div\": \"\"}", "div", 2.0f},
        {"{\"div\": 5}", "div", 2.0f},
        {"{\"div\": null}", "div", 2.0f},
        {"{\"time\": 5000}", "time", 2000.0f},
        {"{\"time\": -5}", "time", 20.0f},
        {"{\"time\": null}", "time", 20.0f},
        {"{\"time\": \"abc\"}", "time", 20.0f},
        {"{\"time\": {\"v\": 300}}", "time", 20.0f},
        {"{\"time\": 1e300}", "time", 2000.0f},
        {"{\"time\": -1e300}", "time", 20.0f},
        {"{\"time\": 640.5}", "time", 640.5f},
        {"{\"res\": 20}", "res", 14.0f},
        {"{\"pan\": -3}", "pan", -1.0f},
        {"{\"sat\": false}", "sat", 0.0f},
        {"{\"sat\": 0}", "sat", 0.0f},
        {"{\"sat\": null}", "sat", 0.0f},
        {"{\"dryKill\": true}", "dryKill", 1.0f},
        {"{\"dryKill\": 2}", "dryKill", 1.0f},
        {"{\"bypass\": true}", "bypass", 1.0f},
        // Keys outside the page's table, or in another letter case, are ignored.
        {"{\"pingpong\": 0}", "pingpong", 1.0f},
        {"{\"Time\": 900}", "time", 250.0f},
        {"{\"tint\": 0.5, \"version\": \"9\"}", "time", 250.0f},
    };

    // A fresh processor and a bridge with a no-op sink per case, so every case starts from the
    // defaults noted above.
    for (const auto& c : cases)
    {
        TamblaAudioProcessor fresh;
        ParameterBridge freshBridge (fresh, [] (const juce::Identifier&, const juce::var&) {});
        freshBridge.handleParamsEvent (fromJson (c.json));
        EXPECT_NEAR (fresh.apvts.getRawParameterValue (c.id)->load(), c.expected, 1.0e-3f) << c.json;
    }
}

TEST_F (BridgeTest, ParamsValuesThatAreNotNumbersChangeNothing)
{
    HostRecorder host (processor);
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // NaN is neither clamped nor read as zero: no gesture and no change, unlike a null time, which
    // ends at the 20 lower bound.
    bridge.handleParamsEvent (object ({{"time", nan}, {"mix", nan}, {"fb", nan}}));

    EXPECT_TRUE (host.events.empty());
    EXPECT_FLOAT_EQ (plain ("time"), 250.0f);
    EXPECT_FLOAT_EQ (plain ("mix"), 0.4f);
}

TEST_F (BridgeTest, ParamsSurviveHugeStrings)
{
    // A one-million-character string, used below as a key name and as three values.
    const auto huge = juce::String::repeatedString ("x", 1 << 20);
    HostRecorder host (processor);

    auto* o = new juce::DynamicObject();
    o->setProperty (juce::Identifier (huge), 1.0);
    o->setProperty ("satType", huge);
    o->setProperty ("div", huge);
    o->setProperty ("mode", huge);
    bridge.handleParamsEvent (juce::var (o));

    // satType falls back to Tape (already so), div stays, mode switches ping-pong off.
    EXPECT_FLOAT_EQ (plain ("satType"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("div"), 2.0f);
    EXPECT_FLOAT_EQ (plain ("pingpong"), 0.0f);
    EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"begin pingpong", "end pingpong"}));
}

TEST_F (BridgeTest, ChangesWithinTheToleranceAreDropped)
{
    // Mix is set to a known 0.4 before the recorder is attached.
    automate ("mix", 0.4f);
    HostRecorder host (processor);

    // A difference of 5e-7 is dropped with no host event at all.
    bridge.handleParamsEvent (object ({{"mix", 0.4000005}}));
    EXPECT_TRUE (host.events.empty());

    // A difference of 2e-6 goes through, so the threshold lies between these two steps.
    bridge.handleParamsEvent (object ({{"mix", 0.400002}}));
    EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"begin mix", "end mix"}));
    EXPECT_FLOAT_EQ (plain ("mix"), 0.400002f);
}

//==============================================================================
// "touch" and gestures

TEST_F (BridgeTest, TouchedKnobDragReachesTheHostAsOneGesture)
{
    HostRecorder host (processor);
    // The normalised value before the drag, expected as the first value inside the gesture.
    const auto oldValue = parameter ("time").getValue();

    bridge.handleTouchEvent (fromJson ("{\"key\": \"time\", \"on\": true}"));
    bridge.handleParamsEvent (object ({{"time", 500.0}}));
    bridge.handleParamsEvent (object ({{"time", 700.0}}));
    bridge.handleTouchEvent (fromJson ("{\"key\": \"time\", \"on\": false}"));

    // One begin, a value at the old position, one value per "params", and one end; the "params"
    // events open no gesture of their own while the touch is held.
    ASSERT_EQ (host.events.size(), 5u);
    EXPECT_EQ (host.events[0], "begin time");
    // Formatted with six decimals, the form the recorder uses for values.
    EXPECT_EQ (host.events[1], "value time " + juce::String (oldValue, 6));
    EXPECT_EQ (host.events[2], "value time " + juce::String (parameter ("time").convertTo0to1 (500.0f), 6));
    EXPECT_TRUE (host.events[3].startsWith ("value time "));
    EXPECT_EQ (host.events[4], "end time");
    // An off removes the key from the touched list, leaving it empty.
    EXPECT_TRUE (bridge.getTouchedParams().isEmpty());
}

TEST_F (BridgeTest, SecondTouchOnOpensNoSecondGesture)
{
    HostRecorder host (processor);
    bridge.handleTouchEvent (object ({{"key", "fb"}, {"on", true}}));
    // A repeated on while touched opens nothing new, and the second off finds nothing to end.
    bridge.handleTouchEvent (object ({{"key", "fb"}, {"on", true}}));
    bridge.handleTouchEvent (object ({{"key", "fb"}, {"on", false}}));
    bridge.handleTouchEvent (object ({{"key", "fb"}, {"on", false}}));

    EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"begin fb", "end fb"}));
}

TEST_F (BridgeTest, TouchOnModeActsOnPingPong)
{
    HostRecorder host (processor);
    bridge.handleTouchEvent (object ({{"key", "mode"}, {"on", true}}));
    // The touched list holds parameter ids, not page keys.
    EXPECT_EQ (bridge.getTouchedParams(), juce::StringArray ({"pingpong"}));
    bridge.handleParamsEvent (object ({{"mode", "normal"}}));
    bridge.handleTouchEvent (object ({{"key", "mode"}, {"on", false}}));

    EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"begin pingpong", "end pingpong"}));
    EXPECT_FLOAT_EQ (plain ("pingpong"), 0.0f);
}

TEST_F (BridgeTest, TouchPayloadsThatNameNoParameterDoNothing)
{
    HostRecorder host (processor);
    const auto huge = juce::String::repeatedString ("k", 1 << 20);

    // Each payload lacks a usable key or a true "on": void, an empty object, bare text, a number,
    // a missing "on", a missing key, an empty key, wrong letter case, a trailing space, an unknown
    // key, a huge key, or an array.
    for (const auto& payload :
         {juce::var(), fromJson ("{}"), juce::var ("time"), juce::var (1),
          fromJson ("{\"key\": \"time\"}"), // "on" missing reads as false: an off without on
          fromJson ("{\"on\": true}"), fromJson ("{\"key\": \"\", \"on\": true}"),
          fromJson ("{\"key\": \"Time\", \"on\": true}"), fromJson ("{\"key\": \"pingpong \", \"on\": true}"),
          fromJson ("{\"key\": \"tint\", \"on\": true}"), object ({{"key", huge}, {"on", true}}),
          fromJson ("[\"time\", true]")})
    {
        bridge.handleTouchEvent (payload);
        EXPECT_TRUE (host.events.empty()) << juce::JSON::toString (payload, true).substring (0, 80);
        EXPECT_TRUE (bridge.getTouchedParams().isEmpty());
    }
}

TEST_F (BridgeTest, UntouchedChangeDuringAnotherTouchIsItsOwnGesture)
{
    HostRecorder host (processor);
    bridge.handleTouchEvent (object ({{"key", "time"}, {"on", true}}));
    // Time's gesture stays open through its value; sync, not touched, gets its own begin and end
    // inside it.
    bridge.handleParamsEvent (object ({{"time", 300.0}, {"sync", false}}));

    EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"begin time", "begin sync", "end sync"}));
}

TEST_F (BridgeTest, EndAllTouchesClosesEveryOpenGestureInOrder)
{
    HostRecorder host (processor);
    bridge.handleTouchEvent (object ({{"key", "time"}, {"on", true}}));
    // Three touches, then mix is released, so time and fb remain open.
    bridge.handleTouchEvent (object ({{"key", "mix"}, {"on", true}}));
    bridge.handleTouchEvent (object ({{"key", "fb"}, {"on", true}}));
    bridge.handleTouchEvent (object ({{"key", "mix"}, {"on", false}}));
    host.events.clear();

    // Closes the remaining gestures in the order they opened; mix, already ended, is not ended
    // again.
    bridge.endAllTouches();

    EXPECT_EQ (host.events, (std::vector<juce::String>{"end time", "end fb"}));
    EXPECT_TRUE (bridge.getTouchedParams().isEmpty());

    // A second call finds nothing touched and adds no events.
    bridge.endAllTouches();
    EXPECT_EQ (host.events.size(), 2u);
}

TEST_F (BridgeTest, ReadyEndsTheGesturesTheOldPageLeftOpen)
{
    HostRecorder host (processor);
    bridge.handleTouchEvent (object ({{"key", "time"}, {"on", true}}));
    bridge.handleTouchEvent (object ({{"key", "mode"}, {"on", true}}));
    host.events.clear();

    // A new "ready" means a reloaded page, so gestures the old one left open are ended, in touch
    // order.
    bridge.handleReady();
    EXPECT_EQ (host.events, (std::vector<juce::String>{"end time", "end pingpong"}));
    EXPECT_TRUE (bridge.getTouchedParams().isEmpty());

    // The reloaded page's own gestures work as before; a late off from the old page changes nothing.
    bridge.handleTouchEvent (object ({{"key", "time"}, {"on", false}}));
    bridge.handleTouchEvent (object ({{"key", "fb"}, {"on", true}}));
    bridge.handleTouchEvent (object ({{"key", "fb"}, {"on", false}}));
    EXPECT_EQ (host.gestures(), (std::vector<juce::String>{"end time", "end pingpong", "begin fb", "end fb"}));
}

//==============================================================================
// "ui" and "panic"

TEST_F (BridgeTest, UiStoresWhicheverKeyIsPresent)
{
    // Known starting values, so each payload below shows which keys it changed.
    processor.uiTint = 0.2f;
    processor.uiNeg = false;

    bridge.handleUiEvent (fromJson ("{\"tint\": 0.5}"));
    EXPECT_FLOAT_EQ (processor.uiTint.load(), 0.5f);
    EXPECT_FALSE (processor.uiNeg.load());

    bridge.handleUiEvent (fromJson ("{\"neg\": true}"));
    EXPECT_FLOAT_EQ (processor.uiTint.load(), 0.5f);
    EXPECT_TRUE (processor.uiNeg.load());

    bridge.handleUiEvent (fromJson ("{\"tint\": 2.5, \"neg\": false}"));
    EXPECT_FLOAT_EQ (processor.uiTint.load(), 2.5f);
    EXPECT_FALSE (processor.uiNeg.load());

    // A key that is present but null still counts: tint 0, negative off.
    processor.uiNeg = true;
    // A present null still updates: tint reads as 0 and negative as off.
    bridge.handleUiEvent (fromJson ("{\"tint\": null, \"neg\": null}"));
    EXPECT_FLOAT_EQ (processor.uiTint.load(), 0.0f);
    EXPECT_FALSE (processor.uiNeg.load());
}

TEST_F (BridgeTest, UiOfTheWrongShapeChangesNothing)
{
    processor.uiTint = 0.2f;
    processor.uiNeg = true;

    // Wrong shapes: void, a number, unparsed JSON text, an empty object, keys in another letter
    // case, and an array.
    for (const auto& payload : {juce::var(), juce::var (0.9), juce::var ("{\"tint\": 0.9}"), fromJson ("{}"),
                                fromJson ("{\"Tint\": 0.9, \"NEG\": false}"), fromJson ("[0.9, false]")})
    {
        bridge.handleUiEvent (payload);
        EXPECT_FLOAT_EQ (processor.uiTint.load(), 0.2f);
        EXPECT_TRUE (processor.uiNeg.load());
    }
}

TEST_F (BridgeTest, TintAndNegativeFromThePageAreNotEchoed)
{
    // After bringPageUp the snapshot is current, so any state below comes only from what the test
    // changes.
    bringPageUp();
    bridge.handleUiEvent (fromJson ("{\"tint\": 2.5}"));
    bridge.handleUiEvent (fromJson ("{\"neg\": true}"));
    // The bridge takes the page's look into its record, so the tick finds nothing new to send.
    bridge.timerTick();
    EXPECT_TRUE (emitted.list.empty()) << emitted.names().joinIntoString (",");

    // A later host change brings a full state that still carries the page's tint and negative.
    automate ("mix", 0.9f);
    bridge.timerTick();
    ASSERT_EQ (emitted.names(), juce::StringArray ({"state"}));
    EXPECT_EQ ((double) emitted.list[0].second["tint"], 2.5);
    EXPECT_TRUE ((bool) emitted.list[0].second["neg"]);
}

TEST_F (BridgeTest, PanicSetsTheOneShotRequest)
{
    bridge.handlePanicEvent();
    bridge.handlePanicEvent();
    // Two panics before the next block make one: the audio thread's exchange clears it.
    EXPECT_TRUE (processor.panicRequest.exchange (false));
    EXPECT_FALSE (processor.panicRequest.load());
}

//==============================================================================
// "ready", the timer, "state" and "meters"

TEST_F (BridgeTest, NothingIsSentBeforeReady)
{
    // Ticks before "ready" emit nothing at all, not even meters.
    for (int i = 0; i < 5; ++i)
        bridge.timerTick();
    EXPECT_TRUE (emitted.list.empty());
    EXPECT_FALSE (bridge.isPageReady());
}

TEST_F (BridgeTest, ReadyThenTicksSendMetersAndStateOnlyWhenSomethingChanged)
{
    bridge.handleReady();
    // "ready" alone sends only the preset list; meters and state wait for the first tick.
    ASSERT_EQ (emitted.names(), juce::StringArray ({"presetList"}));
    EXPECT_TRUE (emitted.list[0].second["items"].isArray());
    emitted.clear();

    bridge.timerTick();
    ASSERT_EQ (emitted.names(), juce::StringArray ({"meters", "state"}));
    // The first state is full: 25 keys.
    EXPECT_EQ (keysOf (emitted.list[1].second).size(), 25);
    emitted.clear();

    // With nothing changed, neither meters nor state repeats.
    bridge.timerTick();
    bridge.timerTick();
    EXPECT_TRUE (emitted.list.empty()) << emitted.names().joinIntoString (",");
}

TEST_F (BridgeTest, HostAutomationReachesThePageOnTheNextTick)
{
    bringPageUp();
    automate ("mix", 0.75f);
    bridge.timerTick();

    ASSERT_EQ (emitted.names(), juce::StringArray ({"state"}));
    // The state carries the stored float widened to double.
    EXPECT_EQ ((double) emitted.list[0].second["mix"], (double) 0.75f);
}

TEST_F (BridgeTest, TempoTintOrNegativeAloneBringsAState)
{
    struct Case
    {
        const char* key;
        std::function<void (TamblaAudioProcessor&)> change; // as a host tempo change or state restore
        juce::var inState;
    };

    // Each case changes one non-parameter value the state carries: tempo, tint or negative.
    const Case cases[] = {
        {"bpm", [] (TamblaAudioProcessor& p) { p.hostBpm = 90.0f; }, 90.0},
        {"tint", [] (TamblaAudioProcessor& p) { p.uiTint = 0.8f; }, (double) 0.8f},
        {"neg", [] (TamblaAudioProcessor& p) { p.uiNeg = true; }, true},
    };

    for (const auto& c : cases)
    {
        TamblaAudioProcessor fresh;
        EmittedEvents sent;
        ParameterBridge page (fresh, [&] (const juce::Identifier& id, const juce::var& p)
                              { sent.list.emplace_back (id.toString(), p); });
        page.handleReady();
        page.timerTick();
        sent.clear();

        c.change (fresh);
        // Two ticks, so the check also proves the change goes out once and not on every tick.
        page.timerTick();
        page.timerTick();
        // The tempo is also in "meters"; tint and negative are not.
        const auto withMeters = juce::String (c.key) == "bpm";
        ASSERT_EQ (sent.names(), withMeters ? juce::StringArray ({"meters", "state"}) : juce::StringArray ({"state"}))
            << c.key;
        EXPECT_EQ (sent.list[withMeters ? 1 : 0].second[c.key], c.inState) << c.key;
    }
}

TEST_F (BridgeTest, TempoThatIsNotANumberSendsStateEveryTick)
{
    bringPageUp();
    // NaN compares unequal even to itself, so the test expects every tick to see a changed tempo
    // and send both meters and state.
    processor.hostBpm = std::numeric_limits<float>::quiet_NaN();
    bridge.timerTick();
    bridge.timerTick();
    EXPECT_EQ (emitted.names(), juce::StringArray ({"meters", "state", "meters", "state"}));
}

TEST_F (BridgeTest, MetersCarryThePublishedValues)
{
    bringPageUp();
    // Published values set directly on the processor, as the audio thread would.
    processor.outPeakL = 0.5f;
    processor.outPeakR = 0.25f;
    processor.agcReductionDb = -6.0f;
    processor.hostIsPlaying = true;
    processor.hostTimeInSeconds = 3.25;
    bridge.timerTick();

    ASSERT_FALSE (emitted.list.empty());
    const auto& meters = emitted.list[0].second;
    EXPECT_EQ ((double) meters["l"], 0.5);
    EXPECT_EQ ((double) meters["r"], 0.25);
    EXPECT_EQ ((double) meters["gr"], -6.0);
    EXPECT_TRUE ((bool) meters["playing"]);
    EXPECT_EQ ((double) meters["time"], 3.25);
    // The tempo reads 120 without being set here, the processor's value at construction.
    EXPECT_EQ ((double) meters["bpm"], 120.0);
}

TEST_F (BridgeTest, MetersGoOutOnceForEachChangeOfAnyValue)
{
    struct Case
    {
        const char* what;
        std::function<void (TamblaAudioProcessor&)> change;
        const char* key;
        double sent;
    };
    // One case per meter value, each changed alone from the values at construction.
    const Case cases[] = {
        {"left peak", [] (TamblaAudioProcessor& p) { p.outPeakL = 0.25f; }, "l", 0.25},
        {"right peak", [] (TamblaAudioProcessor& p) { p.outPeakR = 0.25f; }, "r", 0.25},
        {"gain reduction", [] (TamblaAudioProcessor& p) { p.agcReductionDb = -2.0f; }, "gr", -2.0},
        {"transport", [] (TamblaAudioProcessor& p) { p.hostIsPlaying = true; }, "playing", 1.0},
        // The smallest step of the position still counts.
        {"position", [] (TamblaAudioProcessor& p) { p.hostTimeInSeconds = 1.0e-9; }, "time", 1.0e-9},
        {"tempo", [] (TamblaAudioProcessor& p) { p.hostBpm = 120.5f; }, "bpm", 120.5},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TamblaAudioProcessor fresh;
        EmittedEvents sent;
        ParameterBridge b{fresh, [&] (const juce::Identifier& id, const juce::var& payload)
                          { sent.list.emplace_back (id.toString(), payload); }};
        b.handleReady();
        b.timerTick();
        sent.clear();

        // A second tick with nothing changed must send nothing.
        b.timerTick();
        EXPECT_TRUE (sent.list.empty()) << "an unchanged record went out again";

        c.change (fresh);
        // Two ticks after one change: meters must go out exactly once.
        b.timerTick();
        b.timerTick();
        const auto names = sent.names();
        // The tempo is in both records, so its change also brings a state.
        ASSERT_EQ (names.size(), juce::String (c.key) == "bpm" ? 2 : 1) << names.joinIntoString (",");
        EXPECT_EQ (names[0], "meters");
        // The meters record always holds its six keys, not only the changed one.
        EXPECT_EQ (keysOf (sent.list[0].second).size(), 6);
        EXPECT_EQ ((double) sent.list[0].second[c.key], c.sent);

        // The page reloads: its first tick brings the unchanged record again.
        sent.clear();
        // The first clear drops the earlier meters, the second the preset list "ready" sends; then
        // the first tick after "ready" resends meters unchanged.
        b.handleReady();
        sent.clear();
        b.timerTick();
        ASSERT_FALSE (sent.list.empty());
        EXPECT_EQ (sent.list[0].first, "meters");
    }
}

TEST_F (BridgeTest, PageChangesAreNotEchoedButLaterHostChangesAre)
{
    bringPageUp();
    // The page's own changes are in the bridge's record once applied, so the next tick sends
    // nothing.
    bridge.handleParamsEvent (object ({{"mix", 0.6}, {"sync", false}}));
    bridge.timerTick();
    EXPECT_TRUE (emitted.list.empty()) << emitted.names().joinIntoString (",");

    // A mix of 0.6 set by the page comes back, with a later host change, as the float widened.
    automate ("fb", 0.5f);
    bridge.timerTick();
    ASSERT_EQ (emitted.names(), juce::StringArray ({"state"}));
    EXPECT_EQ ((double) emitted.list[0].second["mix"], (double) 0.6f);
    EXPECT_FALSE ((bool) emitted.list[0].second["sync"]);
}

TEST_F (BridgeTest, SecondReadyResendsTheListAndAFullState)
{
    bringPageUp();
    // A second "ready" makes the next tick send meters and a full state even though nothing
    // changed.
    bridge.handleReady();
    bridge.timerTick();
    EXPECT_EQ (emitted.names(), juce::StringArray ({"presetList", "meters", "state"}));
}

TEST_F (BridgeTest, StateLostWhileHiddenIsNotSentAgain)
{
    bringPageUp();
    // The sink drops events while this is false, but the bridge still counts the state as sent.
    webViewVisible = false;
    automate ("mix", 0.1f);
    bridge.timerTick();
    webViewVisible = true;

    bridge.timerTick();
    EXPECT_TRUE (emitted.list.empty()) << emitted.names().joinIntoString (",");
    // The bridge's record already matches the parameters, so the lost state is not resent when the
    // view shows again.
    EXPECT_EQ (bridge.getLastSnapshot(), bridge.takeParameterSnapshot());
}

TEST_F (BridgeTest, PageThatNobodySeesGetsNothingAndThenWhatChangedMeanwhile)
{
    bringPageUp();
    // With the page not shown, ticks send nothing, and the changes below wait for it to be shown.
    bridge.setPageShown (false);
    processor.hostTimeInSeconds = 12.0;
    automate ("mix", 0.1f);
    bridge.timerTick();
    automate ("fb", 0.5f);
    bridge.timerTick();
    EXPECT_TRUE (emitted.list.empty()) << emitted.names().joinIntoString (",");

    // Everything but the picture still reaches it.
    bridge.setUpdateInfo ("9.9.9", "https://localhost/get", "notes");
    EXPECT_EQ (emitted.names(), juce::StringArray ({"update"}));
    emitted.clear();

    bridge.setPageShown (true);
    // The first tick after showing sends meters and a state carrying every change made while
    // hidden.
    bridge.timerTick();
    ASSERT_EQ (emitted.names(), juce::StringArray ({"meters", "state"}));
    EXPECT_DOUBLE_EQ ((double) emitted.list[0].second["time"], 12.0);
    EXPECT_EQ ((double) emitted.list[1].second["mix"], (double) 0.1f);
    EXPECT_EQ ((double) emitted.list[1].second["fb"], (double) 0.5f);
}

TEST_F (BridgeTest, SnapshotHoldsTheTwentyNormalisedValuesThenTempoTintAndNegative)
{
    // Tempo goes into the record as is, not normalised: 133 stays 133.
    processor.hostBpm = 133.0f;
    // Time at its 2000 upper bound is 1.0 normalised, and time's slot is the first.
    automate ("time", 2000.0f);
    const auto snapshot = bridge.takeParameterSnapshot();

    processor.uiTint = 0.25f;
    processor.uiNeg = true;
    const auto withLook = bridge.takeParameterSnapshot();

    ASSERT_EQ (snapshot.size(), 23u);
    EXPECT_FLOAT_EQ (snapshot[0], 1.0f);
    // Slots 0 to 19 are the normalised values in the processor's parameter order; 20 is the tempo;
    // 21 and 22 are tint and negative, with negative stored as 0 or 1.
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ (snapshot[i], processor.getParameters()[(int) i]->getValue());
    EXPECT_EQ (snapshot[20], 133.0f);
    EXPECT_EQ (std::vector<float> (snapshot.begin() + 21, snapshot.end()), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ (std::vector<float> (withLook.begin() + 21, withLook.end()), (std::vector<float>{0.25f, 1.0f}));
}

//==============================================================================
// Updates

TEST_F (BridgeTest, UpdateWaitsForReadyAndIsResentOnEveryReady)
{
    // Before "ready" the update is held, not sent.
    bridge.setUpdateInfo ("1.2.0", "https://example.test/a", "notes");
    EXPECT_TRUE (emitted.list.empty());

    // "ready" sends the update after the preset list.
    bridge.handleReady();
    ASSERT_EQ (emitted.names(), juce::StringArray ({"presetList", "update"}));
    EXPECT_EQ (emitted.list[1].second["version"].toString(), "1.2.0");
    EXPECT_EQ (emitted.list[1].second["name"].toString(), "Tambla Vovuz");
    emitted.clear();

    // Once the page is ready, new update information goes out at once, and an empty notes string
    // is still sent.
    bridge.setUpdateInfo ("1.3.0", "https://example.test/b", "");
    ASSERT_EQ (emitted.names(), juce::StringArray ({"update"}));
    EXPECT_EQ (emitted.list[0].second["version"].toString(), "1.3.0");
    emitted.clear();

    // Each "ready" resends the latest update information, not the first.
    bridge.handleReady();
    ASSERT_EQ (emitted.names(), juce::StringArray ({"presetList", "update"}));
    EXPECT_EQ (emitted.list[1].second["url"].toString(), "https://example.test/b");
}
