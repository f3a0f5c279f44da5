/*
 * Gives the build option for the maker's host name to the declared constant.
 */
#include "targets/Identity.h"

const char* const makerSiteDomain = TAMBLA_MAKER_SITE_DOMAIN;
