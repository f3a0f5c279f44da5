// The editor end to end: the real processor, the real editor with its web view, and the real page,
// on a desktop window of a virtual display. The page is observed and driven with script run in the
// web view; the processor's side is observed as a host would, through a processor listener.

#include "E2ESupport.h"
#include "editor/TamblaAudioProcessorEditor.h"
#include "engine/TamblaAudioProcessor.h"
#include "targets/Identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr int pageTimeoutMs = 30000; // first start of the web view's processes on a cold machine
constexpr int eventTimeoutMs = 10000;

/** Everything the host hears from the processor: values and gesture edges, in order. */
class HostRecorder : public juce::AudioProcessorListener
{
public:
    enum class Kind
    {
        begin,
        value,
        end
    };

    struct Entry
    {
        Kind kind;
        int index;
        float value;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        entries.push_back ({Kind::value, index, value});
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        entries.push_back ({Kind::begin, index, 0.0f});
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        entries.push_back ({Kind::end, index, 0.0f});
    }

    int count (Kind kind, int index) const
    {
        return (int) std::count_if (entries.begin(), entries.end(),
                                    [&] (const Entry& e) { return e.kind == kind && e.index == index; });
    }

    /** Indices that had any gesture edge. */
    std::set<int> gestureIndices() const
    {
        std::set<int> result;

        for (const auto& e : entries)
            if (e.kind != Kind::value)
                result.insert (e.index);

        return result;
    }

    std::vector<Entry> entries;
};

/** Script text for a JS string literal. */
juce::String jsString (const juce::String& text) { return juce::JSON::toString (text); }

class EditorEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        ASSERT_TRUE (documents.getFullPathName().startsWith (juce::SystemStats::getEnvironmentVariable ("HOME", "?")))
            << "the tests must run with a home folder of their own";

        processor = std::make_unique<TamblaAudioProcessor>();
        processor->prepareToPlay (48000.0, 512);
        processor->addListener (&host);
    }

    void TearDown() override
    {
        closeEditor();
        processor->removeListener (&host);
        processor->releaseResources();
        processor.reset();
    }

    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor->apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    int indexOf (const juce::String& id) { return param (id).getParameterIndex(); }

    float plain (const juce::String& id) { return processor->apvts.getRawParameterValue (id)->load(); }

    /** Opens the editor as a host does and waits until the page has shown a value that only "state"
        can have brought (the Time knob at 777 ms, set before opening). */
    void openEditorAndWaitForState()
    {
        editor.reset (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto* ours = dynamic_cast<TamblaAudioProcessorEditor*> (editor.get());
        ASSERT_NE (ours, nullptr) << "createEditor must return the web view editor";
        browser = &ours->getBrowserForTesting();
        window = std::make_unique<e2e::HostWindow> (*editor);

        // The web view starts once the window is on screen, and covers the whole editor from then on:
        // the page lays itself out for the window's width from the start.
        ASSERT_TRUE (e2e::runUntil ([&] { return browser->getNumChildComponents() > 0; }, pageTimeoutMs))
            << "the web view did not start";
        EXPECT_EQ (browser->getChildComponent (0)->getBounds().toString().toStdString(),
                   browser->getLocalBounds().toString().toStdString());

        ASSERT_TRUE (e2e::runUntil ([&] { return pageString ("time") == "777 ms"; }, pageTimeoutMs))
            << "the page never showed the processor's state; last probe: " << juce::JSON::toString (probe());
    }

    void closeEditor()
    {
        window.reset();
        editor.reset();
        browser = nullptr;
    }

    /** Runs `body` (a function body ending in `return`) once in the page and returns its value.

        Script sent while the page is still loading may never answer, and the framework's Linux web
        view hands results to the waiting callbacks strictly in order, so an answer can reach the
        callback of another call. The script is therefore sent in growing bursts under one token: it
        runs only once, every copy answers with the same tagged value, and every callback hands what
        it receives to the one table of waiting calls. The answer is pure ASCII (other characters as
        JSON escapes): a result holding other characters reaches the callbacks as undefined. */
    juce::var evalInPage (const juce::String& body)
    {
        const auto token = juce::Uuid().toDashedString();
        const auto script =
            "(function () { const runs = window.__e2eRuns || (window.__e2eRuns = {}); const t = " + jsString (token) +
            "; if (!(t in runs)) { try { runs[t] = { ok: (function () {" + body +
            "})() }; } catch (e) { runs[t] = { error: String(e) }; } }"
            " return JSON.stringify({ token: t, result: runs[t] }).replace(/[\\u007f-\\uffff]/g,"
            " c => '\\\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')); })()";

        auto outcome = std::make_shared<Outcome>();
        answers->pending[token] = outcome;

        const auto deliver = [table = answers] (juce::WebBrowserComponent::EvaluationResult r)
        {
            const auto* v = r.getResult();

            if (v == nullptr || !v->isString())
                return;

            const auto answer = juce::JSON::parse (v->toString());
            const auto found = table->pending.find (answer["token"].toString());

            if (found != table->pending.end())
            {
                found->second->done = true;
                found->second->value = answer["result"];
                table->pending.erase (found);
            }
        };

        const auto end = juce::Time::getMillisecondCounterHiRes() + eventTimeoutMs;

        for (int burst = 1; !outcome->done && juce::Time::getMillisecondCounterHiRes() < end;
             burst = juce::jmin (burst * 2, 32))
        {
            for (int copy = 0; copy < burst; ++copy)
                browser->evaluateJavascript (script, deliver);

            e2e::runUntil ([&] { return outcome->done; }, 1000);
        }

        answers->pending.erase (token);
        EXPECT_TRUE (outcome->done) << "no answer from the page to: " << body;
        EXPECT_FALSE (outcome->value.hasProperty ("error")) << outcome->value["error"].toString() << " in: " << body;
        return outcome->value["ok"];
    }

    /** What the page shows: the knobs' texts, the switches, the transport label, the preset menu, and
        what the recorder (when installed) has seen. */
    juce::var probe()
    {
        return evalInPage (R"JS(
            const el = id => document.getElementById(id);
            const attr = (id, n) => el(id) ? el(id).getAttribute(n) : null;
            const text = id => el(id) ? el(id).textContent : null;
            return {
                plugin: document.documentElement.classList.contains("in-plugin"),
                time: attr("k-time", "aria-valuetext"),
                fb: attr("k-fb", "aria-valuetext"),
                mix: attr("k-mix", "aria-valuetext"),
                wob: attr("k-wob", "aria-valuetext"),
                agc: attr("agc", "aria-pressed"),
                bypass: attr("bypass", "aria-pressed"),
                dryKill: attr("dryKill", "aria-pressed"),
                fuzz: attr("stFuzz", "aria-pressed"),
                osdL: text("osdL"),
                osdR: text("osdR"),
                prev: text("psPrev"),
                next: text("psNext"),
                presets: Array.from(document.querySelectorAll("#preset option")).map(o => o.textContent),
                rec: window.__e2e ? { got: window.__e2e.got, sent: window.__e2e.sent.map(s => s.n) } : null
            };)JS");
    }

    juce::String pageString (const char* key) { return probe().getProperty (key, {}).toString(); }

    /** Counts the editor's events as the page receives them and the page's events as it sends them. */
    void installPageRecorder()
    {
        const auto installed = evalInPage (R"JS(
            if (!window.__e2e) {
                const backend = window.__JUCE__.backend;
                const rec = window.__e2e = { got: {}, last: {}, sent: [] };
                for (const name of ["state", "meters", "presetList", "presetLoaded", "update"]) {
                    rec.got[name] = 0;
                    backend.addEventListener(name, p => { rec.got[name]++; rec.last[name] = p; });
                }
                const emit = backend.emitEvent.bind(backend);
                backend.emitEvent = (name, payload) => { rec.sent.push({ n: name, p: payload }); return emit(name, payload); };
            }
            return true;)JS");
        ASSERT_TRUE ((bool) installed);
    }

    int received (const char* event)
    {
        return (int) probe().getProperty ("rec", {}).getProperty ("got", {}).getProperty (event, -1);
    }

    juce::var lastReceived (const char* event)
    {
        return evalInPage ("return window.__e2e.last[" + jsString (event) + "] || null;");
    }

    juce::StringArray sentByPage()
    {
        juce::StringArray names;

        // Held here: the list lives inside the answer.
        const auto sent = probe()["rec"]["sent"];

        if (auto* list = sent.getArray())
            for (const auto& n : *list)
                names.add (n.toString());

        return names;
    }

    /** Waits until the page has received `ticks` more "meters" events: that many timer ticks have run.
        A tick sends "meters" only when a value changed, so the host position moves meanwhile. */
    void waitForTicks (int ticks)
    {
        const auto start = received ("meters");
        EXPECT_TRUE (e2e::runUntil (
            [&]
            {
                processor->hostTimeInSeconds = processor->hostTimeInSeconds.load() + 0.001;
                return received ("meters") >= start + ticks;
            },
            eventTimeoutMs));
    }

    /** Sends an event from the page exactly as its own script does. */
    void emitFromPage (const juce::String& name, const juce::String& payloadJson)
    {
        evalInPage ("window.__JUCE__.backend.emitEvent(" + jsString (name) + ", " + payloadJson + "); return true;");
    }

    /** Puts a shell script named `name` first on the PATH, in place of the system's program. */
    juce::File installFakeProgram (const juce::String& name, const juce::String& body)
    {
        const auto bin = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("fake-bin");
        bin.createDirectory();
        const auto script = bin.getChildFile (name);
        EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n"));
        EXPECT_TRUE (script.setExecutePermission (true));

        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        if (!path.startsWith (bin.getFullPathName() + ":"))
            setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);

        return script;
    }

    juce::File appDataFile (const char* name)
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Tambla Vovuz")
            .getChildFile (name);
    }

    void setPlain (const juce::String& id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    struct Outcome
    {
        bool done = false;
        juce::var value;
    };

    /** The calls into the page still waiting for an answer, by token. Shared with the callbacks, which
        the web view may still hold after this fixture has gone. */
    struct Answers
    {
        std::map<juce::String, std::shared_ptr<Outcome>> pending;
    };

    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    juce::File documents;
    std::unique_ptr<TamblaAudioProcessor> processor;
    HostRecorder host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<e2e::HostWindow> window;
    juce::WebBrowserComponent* browser = nullptr;
};

TEST_F (EditorEndToEnd, PageShowsStatePresetsAndMetersOnScreen)
{
    // Values only the editor can bring to the page: a parameter state, a preset file and a transport.
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    processor->hostIsPlaying = true;
    processor->hostTimeInSeconds = 3723.0;

    const auto presets = documents.getChildFile ("Tambla Vovuz").getChildFile ("Presets");
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (
        presets.getChildFile ("E2E Probe.tambla").replaceWithText ("{\r\n  \"time\": 333,\r\n  \"fb\": 0.5\r\n}"));
    // A name outside ASCII: the whole "presetList" must still arrive.
    const juce::String accentedName (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Probe"));
    ASSERT_TRUE (presets.getChildFile (accentedName + ".tambla").replaceWithText ("{\r\n  \"fb\": 0.25\r\n}"));

    openEditorAndWaitForState();

    EXPECT_TRUE (e2e::runUntil ([&] { return probe()["presets"].getArray()->contains ("E2E Probe"); }, eventTimeoutMs))
        << "\"presetList\" did not reach the preset menu: " << juce::JSON::toString (probe());
    EXPECT_TRUE (probe()["presets"].getArray()->contains (accentedName))
        << "a preset named outside ASCII is missing: " << juce::JSON::toString (probe());
    EXPECT_TRUE (e2e::runUntil ([&] { return pageString ("osdR").contains ("1:02:03"); }, eventTimeoutMs))
        << "\"meters\" did not reach the transport read-out: " << pageString ("osdR");
    EXPECT_TRUE (pageString ("osdL").contains ("PLAY")) << pageString ("osdL");

    const auto shown = probe();
    EXPECT_TRUE ((bool) shown["plugin"]) << "the page did not find the framework's event bridge";
    EXPECT_EQ (shown["prev"].toString(), juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x80")))
        << "the page's arrow came through wrongly";
    EXPECT_EQ (shown["fb"].toString(), "13%");
    EXPECT_EQ (shown["agc"].toString(), "true");

    // The first size of a new instance without a settings file: scale 0.97 of the 750 px page.
    EXPECT_EQ (editor->getWidth(), 728);

    // Let the window settle, then look at it as a user would.
    e2e::runFor (1500);
    const auto shot = e2e::artifactsFolder().getChildFile ("editor-in-process.png");
    ASSERT_TRUE (e2e::takeScreenshot (shot));
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid());
    const auto census = e2e::censusOf (image, editor->getScreenBounds());
    EXPECT_TRUE (e2e::looksLikeThePage (census))
        << "violet " << census.violet << " bright " << census.bright << " colours " << census.distinct << " of "
        << census.total << " pixels; see " << shot.getFullPathName();
}

TEST_F (EditorEndToEnd, PageControlsSetParametersWithHostGestures)
{
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    installPageRecorder();
    host.entries.clear();

    // Four wheel notches up on Feedback: 0.13 of 0..1.1 moves by 4 x 0.025 of its travel to 0.24.
    evalInPage (R"JS(
        const knob = document.getElementById("k-fb");
        const r = knob.getBoundingClientRect();
        for (let i = 0; i < 4; ++i)
            knob.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true,
                                                         clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }));
        return true;)JS");

    const auto fb = indexOf ("fb");
    ASSERT_TRUE (e2e::runUntil ([&] { return host.count (HostRecorder::Kind::end, fb) == 1; }, eventTimeoutMs))
        << "the wheel gesture never ended for the host";
    EXPECT_NEAR (plain ("fb"), 0.24f, 1.0e-4f);
    EXPECT_EQ (host.count (HostRecorder::Kind::begin, fb), 1);
    EXPECT_EQ (host.gestureIndices(), std::set<int>{fb}) << "only Feedback was touched";

    // begin, the re-sent old value, the new value, end: the values sit inside the gesture.
    const auto& e = host.entries;
    const auto firstFb = std::find_if (e.begin(), e.end(), [&] (const auto& x) { return x.index == fb; });
    ASSERT_NE (firstFb, e.end());
    EXPECT_EQ (firstFb->kind, HostRecorder::Kind::begin);
    const auto lastFb = std::find_if (e.rbegin(), e.rend(), [&] (const auto& x) { return x.index == fb; });
    EXPECT_EQ (lastFb->kind, HostRecorder::Kind::end);
    const auto newValue = std::find_if (
        e.rbegin(), e.rend(), [&] (const auto& x) { return x.index == fb && x.kind == HostRecorder::Kind::value; });
    ASSERT_NE (newValue, e.rend());
    EXPECT_NEAR (newValue->value, param ("fb").convertTo0to1 (0.24f), 1.0e-4f);

    const auto sent = sentByPage();
    EXPECT_TRUE (sent.contains ("touch") && sent.contains ("params")) << sent.joinIntoString (",");
    EXPECT_EQ (pageString ("fb"), "24%");

    // The page's own change does not come back as "state".
    const auto statesBefore = received ("state");
    waitForTicks (10);
    EXPECT_EQ (received ("state"), statesBefore) << "the editor echoed the page's own change";

    // Switches pressed without a touch: each is a gesture of its own.
    host.entries.clear();
    evalInPage ("document.getElementById('agc').click(); document.getElementById('bypass').click(); return true;");
    const auto agc = indexOf ("agc");
    const auto bypass = indexOf ("bypass");
    ASSERT_TRUE (e2e::runUntil (
        [&]
        { return host.count (HostRecorder::Kind::end, agc) == 1 && host.count (HostRecorder::Kind::end, bypass) == 1; },
        eventTimeoutMs));
    EXPECT_EQ (plain ("agc"), 0.0f);
    EXPECT_EQ (plain ("bypass"), 1.0f);
    EXPECT_EQ (host.count (HostRecorder::Kind::begin, agc), 1);
    EXPECT_EQ (host.count (HostRecorder::Kind::begin, bypass), 1);
    EXPECT_EQ (host.gestureIndices(), (std::set<int>{agc, bypass}));
    EXPECT_EQ (plain ("fb"), 0.24f) << "unchanged values in the same \"params\" must not move";
}

TEST_F (EditorEndToEnd, PageFollowsHostAutomation)
{
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    installPageRecorder();

    setPlain ("mix", 0.75f);
    setPlain ("dryKill", 1.0f);
    setPlain ("satType", 2.0f);

    EXPECT_TRUE (e2e::runUntil (
        [&]
        {
            const auto p = probe();
            return p["mix"] == "75% wet" && p["dryKill"] == "true" && p["fuzz"] == "true";
        },
        eventTimeoutMs))
        << juce::JSON::toString (probe());

    const auto state = lastReceived ("state");
    EXPECT_DOUBLE_EQ ((double) state["mix"], 0.75);
    EXPECT_EQ (state["satType"].toString(), "fuzz");
    EXPECT_EQ (state["version"].toString(), "1.1.4");

    // A host tempo change alone is part of the snapshot too.
    const auto states = received ("state");
    processor->hostBpm = 90.0f;
    EXPECT_TRUE (e2e::runUntil ([&] { return received ("state") > states; }, eventTimeoutMs));
    EXPECT_DOUBLE_EQ ((double) lastReceived ("state")["bpm"], 90.0);
}

TEST_F (EditorEndToEnd, WindowThatNobodySeesHidesThePageAndStopsItsFeed)
{
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    installPageRecorder();
    waitForTicks (2);

    // Held across the hidden time: a knob's gesture and the open preset dialog.
    emitFromPage ("touch", R"({"key":"fb","on":true})");
    evalInPage ("document.getElementById('psOpen').click(); return true;");
    const auto pageLooks = [this]
    {
        return evalInPage (R"JS(
            return { state: document.visibilityState,
                     halo: document.querySelector('#kQuorl .halo').style.opacity,
                     band: document.querySelector('.unit > .band').style.transform,
                     clock: document.getElementById('osdR').textContent,
                     dialog: !document.getElementById('pwin').hidden };)JS");
    };

    // The host closes its window as hosts do: the window is unmapped and the editor stays.
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    peer->setVisible (false);

    ASSERT_TRUE (e2e::runUntil ([&] { return pageLooks()["state"] == "hidden"; }, eventTimeoutMs))
        << "the page never became hidden";

    // Nothing that only changes the picture arrives, and nothing on the page moves, while the host's
    // position runs and its automation changes a value.
    const auto before = pageLooks();
    const auto meters = received ("meters"), states = received ("state");
    setPlain ("mix", 0.3f);
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1500;
    e2e::runUntil (
        [&]
        {
            processor->hostTimeInSeconds = processor->hostTimeInSeconds.load() + 1.0;
            return juce::Time::getMillisecondCounterHiRes() >= end;
        },
        3000);

    const auto during = pageLooks();
    EXPECT_EQ (received ("meters"), meters);
    EXPECT_EQ (received ("state"), states);
    EXPECT_EQ (during["halo"], before["halo"]);
    EXPECT_EQ (during["band"], before["band"]);
    EXPECT_EQ (during["clock"], before["clock"]);

    // Shown again: the host's change and the running feed come back; the gesture and the dialog stayed.
    peer->setVisible (true);
    EXPECT_TRUE (e2e::runUntil (
        [&]
        {
            processor->hostTimeInSeconds = processor->hostTimeInSeconds.load() + 0.001;
            return pageLooks()["state"] == "visible" && pageString ("mix") == "30% wet" && received ("meters") > meters;
        },
        eventTimeoutMs))
        << juce::JSON::toString (probe());

    const auto after = pageLooks();
    EXPECT_TRUE ((bool) after["dialog"]);
    EXPECT_NE (after["clock"], before["clock"]) << "the clock shows the host's position again";
    EXPECT_EQ (host.count (HostRecorder::Kind::begin, indexOf ("fb")), 1);
    EXPECT_EQ (host.count (HostRecorder::Kind::end, indexOf ("fb")), 0);
}

TEST_F (EditorEndToEnd, ClosingDuringAGestureEndsItOnceAndAReopenedEditorWorks)
{
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    host.entries.clear();

    // A press on Wobble that is never released.
    evalInPage (R"JS(
        const knob = document.getElementById("k-wob");
        const r = knob.getBoundingClientRect();
        knob.dispatchEvent(new PointerEvent("pointerdown", { pointerId: 1, pointerType: "mouse", isPrimary: true,
                                                             button: 0, buttons: 1, bubbles: true, cancelable: true,
                                                             clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }));
        return true;)JS");

    const auto wob = indexOf ("wob");
    ASSERT_TRUE (e2e::runUntil ([&] { return host.count (HostRecorder::Kind::begin, wob) == 1; }, eventTimeoutMs))
        << "the press did not open a host gesture";
    EXPECT_EQ (host.count (HostRecorder::Kind::end, wob), 0);

    closeEditor();
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
    EXPECT_EQ (host.count (HostRecorder::Kind::end, wob), 1) << "closing must end the open gesture";

    // A new editor for the same processor loads the page again and gets the state again.
    setPlain ("fb", 0.5f);
    host.entries.clear();
    openEditorAndWaitForState();
    EXPECT_TRUE (e2e::runUntil ([&] { return pageString ("fb") == "50%"; }, eventTimeoutMs));
    e2e::runFor (500);
    EXPECT_EQ (host.count (HostRecorder::Kind::end, wob), 0) << "no second end after the reopen";
    EXPECT_EQ (host.count (HostRecorder::Kind::begin, wob), 0);
}

TEST_F (EditorEndToEnd, PresetDialogSavesDeletesAndImportsFiles)
{
    // The system's file dialog answers with a file outside the presets folder.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto chosen = home.getChildFile ("Import").getChildFile ("Night Drive.json");
    ASSERT_TRUE (chosen.getParentDirectory().createDirectory());
    ASSERT_TRUE (chosen.replaceWithText (R"({"data": {"mix": 0.61, "sync": false, "time": 333, "mode": "normal"}})"));
    installFakeProgram ("zenity", "case \"$*\" in *--version*) echo 3.44.0; exit 0;; esac\nprintf '%s\\n' '" +
                                      chosen.getFullPathName() + "'");

    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    installPageRecorder();

    const auto presets = documents.getChildFile ("Tambla Vovuz").getChildFile ("Presets");
    const auto listed = [&] (const char* name)
    {
        const auto items = lastReceived ("presetList")["items"];
        if (auto* array = items.getArray())
            for (const auto& item : *array)
                if (item["name"].toString() == name)
                    return true;
        return false;
    };

    // Save: the file holds the page's sound, and the editor's list names it.
    evalInPage (R"JS(
        document.getElementById("psOpen").click();
        document.getElementById("pwName").value = "Warm Dub";
        document.getElementById("pwSave").click();
        return true;)JS");
    const auto saved = presets.getChildFile ("Warm Dub.tambla");
    ASSERT_TRUE (e2e::runUntil ([&] { return saved.existsAsFile() && listed ("Warm Dub"); }, eventTimeoutMs))
        << "\"presetSave\" wrote no file or sent no list";
    const auto written = juce::JSON::parse (saved);
    EXPECT_NEAR ((double) written["time"], 777.0, 0.001);
    EXPECT_FALSE ((bool) written["sync"]);

    // Delete, confirmed with the second click: to the trash, and out of the list.
    evalInPage (R"JS(
        const del = document.querySelector('#pwList button[aria-label="Delete Warm Dub"]');
        del.click();
        del.click();
        return true;)JS");
    const auto trashed = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}))
                             .getChildFile ("Trash/files/Warm Dub.tambla");
    ASSERT_TRUE (e2e::runUntil ([&] { return !saved.exists() && !listed ("Warm Dub"); }, eventTimeoutMs))
        << "\"presetDelete\" left the file or the list";
    EXPECT_TRUE (trashed.existsAsFile());

    // Load preset file: the dialog's choice is copied in, listed, and its sound reaches the processor.
    evalInPage ("document.getElementById('pwLoad').click(); return true;");
    ASSERT_TRUE (e2e::runUntil ([&] { return received ("presetLoaded") == 1; }, eventTimeoutMs))
        << "\"presetLoad\" never came back as \"presetLoaded\"";
    EXPECT_TRUE (presets.getChildFile ("Night Drive.tambla").existsAsFile());
    EXPECT_TRUE (listed ("Night Drive"));
    EXPECT_EQ (lastReceived ("presetLoaded")["name"].toString(), "Night Drive");
    EXPECT_TRUE (e2e::runUntil ([&] { return std::abs (plain ("mix") - 0.61f) < 1.0e-6f; }, eventTimeoutMs))
        << "mix " << plain ("mix");
    EXPECT_EQ (plain ("pingpong"), 0.0f);
}

TEST_F (EditorEndToEnd, UpdateBannerOpensTheDownloadAndRecordsTheDismissal)
{
    const auto record = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("opened.txt");
    installFakeProgram ("xdg-open", "printf '%s\\n' \"$@\" >> '" + record.getFullPathName() + "'");

    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();

    const auto download = "https://" + juce::String (makerSiteDomain) + "/download/tambla?v=9.0.0";
    dynamic_cast<TamblaAudioProcessorEditor&> (*editor).setUpdateInfo ({"9.0.0", download, "Faster"});
    ASSERT_TRUE (e2e::runUntil ([&] { return (bool) evalInPage ("return !document.getElementById('updBar').hidden;"); },
                                eventTimeoutMs))
        << "the banner never showed the update";

    // A link elsewhere is refused; the banner's download goes to the system's opener, as one argument.
    emitFromPage ("openUrl", R"({"url": "https://example.org/download"})");
    evalInPage ("document.getElementById('updGet').click(); return true;");
    ASSERT_TRUE (e2e::runUntil ([&] { return record.existsAsFile(); }, eventTimeoutMs)) << "nothing was opened";
    e2e::runFor (300);
    EXPECT_EQ (record.loadFileAsString(), download + "\n");

    evalInPage ("document.getElementById('updX').click(); return true;");
    const auto updates = appDataFile ("updates.xml");
    EXPECT_TRUE (e2e::runUntil (
        [&]
        {
            const auto xml = juce::parseXML (updates);
            return xml != nullptr && xml->getStringAttribute ("dismissed") == "9.0.0";
        },
        eventTimeoutMs))
        << updates.loadFileAsString();
}

TEST_F (EditorEndToEnd, UnfocusGivesTheKeyboardToTheEditor)
{
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    ASSERT_FALSE (editor->hasKeyboardFocus (false));

    // Any payload: the event alone counts.
    emitFromPage ("unfocus", "42");
    ASSERT_TRUE (e2e::runUntil ([&] { return editor->hasKeyboardFocus (false); }, eventTimeoutMs))
        << "the editor did not take the keyboard";
}

TEST_F (EditorEndToEnd, WindowHeightFollowsThePagesHeightAlsoInTheNarrowLayout)
{
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();

    const auto stageHeight = [&] { return (int) evalInPage ("return document.getElementById('stage').offsetHeight;"); };
    const auto fitted = [&] (int h)
    { return juce::roundToInt (editor->getWidth() / 750.0 * h) == editor->getHeight(); };

    const auto wide = stageHeight();
    ASSERT_TRUE (e2e::runUntil ([&] { return fitted (wide); }, eventTimeoutMs))
        << "\"fit\" " << wide << " did not size the window: " << editor->getWidth() << " x " << editor->getHeight();

    // Past the page's own reports at start-up (after its fonts, and 300 ms in).
    e2e::runFor (1000);

    // The host makes the window as narrow as it goes: the page lays itself out for a narrow window.
    editor->setSize (450, juce::roundToInt (0.6 * wide));
    int narrow = 0;
    ASSERT_TRUE (e2e::runUntil (
        [&]
        {
            narrow = stageHeight();
            return std::abs (narrow - wide) > 2;
        },
        eventTimeoutMs))
        << "the narrow layout did not change the page's height";
    EXPECT_TRUE (e2e::runUntil ([&] { return fitted (stageHeight()); }, eventTimeoutMs))
        << "no \"fit\" for the narrow height " << narrow << ": " << editor->getWidth() << " x " << editor->getHeight();
}

TEST_F (EditorEndToEnd, ResizedEditorLeavesItsScaleInTheSettingsFile)
{
    const auto settings = appDataFile ("settings.xml");
    const auto expected = [] (const char* scale)
    {
        return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TamblaVovuzSettings windowScale2=\"") +
               scale + "\"/>\r\n";
    };

    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    EXPECT_FALSE (settings.exists()) << "opening alone writes nothing";

    // Resized and left alone: written once the resizing has paused.
    editor->setSize (1000, editor->getHeight());
    EXPECT_TRUE (
        e2e::runUntil ([&] { return settings.loadFileAsString() == expected ("1.333333373069763"); }, eventTimeoutMs))
        << settings.loadFileAsString();

    // Resized and closed at once: written at closing.
    editor->setSize (900, editor->getHeight());
    closeEditor();
    EXPECT_EQ (settings.loadFileAsString(), expected ("1.200000047683716"));

    // A new instance starts at that scale.
    processor->removeListener (&host);
    processor = std::make_unique<TamblaAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    processor->addListener (&host);
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    EXPECT_EQ (editor->getWidth(), 900);
}

// What the page keeps for itself (its tint, its size, its own presets) is in the browser's local
// storage: a window opened later finds what an earlier one stored, and the storage lives in the
// product's web view folder.
TEST_F (EditorEndToEnd, PageStorageOutlivesTheWindowInTheProductsWebViewFolder)
{
    e2e::adoptOrphanedDescendants();
    setPlain ("sync", 0.0f);
    setPlain ("time", 777.0f);
    openEditorAndWaitForState();
    const auto token = juce::Uuid().toDashedString();
    ASSERT_TRUE ((bool) evalInPage ("localStorage.setItem('tambla.e2e', " + jsString (token) + "); return true;"));

    // Closed at once, as a user may close the window right after a change; opened again once the
    // closed web view's processes, the storage's last writers, have ended.
    closeEditor();
    ASSERT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() == 0; }, eventTimeoutMs))
        << e2e::countLiveDescendants() << " web view processes still run";
    e2e::reapExitedChildren();
    openEditorAndWaitForState();
    EXPECT_EQ (evalInPage ("return localStorage.getItem('tambla.e2e');").toString(), token);

    const auto stored = appDataFile ("WebView").findChildFiles (juce::File::findFiles, true, "*.localstorage");
    EXPECT_FALSE (stored.isEmpty()) << "no local storage in " << appDataFile ("WebView").getFullPathName();
}
} // namespace

// Run by hide-libraries.sh, which makes every WebKitGTK library unloadable for this program.
TEST_F (EditorEndToEnd, DISABLED_ShowsWhatIsMissingInPlaceOfThePageWithoutWebKit)
{
    editor.reset (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto* ours = dynamic_cast<TamblaAudioProcessorEditor*> (editor.get());
    ASSERT_NE (ours, nullptr);
    window = std::make_unique<e2e::HostWindow> (*editor);

    // Known as soon as the window is on screen: the web view's helper, the one process that loads its
    // libraries, reports that there are none.
    EXPECT_TRUE (e2e::runUntil ([&] { return ours->getWebViewProblemForTesting().isNotEmpty(); }, eventTimeoutMs));
    const auto problem = ours->getWebViewProblemForTesting();
    EXPECT_TRUE (problem.contains ("WebKitGTK 4.1")) << problem;
    EXPECT_TRUE (problem.contains ("libwebkit2gtk-4.1-0")) << problem;
    EXPECT_FALSE (ours->getBrowserForTesting().isVisible());
    EXPECT_TRUE (e2e::waitForScreen (*editor, "editor-without-webkit.png", e2e::looksLikeTheMessage, eventTimeoutMs));

    // The effect and the host's controls keep working.
    host.entries.clear();
    param ("mix").setValueNotifyingHost (param ("mix").convertTo0to1 (0.9f));
    EXPECT_FLOAT_EQ (plain ("mix"), 0.9f);
    EXPECT_EQ (host.count (HostRecorder::Kind::value, indexOf ("mix")), 1);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i));

    processor->processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, buffer.getNumSamples()), 0.01f);
    e2e::runFor (200);
}
