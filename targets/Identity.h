#pragma once

/** Identity constants shared by the editor, the links and the update check. */

/** The product name: window titles, the folder of the program's own files, the update event. */
inline constexpr const char* productName = "Tambla Vovuz";

/** The program version that the editor hands to the update check. */
inline constexpr const char* programVersion = "1.1.4";

/** Host name of the maker's site (a build option; test builds point it at loopback). */
extern const char* const makerSiteDomain;
