#pragma once

#include <juce_core/juce_core.h>

/** True when `url` may be opened from the page: a link to the maker's site (its domain or "www."
    before it) over http or https. */
bool isOpenableMakerSiteLink (const juce::String& url);

/** "openUrl": opens the payload's `url` in the default browser when it is openable. */
void openUrlFromPage (const juce::var& payload);

/** Hands an accepted link to the operating system. */
using LinkLauncher = void (*) (const juce::URL&);

/** Replaces the launcher that openUrlFromPage uses (nullptr restores the default browser) and returns
    the one it replaced; tests use it so that nothing is ever opened. */
LinkLauncher setLinkLauncher (LinkLauncher launcher);
