#pragma once

#include <juce_core/juce_core.h>

/** True when `url`, an address with a scheme, points at the maker's site (its domain or "www." before it):
    the host is exactly that, with no user part, and a colon after it is followed by digits only (a port).
    The links the page may open and the update check's download addresses share this rule. */
bool isMakerSiteAddress (const juce::String& url);
