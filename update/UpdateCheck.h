#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

/** Asks the maker's site, at most once every twelve hours, whether a newer version exists, keeps the last
    accepted answer and the dismissed version in "updates.xml", and hands news to the editor. */
namespace UpdateCheck
{
/** An update as the editor receives it. */
struct Info
{
    juce::String version; // dotted digits, like "1.1.4"
    juce::String url;     // https on the maker's site; always passes isTrustedUpdateUrl
    juce::String notes;   // at most 160 characters when they come from the feed
};

/** What the editor gives to startUpdateCheck; called on the message thread. */
using Callback = std::function<void (Info)>;

/** The folder name of the program's files under Application Data: the product name. */
extern const juce::String updateAppName;

/** "https://" + makerSiteDomain + "/updates/tambla-vovuz.json". */
extern const juce::String updateFeedUrl;

/** Time between two requests: twelve hours in milliseconds. */
inline constexpr juce::int64 checkIntervalMs = 43200000;

/** Only this many characters of an answer are parsed. */
inline constexpr int maxAnswerChars = 4096;

/** An answer nested deeper than this is not parsed: a feed is one flat object. */
inline constexpr int maxAnswerNesting = 16;

/** Release notes from the feed are cut to this many characters. */
inline constexpr int maxNotesChars = 160;

/** The update state file for the folder `appName`; creates the folder on every call. */
juce::File getUpdatesFile (const juce::String& appName);

/** The file's root element when it is an `updates` element, otherwise a new empty one; never null. */
std::unique_ptr<juce::XmlElement> loadUpdateState (const juce::String& appName);

/** Replaces the whole update state file with `state` (the result is ignored). */
void writeUpdateState (const juce::XmlElement& state, const juce::String& appName);

/** Loads the state, lets `change` set its attributes and writes it back, as one step that no other
    rewrite of the file in this process can split (the worker's and the message thread's alike).
    `change` returns false to leave the file as it is. Returns the state as `change` left it. */
std::unique_ptr<juce::XmlElement> rewriteUpdateState (const juce::String& appName,
                                                      const std::function<bool (juce::XmlElement&)>& change);

/** The exact text that writeUpdateState puts into the file. */
juce::String formatUpdateState (const juce::XmlElement& state);

/** -1 when `a` is older than `b`, 0 when equal, 1 when newer; components compare as numbers. */
int compareVersions (const juce::String& a, const juce::String& b);

/** Whether `url` may be offered as a download address: https on makerSiteDomain or its "www." form. */
bool isTrustedUpdateUrl (const juce::String& url);

/** The cached update when it is newer than `currentVersion`, not dismissed and trusted. Message thread. */
std::optional<Info> getCachedUpdate (const juce::String& currentVersion);

/** The editor's listener for the page's "updateDismiss": records {version} as the dismissed version. */
void updateDismissListener (juce::var payload);

/** Reads a leading decimal integer the way the C library does (white space, sign, digits), clamped to
    [`lowest`, `highest`]; text without leading digits gives 0. */
juce::int64 readLeadingInteger (const juce::String& text, juce::int64 lowest, juce::int64 highest);

/** The twelve-hour gate: true when a request is due at `nowMs` for the stored `lastCheck` text, that is
    twelve hours or more after it, or more than twelve hours before it. */
bool isCheckDue (const juce::String& lastCheck, juce::int64 nowMs);

/** Validates a feed answer (only its first 4096 characters are parsed, and only when they are nested at
    most maxAnswerNesting deep); empty when it must be dropped. */
std::optional<Info> parseFeedAnswer (const juce::String& answer);

/** Starts a check when the gate opens: writes `lastCheck` and runs runUpdateCheck on a worker thread.
    Returns at once; message thread only. The callback must not be empty. */
void startUpdateCheck (const juce::String& currentVersion, Callback callback);

/** The same with a clock of one's own (milliseconds since 1970), for tests. */
void startUpdateCheck (const juce::String& currentVersion, Callback callback, const std::function<juce::int64()>& now);

/** The worker's job: requests the feed, caches an accepted answer and posts news to the message thread.
    Blocks for the request, which is cancelled 6 s after it starts or as soon as the worker is asked to
    stop; every argument is the job's own copy. */
void runUpdateCheck (const juce::String& appName, const juce::String& feedUrl, const juce::String& currentVersion,
                     const Callback& callback);

/** For tests: called by the worker after it has read the state file to cache an answer and before it
    writes the file back (nullptr: nothing). Returns the one it replaces. */
using CachePause = void (*)();
CachePause setCachePause (CachePause pause);

/** Posts a call of `callback` with `info` to the message thread. */
void deliverUpdateInfo (const Callback& callback, const Info& info);

/** Waits until every running check has ended, at most `timeoutMs` (-1: no limit). True when none runs. */
bool waitForRunningChecks (int timeoutMs);
} // namespace UpdateCheck
