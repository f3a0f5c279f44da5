#!/usr/bin/env bash
# Prints the address of the Debian archive that this machine's apt configuration names: the first
# one found in deb822 sources, then in one-line "deb [options] URI suite components" entries (deb-src
# alike). Exits with a message when there is none; no address of our own is ever used.
set -euo pipefail

eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
sourcelist=${sourcelist:-/etc/apt/sources.list}
sourceparts=${sourceparts:-/etc/apt/sources.list.d/}

for f in "$sourceparts"/debian.sources "$sourcelist" "$sourceparts"/*.sources "$sourceparts"/*.list; do
  [ -f "$f" ] || continue
  uri=$(awk 'tolower($1) == "uris:" { print $2; exit }
             $1 == "deb" || $1 == "deb-src" {
               i = 2
               if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } # skip the [options]
               if (i <= NF) { print $i; exit }
             }' "$f")
  if [ -n "$uri" ]; then
    echo "$uri"
    exit 0
  fi
done
echo "no Debian archive in the apt configuration ($sourcelist, $sourceparts); add the one this" \
     "machine uses and run again" >&2
exit 1
