#!/usr/bin/env bash
# Installs what is missing, builds both deliverables, installs the VST3 bundle into the
# user's VST3 folder and starts the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DTAMBLA_BUILD_TESTS=OFF -DTAMBLA_BUILD_BENCHMARKS=OFF
artefacts="$root/build/targets/TamblaVovuz_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tambla Vovuz.vst3"
cp -R "$artefacts/VST3/Tambla Vovuz.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tambla Vovuz.vst3"
exec "$artefacts/Standalone/Tambla Vovuz"
