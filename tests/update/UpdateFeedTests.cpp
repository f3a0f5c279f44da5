// The whole check against a real HTTPS server on 127.0.0.1:443 that the test starts with a certificate of
// its own: the gate, the request on the worker, the validation, the cache and the delivery.
#include "TestCertificateTrust.h"
#include "UpdateTestSupport.h"

#include "targets/Identity.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using namespace UpdateTestSupport;
using UpdateCheck::Info;

namespace
{
const juce::String site (makerSiteDomain);
const juce::String link = "https://" + site + "/downloads/tambla-vovuz-1.2.0.exe";
constexpr juce::int64 now = 1765000000000;
constexpr juce::int64 minute = 60 * 1000;
constexpr juce::int64 hour = 60 * minute;

// Generous: a check ends within the 5 s connection time-out; this only keeps a broken build from hanging.
constexpr int workerLimitMs = 60000;

// Well past the deadline of a request (a few seconds), yet far short of the 40 s and more that a server
// trickling its answer keeps a request without one going.
constexpr int cutOffLimitMs = 25000;

bool run (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess process;

    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    const auto finished = process.waitForProcessToFinish (60000); // its output is small: the pipe never fills
    output = finished ? process.readAllProcessOutput() : juce::String ("(did not finish)");
    return finished && process.getExitCode() == 0;
}

class FeedServer
{
public:
    FeedServer()
    {
        juce::String output;

        if (!run ({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                   "-keyout", folder.getChildFile ("key.pem").getFullPathName(), "-out",
                   certificate().getFullPathName()},
                  output))
        {
            problem = "could not make the test certificate with openssl: " + output;
            return;
        }

        setBehaviour (juce::JSON::parse ("{\"mode\":\"answer\",\"body\":\"\"}"));

        if (!process.start (juce::StringArray{"python3", TAMBLA_FEED_SERVER_SCRIPT, folder.getFullPathName()}, 0))
        {
            problem = "could not start python3";
            return;
        }

        // The server reports through files, so a server that hangs cannot hang the test.
        for (int waited = 0; waited < 60000; waited += 10)
        {
            if (folder.getChildFile ("ready").existsAsFile())
                return;

            if (folder.getChildFile ("failed").existsAsFile())
            {
                problem = "the test server did not start: " + folder.getChildFile ("failed").loadFileAsString();
                return;
            }

            if (!process.isRunning())
                break;

            juce::Thread::sleep (10);
        }

        problem = "the test server did not start on 127.0.0.1:443";
    }

    ~FeedServer()
    {
        process.kill();
        folder.deleteRecursively();
    }

    bool isReady() const { return problem.isEmpty(); }
    juce::String getProblem() const { return problem; }
    juce::File certificate() const { return folder.getChildFile ("cert.pem"); }

    void setBehaviour (const juce::var& behaviour)
    {
        folder.getChildFile ("trickle.log").deleteFile();
        folder.getChildFile ("behaviour.json").replaceWithText (juce::JSON::toString (behaviour));
    }

    void answer (const juce::String& body, int status = 200)
    {
        auto* behaviour = new juce::DynamicObject();
        behaviour->setProperty ("mode", "answer");
        behaviour->setProperty ("status", status);
        behaviour->setProperty ("body", body);
        setBehaviour (juce::var (behaviour));
    }

    // The bytes a "trickle" answer sent before its client went; -1 when it has not ended within `limitMs`.
    int waitForTrickleEnd (int limitMs)
    {
        const auto log = folder.getChildFile ("trickle.log");

        for (int waited = 0; waited < limitMs; waited += 20)
        {
            if (log.existsAsFile() && log.getSize() > 0)
                return log.loadFileAsString().getIntValue();

            juce::Thread::sleep (20);
        }

        return -1;
    }

    // True once a request has reached the server, within `limitMs`.
    bool waitForRequest (int limitMs)
    {
        const auto log = folder.getChildFile ("requests.log");

        for (int waited = 0; waited < limitMs; waited += 10)
        {
            if (log.existsAsFile() && log.getSize() > 0)
                return true;

            juce::Thread::sleep (10);
        }

        return false;
    }

    juce::StringArray takeRequests()
    {
        const auto log = folder.getChildFile ("requests.log");
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString().trim());
        lines.removeEmptyStrings();
        log.deleteFile();
        return lines;
    }

private:
    const juce::File folder = makeFolder();

    static juce::File makeFolder()
    {
        auto result = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("tambla-feed-server", {});
        result.createDirectory();
        return result;
    }

    juce::ChildProcess process;
    juce::String problem;
};

juce::String feedAnswer (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", version);
    object->setProperty ("url", url);
    object->setProperty ("notes", notes);
    return juce::JSON::toString (juce::var (object), true);
}

// Stands in for the editor: receives the update through a safe pointer, as the editor's callback does.
struct Receiver : public juce::Component
{
    std::vector<Info> received;

    UpdateCheck::Callback callback()
    {
        return [safe = juce::Component::SafePointer<Receiver> (this)] (Info info)
        {
            if (auto* target = safe.getComponent())
                target->received.push_back (std::move (info));
        };
    }
};

class Feed : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<FeedServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        if (!server->isReady())
            GTEST_SKIP() << server->getProblem();

        removeState();
        server->takeRequests();
        setTestCertificateFile (server->certificate().getFullPathName().toStdString());
    }

    void TearDown() override
    {
        EXPECT_TRUE (UpdateCheck::waitForRunningChecks (workerLimitMs));
        setTestCertificateFile ({});
        removeState();
    }

    // Starts a check at `clock`, waits for its worker and runs the delivery it posted.
    std::vector<Info> check (juce::int64 clock = now)
    {
        Receiver receiver;
        UpdateCheck::startUpdateCheck ("1.1.4", receiver.callback(), [clock] { return clock; });
        EXPECT_TRUE (UpdateCheck::waitForRunningChecks (workerLimitMs));
        runPendingMessages();
        return receiver.received;
    }

    static juce::String attribute (const char* name)
    {
        return UpdateCheck::loadUpdateState (UpdateCheck::updateAppName)->getStringAttribute (name);
    }

    static std::unique_ptr<FeedServer> server;
};

std::unique_ptr<FeedServer> Feed::server;

TEST_F (Feed, AcceptedAnswerIsCachedAndDeliveredOnce)
{
    const auto notes = juce::String::repeatedString ("Smoother wow. ", 15).substring (0, 200);
    server->answer (feedAnswer ("1.2.0", link, notes));

    const auto delivered = check();
    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_EQ (delivered[0].version, "1.2.0");
    EXPECT_EQ (delivered[0].url, link);
    EXPECT_EQ (delivered[0].notes, notes.substring (0, 160));
    EXPECT_TRUE (server->takeRequests().contains ("/updates/tambla-vovuz.json"));

    const auto state = UpdateCheck::loadUpdateState (UpdateCheck::updateAppName);
    ASSERT_EQ (state->getNumAttributes(), 4);
    const juce::StringArray expectedNames{"lastCheck", "latest", "url", "notes"};
    const juce::StringArray expectedValues{juce::String (now), "1.2.0", link, notes.substring (0, 160)};

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (state->getAttributeName (i), expectedNames[i]);
        EXPECT_EQ (state->getAttributeValue (i), expectedValues[i]);
    }

    // Within twelve hours: no request, and the cache offers the same update.
    EXPECT_TRUE (check (now + 11 * hour).empty());
    EXPECT_EQ (attribute ("lastCheck"), juce::String (now));

    const auto cached = UpdateCheck::getCachedUpdate ("1.1.4");
    ASSERT_TRUE (cached.has_value());
    EXPECT_EQ (cached->version, "1.2.0");
    EXPECT_EQ (cached->notes, notes.substring (0, 160));
}

struct OutcomeCase
{
    const char* name;
    juce::var behaviour;
    juce::String dismissed;     // empty: none
    juce::String cachedVersion; // empty: nothing cached
    bool delivered;
};

void PrintTo (const OutcomeCase& c, std::ostream* os) { *os << c.name; }

juce::var answerBehaviour (const juce::String& body, int status = 200)
{
    auto* behaviour = new juce::DynamicObject();
    behaviour->setProperty ("mode", "answer");
    behaviour->setProperty ("status", status);
    behaviour->setProperty ("body", body);
    return juce::var (behaviour);
}

juce::var redirectBehaviour (int count, const juce::String& body)
{
    auto behaviour = answerBehaviour (body);
    behaviour.getDynamicObject()->setProperty ("mode", "redirect");
    behaviour.getDynamicObject()->setProperty ("count", count);
    return behaviour;
}

juce::var modeBehaviour (const char* mode)
{
    auto* behaviour = new juce::DynamicObject();
    behaviour->setProperty ("mode", mode);
    return juce::var (behaviour);
}

// A valid answer of exactly `length` characters, padded with `padding` in a member that is ignored.
juce::String answerOfLength (int length, juce::juce_wchar padding)
{
    const juce::String start = "{\"version\":\"1.2.0\",\"url\":\"" + link + "\",\"notes\":\"n\",\"pad\":\"";
    const juce::String end = "\"}";
    return start +
           juce::String::repeatedString (juce::String::charToString (padding), length - start.length() - end.length()) +
           end;
}

class FeedOutcome : public Feed, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P (FeedOutcome, IsCachedAndDeliveredOnlyWhenValidNewerAndNotDismissed)
{
    const auto& c = GetParam();

    if (c.dismissed.isNotEmpty())
    {
        auto state = UpdateCheck::loadUpdateState (UpdateCheck::updateAppName);
        state->setAttribute ("dismissed", c.dismissed);
        UpdateCheck::writeUpdateState (*state, UpdateCheck::updateAppName);
    }

    server->setBehaviour (c.behaviour);
    const auto delivered = check();

    EXPECT_EQ (attribute ("lastCheck"), juce::String (now)); // whatever the outcome
    EXPECT_EQ (attribute ("latest"), c.cachedVersion);
    EXPECT_EQ (delivered.size(), c.delivered ? 1u : 0u);

    if (c.delivered && !delivered.empty())
    {
        EXPECT_EQ (delivered[0].version, c.cachedVersion);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, FeedOutcome,
    ::testing::Values (
        OutcomeCase{"running version", answerBehaviour (feedAnswer ("1.1.4", link, "")), {}, "1.1.4", false},
        OutcomeCase{"dots only", answerBehaviour (feedAnswer ("...", link, "")), {}, "...", false},
        OutcomeCase{"dismissed version", answerBehaviour (feedAnswer ("1.3.0", link, "")), "1.3.0", "1.3.0", false},
        OutcomeCase{"another than the dismissed", answerBehaviour (feedAnswer ("1.3.1", link, "")), "1.3.0", "1.3.1",
                    true},
        OutcomeCase{
            "www form", answerBehaviour (feedAnswer ("1.2.0", "https://www." + site + "/dl", "")), {}, "1.2.0", true},
        OutcomeCase{"version trimmed", answerBehaviour (feedAnswer (" 1.2.0\t", link, "")), {}, "1.2.0", true},
        OutcomeCase{"plain http", answerBehaviour (feedAnswer ("1.2.0", "http://" + site + "/dl", "")), {}, {}, false},
        OutcomeCase{
            "foreign host", answerBehaviour (feedAnswer ("1.2.0", "https://example.org/dl", "")), {}, {}, false},
        OutcomeCase{"letter in version", answerBehaviour (feedAnswer ("1.2b", link, "")), {}, {}, false},
        OutcomeCase{"answer of 4097 characters", answerBehaviour (answerOfLength (4097, 'x')), {}, {}, false},
        OutcomeCase{"answer of 4096 characters in more bytes",
                    answerBehaviour (answerOfLength (4096, 0x00e9)),
                    {},
                    "1.2.0",
                    true},
        OutcomeCase{"error page", answerBehaviour ("<html><body>Not Found</body></html>", 404), {}, {}, false},
        // the status is not asked for: a feed body is a feed body
        OutcomeCase{
            "feed with an error status", answerBehaviour (feedAnswer ("1.2.0", link, ""), 503), {}, "1.2.0", true},
        OutcomeCase{"three redirects", redirectBehaviour (3, feedAnswer ("1.2.0", link, "")), {}, "1.2.0", true},
        OutcomeCase{"four redirects", redirectBehaviour (4, feedAnswer ("1.2.0", link, "")), {}, {}, false},
        OutcomeCase{"endless answer", modeBehaviour ("endless"), {}, {}, false}),
    [] (const auto& testCase) { return juce::String (testCase.param.name).replaceCharacter (' ', '_').toStdString(); });

TEST_F (Feed, RedirectsAreFollowed)
{
    server->setBehaviour (redirectBehaviour (3, feedAnswer ("1.2.0", link, "")));
    ASSERT_EQ (check().size(), 1u);
    // Only this test's hops are checked: another program's request may reach the same server.
    const auto requests = server->takeRequests();
    const auto first = requests.indexOf ("/hop/1");
    ASSERT_GE (first, 1);
    EXPECT_EQ (requests[first - 1], "/updates/tambla-vovuz.json");
    EXPECT_EQ (requests[first + 1], "/hop/2");
    EXPECT_EQ (requests[first + 2], "/hop/3");
    EXPECT_FALSE (requests.contains ("/hop/4"));
}

TEST_F (Feed, UnknownCertificateIsRefused)
{
    setTestCertificateFile ({}); // only the system's roots: the test server's certificate is not among them
    server->answer (feedAnswer ("1.2.0", link, ""));

    EXPECT_TRUE (check().empty());
    EXPECT_EQ (attribute ("latest"), juce::String());
    EXPECT_EQ (attribute ("lastCheck"), juce::String (now));
}

class FeedTrickle : public Feed, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (FeedTrickle, IsCutOffAtTheRequestDeadline)
{
    server->setBehaviour (modeBehaviour (GetParam()));
    Receiver receiver;
    UpdateCheck::startUpdateCheck ("1.1.4", receiver.callback(), [] { return now; });

    EXPECT_TRUE (UpdateCheck::waitForRunningChecks (cutOffLimitMs));
    EXPECT_GE (server->waitForTrickleEnd (workerLimitMs), 0); // the connection was dropped

    runPendingMessages();
    EXPECT_TRUE (receiver.received.empty());
    EXPECT_EQ (attribute ("latest"), juce::String());
    EXPECT_EQ (attribute ("lastCheck"), juce::String (now));
}

// A body that never ends, and headers that never end, so that the body never starts.
INSTANTIATE_TEST_SUITE_P (Modes, FeedTrickle, ::testing::Values ("trickle", "trickle-headers"),
                          [] (const auto& testCase)
                          { return juce::String (testCase.param).replaceCharacter ('-', '_').toStdString(); });

class FeedShutdown : public Feed, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (FeedShutdown, CancelsTheRunningRequest)
{
    server->setBehaviour (modeBehaviour (GetParam()));
    Receiver receiver;
    UpdateCheck::startUpdateCheck ("1.1.4", receiver.callback(), [] { return now; });
    ASSERT_TRUE (server->waitForRequest (workerLimitMs));

    // What the framework does on the message thread when the last plug-in instance goes: it returns once
    // the check has ended, and no later than the request's deadline.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, cutOffLimitMs);
    EXPECT_TRUE (UpdateCheck::waitForRunningChecks (0));

    if (juce::String (GetParam()).startsWith ("trickle"))
    {
        // The connection was dropped long before a whole answer could have come.
        const auto sent = server->waitForTrickleEnd (workerLimitMs);
        EXPECT_GE (sent, 0);
        EXPECT_LT (sent, 4096);
    }

    runPendingMessages();
    EXPECT_TRUE (receiver.received.empty());
    EXPECT_EQ (attribute ("latest"), juce::String());
    EXPECT_EQ (attribute ("lastCheck"), juce::String (now));
}

// No answer at all, an answer's body that never ends, and headers that never end.
INSTANTIATE_TEST_SUITE_P (Modes, FeedShutdown, ::testing::Values ("silent", "trickle", "trickle-headers"),
                          [] (const auto& testCase)
                          { return juce::String (testCase.param).replaceCharacter ('-', '_').toStdString(); });

TEST_F (Feed, ReceiverGoneBeforeTheDeliveryIsLeftAlone)
{
    server->answer (feedAnswer ("1.2.0", link, "n"));
    auto receiver = std::make_unique<Receiver>();
    UpdateCheck::startUpdateCheck ("1.1.4", receiver->callback(), [] { return now; });
    ASSERT_TRUE (UpdateCheck::waitForRunningChecks (workerLimitMs));

    receiver.reset(); // the editor closes while the delivery waits on the message queue
    runPendingMessages();

    // The answer stays cached for the next editor.
    const auto cached = UpdateCheck::getCachedUpdate ("1.1.4");
    ASSERT_TRUE (cached.has_value());
    EXPECT_EQ (cached->version, "1.2.0");
}

// Holds the worker after it has read the state file to cache an answer, until the test's dismissal has been
// written or a second has passed. A dismissal that has to wait for the worker's write cannot end sooner.
juce::WaitableEvent workerHasReadTheState, dismissalWritten;

void holdBetweenReadAndWrite()
{
    workerHasReadTheState.signal();
    dismissalWritten.wait (1000);
}

TEST_F (Feed, ADismissalWhileTheWorkerCachesItsAnswerIsKept)
{
    server->answer (feedAnswer ("1.2.0", link, "n"));
    workerHasReadTheState.reset();
    dismissalWritten.reset();
    const auto previousPause = UpdateCheck::setCachePause (holdBetweenReadAndWrite);

    Receiver receiver;
    UpdateCheck::startUpdateCheck ("1.1.4", receiver.callback(), [] { return now; });
    const auto held = workerHasReadTheState.wait (workerLimitMs);

    if (held)
    {
        // The user dismisses the banner of the cached update on this (the message) thread meanwhile.
        UpdateCheck::updateDismissListener (juce::JSON::parse ("{\"version\":\"1.2.0\"}"));
        dismissalWritten.signal();
    }

    EXPECT_TRUE (UpdateCheck::waitForRunningChecks (workerLimitMs));
    UpdateCheck::setCachePause (previousPause);
    runPendingMessages();
    ASSERT_TRUE (held) << "the worker never cached its answer";

    EXPECT_EQ (attribute ("dismissed"), "1.2.0");
    EXPECT_EQ (attribute ("latest"), "1.2.0");
    EXPECT_EQ (attribute ("lastCheck"), juce::String (now));
    EXPECT_FALSE (UpdateCheck::getCachedUpdate ("1.1.4").has_value()) << "the dismissed version came back";
}

struct GateCase
{
    const char* name;
    std::optional<juce::String> lastCheck;
    bool requested;
};

void PrintTo (const GateCase& c, std::ostream* os) { *os << c.name; }

class FeedGate : public Feed, public ::testing::WithParamInterface<GateCase>
{
};

TEST_P (FeedGate, RequestsAtMostOnceEveryTwelveHours)
{
    const auto& c = GetParam();

    if (c.lastCheck.has_value())
    {
        juce::XmlElement state ("updates");
        state.setAttribute ("lastCheck", *c.lastCheck);
        UpdateCheck::writeUpdateState (state, UpdateCheck::updateAppName);
    }

    server->answer (feedAnswer ("1.2.0", link, ""));
    const auto delivered = check();

    EXPECT_EQ (delivered.size(), c.requested ? 1u : 0u);
    EXPECT_EQ (attribute ("lastCheck"), c.requested ? juce::String (now) : c.lastCheck.value_or (juce::String()));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, FeedGate,
    ::testing::Values (GateCase{"missing", std::nullopt, true}, GateCase{"empty", juce::String(), true},
                       GateCase{"not a number", juce::String ("soon"), true},
                       GateCase{"11 h 59 min ago", juce::String (now - 11 * hour - 59 * minute), false},
                       GateCase{"exactly 12 h ago", juce::String (now - 12 * hour), true},
                       GateCase{"in the future", juce::String (now + hour), false},
                       GateCase{"more than 12 h ahead", juce::String (now + 13 * hour), true}),
    [] (const auto& testCase) { return juce::String (testCase.param.name).replaceCharacter (' ', '_').toStdString(); });
} // namespace
