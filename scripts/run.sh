#!/usr/bin/env bash
# Installs what is missing, builds (Release) and shows IMAGE, or a sample image
# made on the spot when none is given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
bin=build/release/src
image="${1:-}"
if [ -z "$image" ]; then
  image=build/release/sample.gcm
  "$bin/cli/vesper-cli" make-sample "$image" >/dev/null
fi
"$bin/cli/vesper-cli" info "$image"
echo
"$bin/cli/vesper-cli" ls "$image"
