#pragma once

#include <cstddef>

/** The page, compiled in from web/index.html: its exact bytes followed by one NUL that is not part of it. */
extern const unsigned char pageHtml[];

/** The number of page bytes in `pageHtml`, the NUL not counted. */
extern const std::size_t pageHtmlSize;
