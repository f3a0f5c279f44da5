#include "update/UpdateCheck.h"

#include "helpers/FileReplace.h"
#include "helpers/JsonNesting.h"
#include "helpers/MakerSite.h"
#include "targets/Identity.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace UpdateCheck
{
const juce::String updateAppName (productName);
const juce::String updateFeedUrl (juce::String ("https://") + makerSiteDomain + "/updates/tambla-vovuz.json");

namespace
{
constexpr int connectionTimeoutMs = 5000;
constexpr int maxRedirects = 3;

// The whole request, redirects and the answer included, ends this long after it starts. The framework's
// own time-outs restart with every byte, so a server that trickles its answer could hold the worker, and
// a shutdown that waits for it, for minutes.
constexpr int requestDeadlineMs = connectionTimeoutMs + 1000;

// Enough bytes for the first 4096 characters in any text encoding the framework detects (a byte-order
// mark plus four bytes per character), and no more: an endless answer never fills the memory.
constexpr size_t maxAnswerBytes = 3 + 4 * (size_t) maxAnswerChars;

// Small reads so that a worker asked to stop at shutdown notices it between two of them.
constexpr int readChunkBytes = 512;

// Cancels a request at its deadline, or as soon as its check is asked to stop, from a thread of its own:
// the worker itself is blocked in the request.
class RequestDeadline final : private juce::Thread
{
public:
    RequestDeadline (juce::WebInputStream& requestToCancel, juce::Thread* checkThread, int deadlineMs) :
        juce::Thread ("Tambla Vovuz update deadline"), request (requestToCancel), check (checkThread),
        deadline (juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs)
    {
        startThread();
    }

    ~RequestDeadline() override
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (-1);
    }

    bool hasCutOff() const { return cutOff; }

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            const auto left = (int) (deadline - juce::Time::getMillisecondCounter());

            if (left <= 0 || (check != nullptr && check->threadShouldExit()))
            {
                cutOff = true;
                request.cancel();
                return;
            }

            wake.wait (juce::jmin (left, 50));
        }
    }

    juce::WebInputStream& request;
    juce::Thread* const check;
    const juce::uint32 deadline;
    juce::WaitableEvent wake;
    std::atomic<bool> cutOff{false};
};

class UpdateWorker final : public juce::Thread
{
public:
    explicit UpdateWorker (std::function<void()> jobToRun) :
        juce::Thread ("Tambla Vovuz update check"), job (std::move (jobToRun))
    {
    }

    ~UpdateWorker() override { stopThread (-1); }

    void run() override
    {
        job();
        job = nullptr; // the job's copies go with the worker, not with whoever deletes it
    }

private:
    std::function<void()> job;
};

// Owns the thread of every check, so that no worker runs code of this module after it has been unloaded:
// the framework's shutdown (when the last plug-in instance or the program goes) and, failing that, static
// destruction stop the running checks and wait for them.
class RunningChecks
{
public:
    static RunningChecks& get()
    {
        static RunningChecks instance;
        return instance;
    }

    // The last resort, bounded: when a process exits, the system may already have ended the workers
    // without letting them say so.
    ~RunningChecks() { stopAll (requestDeadlineMs); }

    void launch (std::function<void()> job)
    {
        const juce::ScopedLock sl (lock);
        removeFinished();

        if (!shutdownHookRegistered && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            new ShutdownHook(); // owned by the framework's shutdown list
            shutdownHookRegistered = true;
        }

        auto worker = std::make_unique<UpdateWorker> (std::move (job));

        if (worker->startThread())
            workers.push_back (std::move (worker));
    }

    // True when no check runs any more, after waiting at most `timeoutMs` (-1: no limit).
    bool waitForAll (int timeoutMs)
    {
        const juce::ScopedLock sl (lock);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

        for (auto& worker : workers)
        {
            const auto left = timeoutMs < 0 ? -1 : (int) (deadline - juce::Time::getMillisecondCounter());

            if (timeoutMs >= 0 && left <= 0)
                break;

            worker->waitForThreadToExit (left);
        }

        removeFinished();
        return workers.empty();
    }

    // Asks every check to stop and waits for them; their requests are cancelled at once. A worker still
    // running after `timeoutMs` is let go, not deleted.
    void stopAll (int timeoutMs)
    {
        const juce::ScopedLock sl (lock);

        for (auto& worker : workers)
            worker->signalThreadShouldExit();

        waitForAll (timeoutMs);

        for (auto& worker : workers)
            juce::ignoreUnused (worker.release());

        workers.clear();
    }

private:
    struct ShutdownHook final : public juce::DeletedAtShutdown
    {
        ~ShutdownHook() override
        {
            auto& checks = RunningChecks::get();
            checks.stopAll (requestDeadlineMs); // the message thread waits no longer than a request lasts

            const juce::ScopedLock sl (checks.lock);
            checks.shutdownHookRegistered = false;
        }
    };

    void removeFinished()
    {
        workers.erase (std::remove_if (workers.begin(), workers.end(),
                                       [] (const auto& worker) { return !worker->isThreadRunning(); }),
                       workers.end());
    }

    juce::CriticalSection lock;
    std::vector<std::unique_ptr<UpdateWorker>> workers;
    bool shutdownHookRegistered = false;
};

std::atomic<CachePause> cachePause{nullptr};

bool isCSpace (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The whole answer, but never more than maxAnswerBytes; empty when asked to stop.
juce::String readAnswer (juce::InputStream& stream)
{
    juce::MemoryOutputStream bytes;
    char chunk[readChunkBytes];

    while (bytes.getDataSize() < maxAnswerBytes)
    {
        if (juce::Thread::currentThreadShouldExit())
            return {};

        const auto wanted = (int) juce::jmin ((size_t) readChunkBytes, maxAnswerBytes - bytes.getDataSize());
        const auto got = stream.read (chunk, wanted);

        if (got <= 0)
            break;

        bytes.write (chunk, (size_t) got);
    }

    return bytes.toString();
}

// The answer's text; nothing when the request failed, was stopped or was cut off at its deadline.
std::optional<juce::String> requestAnswer (const juce::String& feedUrl)
{
    juce::WebInputStream stream (juce::URL (feedUrl), false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (maxRedirects);
    const RequestDeadline deadline (stream, juce::Thread::getCurrentThread(), requestDeadlineMs);

    if (!stream.connect (nullptr) || stream.isError())
        return std::nullopt;

    auto text = readAnswer (stream);

    if (deadline.hasCutOff())
        return std::nullopt;

    return text;
}
} // namespace

juce::File getUpdatesFile (const juce::String& appName)
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (appName);
    folder.createDirectory();
    return folder.getChildFile ("updates.xml");
}

std::unique_ptr<juce::XmlElement> loadUpdateState (const juce::String& appName)
{
    auto xml = juce::parseXML (getUpdatesFile (appName));

    if (xml != nullptr && xml->hasTagName ("updates"))
        return xml;

    return std::make_unique<juce::XmlElement> ("updates");
}

void writeUpdateState (const juce::XmlElement& state, const juce::String& appName)
{
    // Replaced whole: a reader never sees half a file, and a write cut short leaves the old one.
    replaceFileWholeWithText (getUpdatesFile (appName), formatUpdateState (state));
}

std::unique_ptr<juce::XmlElement> rewriteUpdateState (const juce::String& appName,
                                                      const std::function<bool (juce::XmlElement&)>& change)
{
    const FileRewriteLock rewrite (getUpdatesFile (appName));
    auto xml = loadUpdateState (appName);

    if (change (*xml))
        writeUpdateState (*xml, appName);

    return xml;
}

juce::String formatUpdateState (const juce::XmlElement& state)
{
    return state.toString (juce::XmlElement::TextFormat());
}

juce::int64 readLeadingInteger (const juce::String& text, juce::int64 lowest, juce::int64 highest)
{
    auto p = text.getCharPointer();

    while (isCSpace (*p))
        ++p;

    const bool negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    // Accumulated as a negative number, whose range is the larger one; clamped as soon as it leaves the range.
    const auto limit = negative ? lowest : -highest;
    juce::int64 value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (juce::int64) (*p - '0');

        if (value < (limit + digit) / 10)
            return negative ? lowest : highest;

        value = value * 10 - digit;
    }

    return negative ? value : -value;
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens (a.trim(), ".", "");
    const auto partsB = juce::StringArray::fromTokens (b.trim(), ".", "");
    const auto n = juce::jmax (partsA.size(), partsB.size());

    const auto component = [] (const juce::StringArray& parts, int i) -> juce::int64
    {
        return i < parts.size()
                   ? readLeadingInteger (parts[i], std::numeric_limits<int>::min(), std::numeric_limits<int>::max())
                   : 0;
    };

    for (int i = 0; i < n; ++i)
    {
        const auto x = component (partsA, i);
        const auto y = component (partsB, i);

        if (x != y)
            return x < y ? -1 : 1;
    }

    return 0;
}

bool isTrustedUpdateUrl (const juce::String& url)
{
    // The host rule of the links the page may open, so the banner never offers one that they refuse.
    return url.startsWith ("https://") && isMakerSiteAddress (url);
}

std::optional<Info> getCachedUpdate (const juce::String& currentVersion)
{
    const auto xml = loadUpdateState (updateAppName);
    const auto latest = xml->getStringAttribute ("latest");
    const auto url = xml->getStringAttribute ("url");
    const auto notes = xml->getStringAttribute ("notes");

    if (latest.isEmpty() || compareVersions (latest, currentVersion) <= 0)
        return std::nullopt;

    if (latest == xml->getStringAttribute ("dismissed") || !isTrustedUpdateUrl (url))
        return std::nullopt;

    return Info{latest, url, notes};
}

void updateDismissListener (juce::var payload)
{
    const auto version = payload["version"].toString();

    rewriteUpdateState (updateAppName,
                        [&] (juce::XmlElement& xml)
                        {
                            xml.setAttribute ("dismissed", version);
                            return true;
                        });
}

bool isCheckDue (const juce::String& lastCheck, juce::int64 nowMs)
{
    using Limits = std::numeric_limits<juce::int64>;
    const auto last = readLeadingInteger (lastCheck, Limits::min(), Limits::max());

    // now - last without overflow: a difference beyond the 64-bit range is far past or far ahead.
    const auto elapsed = last < 0 && nowMs > Limits::max() + last   ? Limits::max()
                         : last > 0 && nowMs < Limits::min() + last ? Limits::min()
                                                                    : nowMs - last;

    // A last check more than twelve hours ahead was stored by a clock that was set wrong: waiting for it
    // would stop the checks for good.
    return elapsed >= checkIntervalMs || elapsed < -checkIntervalMs;
}

std::optional<Info> parseFeedAnswer (const juce::String& answer)
{
    const auto text = answer.substring (0, maxAnswerChars);

    // The parser recurses once per level, on a worker whose stack may be small.
    if (jsonNestingDepth (text) > maxAnswerNesting)
        return std::nullopt;

    const auto json = juce::JSON::parse (text);
    const auto version = json["version"].toString().trim();
    const auto link = json["url"].toString().trim();
    const auto notes = json["notes"].toString().trim().substring (0, maxNotesChars);

    if (version.isEmpty() || !version.containsOnly ("0123456789.") || !isTrustedUpdateUrl (link))
        return std::nullopt;

    return Info{version, link, notes};
}

void startUpdateCheck (const juce::String& currentVersion, Callback callback)
{
    startUpdateCheck (currentVersion, std::move (callback), [] { return juce::Time::currentTimeMillis(); });
}

void startUpdateCheck (const juce::String& currentVersion, Callback callback, const std::function<juce::int64()>& now)
{
    bool due = false;

    rewriteUpdateState (updateAppName,
                        [&] (juce::XmlElement& xml)
                        {
                            due = isCheckDue (xml.getStringAttribute ("lastCheck"), now());

                            // Stored before the request, so a request that fails is not repeated within
                            // twelve hours.
                            if (due)
                                xml.setAttribute ("lastCheck", juce::String (now()));

                            return due;
                        });

    if (!due)
        return;

    RunningChecks::get().launch ([appName = updateAppName, feedUrl = updateFeedUrl, version = currentVersion,
                                  cb = std::move (callback)] { runUpdateCheck (appName, feedUrl, version, cb); });
}

void runUpdateCheck (const juce::String& appName, const juce::String& feedUrl, const juce::String& currentVersion,
                     const Callback& callback)
{
    const auto answer = requestAnswer (feedUrl);

    if (!answer.has_value())
        return;

    const auto info = parseFeedAnswer (*answer);

    if (!info.has_value())
        return;

    // Every accepted answer is cached, newer or not, so the next editor finds it without a request. A
    // dismissal made meanwhile on the message thread waits until this write is done: neither undoes the other.
    const auto xml = rewriteUpdateState (appName,
                                         [&] (juce::XmlElement& state)
                                         {
                                             if (const auto pause = cachePause.load())
                                                 pause();

                                             state.setAttribute ("latest", info->version);
                                             state.setAttribute ("url", info->url);
                                             state.setAttribute ("notes", info->notes);
                                             return true;
                                         });

    if (compareVersions (info->version, currentVersion) <= 0)
        return;

    if (info->version == xml->getStringAttribute ("dismissed"))
        return;

    deliverUpdateInfo (callback, *info);
}

CachePause setCachePause (CachePause pause) { return cachePause.exchange (pause); }

void deliverUpdateInfo (const Callback& callback, const Info& info)
{
    juce::MessageManager::callAsync ([callback, info] { callback (info); });
}

bool waitForRunningChecks (int timeoutMs) { return RunningChecks::get().waitForAll (timeoutMs); }
} // namespace UpdateCheck
