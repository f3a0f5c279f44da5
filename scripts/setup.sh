#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine and fetches the
# pinned JUCE source into .deps/ (never committed). Safe to run again: every step
# is skipped when its result is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
mkdir -p "$deps"

JUCE_DEB_VERSION="8.0.6+ds-2"
JUCE_ORIG_SHA256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
JUCE_DEBIAN_SHA256="98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1"

packages=(build-essential patch cmake ninja-build pkg-config dpkg-dev ccache
  libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libxtst-dev libgl-dev libjpeg-dev libpng-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgtest-dev libbenchmark-dev
  xvfb xauth x11-utils x11-xserver-utils imagemagick openssl
  chromium nodejs npm python3-pil webp clang-format
  python3-numpy python3-fonttools python3-brotli)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from another source; only their commands matter.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JUCE: Debian's source package, with Debian's patches applied (they supply the
# system zlib/png/jpeg glue the upstream tree expects to find bundled).
juce_dir="$deps/juce-$JUCE_DEB_VERSION"
# Our own fixes to the framework, applied on top of Debian's in the order that patches/series gives;
# a change to them or to their order unpacks it again.
patches="$root/scripts/patches"
mapfile -t patch_series < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$patches/series")
for patch_file in "$patches"/*.patch; do
  name=$(basename "$patch_file")
  printf '%s\n' "${patch_series[@]}" | grep -qxF "$name" || { echo "setup: $name is not in $patches/series" >&2; exit 1; }
done
patches_stamp=$( (cat "$patches/series"; for name in "${patch_series[@]}"; do cat "$patches/$name"; done) |
  sha256sum | cut -d' ' -f1)
if [ -z "${JUCE_DIR:-}" ] && [ "$(cat "$juce_dir/.complete" 2>/dev/null)" != "$patches_stamp" ]; then
  apt_state="$deps/apt"
  mkdir -p "$apt_state/lists/partial" "$deps/download"
  apt_opts=(-o "Dir::Etc::sourcelist=$apt_state/sources.list" -o "Dir::Etc::sourceparts=-"
            -o "Dir::State::Lists=$apt_state/lists" -o "APT::Get::List-Cleanup=0")
  if [ ! -f "$deps/download/juce_${JUCE_DEB_VERSION}.dsc" ]; then
    # The Debian archive this machine's apt already uses; the script stops with a message if none.
    uri=$(bash "$root/scripts/debian-archive.sh")
    cat > "$apt_state/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main
SRC
    apt-get "${apt_opts[@]}" update -qq
    ( cd "$deps/download" && apt-get "${apt_opts[@]}" source --download-only -qq "juce=$JUCE_DEB_VERSION" )
  fi
  orig="$deps/download/juce_${JUCE_DEB_VERSION%-*}.orig.tar.xz"
  debian="$deps/download/juce_${JUCE_DEB_VERSION}.debian.tar.xz"
  echo "$JUCE_ORIG_SHA256  $orig" | sha256sum -c --quiet
  echo "$JUCE_DEBIAN_SHA256  $debian" | sha256sum -c --quiet
  rm -rf "$juce_dir"
  ( cd "$deps/download" && dpkg-source --no-check -x "juce_${JUCE_DEB_VERSION}.dsc" "$juce_dir" >/dev/null )
  for name in "${patch_series[@]}"; do
    patch -s -d "$juce_dir" -p1 < "$patches/$name"
  done
  rm -f "$deps"/juce_*.orig.tar.*
  echo "$patches_stamp" > "$juce_dir/.complete"
fi

# Browser tests: playwright-core drives Debian's chromium.
if [ -f "$root/tests/web/package-lock.json" ] && [ ! -d "$root/tests/web/node_modules/playwright-core" ]; then
  ( cd "$root/tests/web" && npm ci --no-audit --no-fund --loglevel=error )
fi
echo "setup: done"
