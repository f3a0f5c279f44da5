#!/usr/bin/env bash
# Runs a command in a private mount namespace in which some of the web view's libraries cannot be
# found, as on a user's machine:
#   development-names  the unversioned names that only the development packages install
#                      (libgtk-3.so, libwebkit2gtk-4.1.so, ...): a desktop with runtime libraries only
#   webkit             every WebKitGTK library: a desktop without WebKitGTK
# Needs root (or an unprivileged user namespace) and overlayfs; exits 77 (skipped) where the machine
# allows neither, saying so.
# Usage: hide-libraries.sh development-names|webkit command [args...]
set -uo pipefail

mode=$1
shift

if [ "${TAMBLA_IN_HIDDEN_LIBRARIES:-}" != "$mode" ]; then
  for unshare_flags in "--mount" "--user --map-root-user --mount"; do
    # shellcheck disable=SC2086
    if unshare $unshare_flags --propagation private true 2>/dev/null; then
      TAMBLA_IN_HIDDEN_LIBRARIES=$mode exec unshare $unshare_flags --propagation private "$0" "$mode" "$@"
    fi
  done
  echo "SKIPPED: this machine allows no private mount namespace (needs root or user namespaces)"
  exit 77
fi

# Inside the namespace: the folder the loader finds GTK in, overlaid with whiteouts for the names.
libdir=$(dirname "$(readlink -f "$(ldconfig -p | awk '/libgtk-3\.so\.0 /{print $NF; exit}')")")
[ -d "$libdir" ] || { echo "hide-libraries: no GTK 3 found" >&2; exit 1; }

case "$mode" in
  development-names)
    names="libgtk-3.so libglib-2.0.so libwebkit2gtk-4.1.so libjavascriptcoregtk-4.1.so libsoup-3.0.so
           libwebkit2gtk-4.0.so libjavascriptcoregtk-4.0.so libsoup-2.4.so" ;;
  webkit)
    names=$(cd "$libdir" && ls -d libwebkit2gtk-4.* libjavascriptcoregtk-4.* 2>/dev/null) ;;
  *) echo "hide-libraries: unknown mode $mode" >&2; exit 2 ;;
esac

layers=$(mktemp -d "${TMPDIR:-/tmp}/hidden-libraries.XXXXXX")
if ! mount -t tmpfs tmpfs "$layers"; then
  echo "SKIPPED: no tmpfs mount in the private namespace"
  exit 77
fi
mkdir "$layers/upper" "$layers/work"
for name in $names; do
  mknod "$layers/upper/$name" c 0 0 || { echo "SKIPPED: whiteouts need mknod"; exit 77; }
done
if ! mount -t overlay overlay -o "lowerdir=$libdir,upperdir=$layers/upper,workdir=$layers/work" "$libdir"; then
  echo "SKIPPED: overlayfs is not available here"
  exit 77
fi
for name in $names; do
  if [ -e "$libdir/$name" ]; then
    echo "hide-libraries: $libdir/$name is still there" >&2
    exit 1
  fi
done
echo "hidden in $libdir: $(echo $names)"
"$@"
