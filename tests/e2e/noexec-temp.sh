#!/usr/bin/env bash
# Runs a command with a temporary folder that refuses to run programs: TMPDIR becomes a tmpfs mounted
# noexec in a private mount namespace (as root or in an unprivileged user namespace). Where the
# machine allows neither, TMPDIR names a plain file instead, so that the first place for the web
# view's helper fails too (it cannot be written there); the script says which of the two ran.
# Usage: noexec-temp.sh command [args...]
set -uo pipefail

: "${TMPDIR:?run it inside run-e2e.sh}"

if [ -z "${TAMBLA_IN_NOEXEC_TEMP:-}" ]; then
  for unshare_flags in "--mount" "--user --map-root-user --mount"; do
    # shellcheck disable=SC2086
    if unshare $unshare_flags --propagation private true 2>/dev/null; then
      TAMBLA_IN_NOEXEC_TEMP=1 exec unshare $unshare_flags --propagation private "$0" "$@"
    fi
  done
  not_a_folder=$(mktemp "$TMPDIR/not-a-folder.XXXXXX")
  echo "noexec-temp: no private mount namespace here; TMPDIR is a plain file: $not_a_folder"
  TMPDIR=$not_a_folder "$@"
  exit $?
fi

# A folder of its own: what TMPDIR holds already (the display's cookie) stays reachable.
export TMPDIR="$TMPDIR/noexec"
mkdir -p "$TMPDIR"
mount -t tmpfs -o noexec,nosuid,nodev tmpfs "$TMPDIR" || { echo "noexec-temp: mount failed" >&2; exit 1; }
cp /bin/true "$TMPDIR/probe" && chmod +x "$TMPDIR/probe"
if "$TMPDIR/probe" 2>/dev/null; then
  echo "noexec-temp: $TMPDIR still runs programs" >&2
  exit 1
fi
rm -f "$TMPDIR/probe"
echo "noexec-temp: $TMPDIR is mounted noexec in a private mount namespace"
"$@"
