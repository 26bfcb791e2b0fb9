#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test; then builds the Release configuration (the programs and the benchmark tools) and
# the fuzz targets with clang, replaying their corpus, so that neither can rot unseen.
# Arguments go to ctest (a run narrowed with -R still does the other two steps).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug "$@"

cmake --preset release >/dev/null
cmake --build --preset release --target vesper vesper-cli bench-image bench-wipe-image bench-tree

scripts/fuzz.sh replay
