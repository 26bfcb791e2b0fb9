#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the window on IMAGE, or on a sample
# image made on the spot when none is given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vesper vesper-cli
bin=build/release/src
image="${1:-}"
if [ -z "$image" ]; then
  image=build/release/sample.gcm
  "$bin/cli/vesper-cli" make-sample "$image" >/dev/null
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot be shown." >&2
  echo "run: start it under a virtual display instead:  xvfb-run -a scripts/run.sh ${1:+\"$1\"}" >&2
  echo "run: the image is ready for vesper-cli meanwhile:  $bin/cli/vesper-cli info \"$image\"" >&2
  exit 1
fi
exec "$bin/ui/vesper" "$image"
