#!/usr/bin/env bash
# Makes the README's picture of the window: vesper on a sample image, on a virtual X display
# (Xvfb), grabbed with ImageMagick's import. No window manager is needed: the picture is the
# window's own contents, menus to status log, without a frame.
#   scripts/screenshot.sh [OUT.png]     (default docs/vesper-window.png)
# VESPER_BUILD names a build folder to take the programs from (default build/release, built
# when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/vesper-window.png}")"
build="${VESPER_BUILD:-build/release}"
scripts/deps.sh
if [ ! -x "$build/src/ui/vesper" ] || [ ! -x "$build/src/cli/vesper-cli" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vesper vesper-cli
  build=build/release
fi
work="$(mktemp -d /tmp/vesper-shot.XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$build/src/cli/vesper-cli" make-sample "$work/sample.gcm" >/dev/null
mkdir -p "$(dirname "$out")"

# Inside the virtual display (black, without a window manager): start the window, give it
# time to open the image and paint, grab the screen and cut away the black around the window.
grab() {
  local vesper=$1 image=$2 shot=$3 wait=$4
  env -u QT_QPA_PLATFORM ASAN_OPTIONS=detect_leaks=0 "$vesper" "$image" &
  local pid=$!
  sleep "$wait"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "screenshot: the window ended early" >&2
    return 1
  fi
  import -window root "$shot.full.png"
  kill "$pid"
  convert "$shot.full.png" -trim +repage "$shot"
  rm -f "$shot.full.png"
}
# xvfb-run is a POSIX shell script that drops exported functions, so the function goes along
# as text.
xvfb-run -a -s "-screen 0 1024x768x24 -br" bash -c "$(declare -f grab); grab \"\$@\"" grab \
  "$(realpath "$build/src/ui/vesper")" "$work/sample.gcm" "$out" "${VESPER_SHOT_WAIT:-6}"
echo "screenshot: $out"
