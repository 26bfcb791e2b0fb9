#!/usr/bin/env bash
# Times "vesper-cli wipe" on images whose table holds 100,000 files against dd writing the same
# number of zero bytes into a file of the same size (conv=notrunc), in the same run; both sync
# the file before they end.
#   bench/wipe_bench.sh [BUILD_DIR] [RUNS]     (defaults: build/rel, 5)
# BUILD_DIR is a Release build with the benchmarks, e.g.
#   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPER_SANITIZE=OFF -DVESPER_TESTS=OFF
#   cmake --build build/rel --target vesper-cli bench-wipe-image
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
runs=${2:-5}
cli=$build/src/cli/vesper-cli
maker=$build/bench/bench-wipe-image
for tool in "$cli" "$maker"; do
  [ -x "$tool" ] || { echo "wipe_bench: $tool is missing; build it first (see the head of this script)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vesper-wipe-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command; prints its wall-clock and CPU (user + system) times in nanoseconds.
timed() {
  local TIMEFORMAT='%3R %3U %3S' times
  times=$({ time "$@" >/dev/null; } 2>&1)
  awk '{ printf "%d %d\n", $1 * 1e9, ($2 + $3) * 1e9 }' <<<"$times"
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

for layout in disc dense; do
  image=$work/$layout.gcm
  "$maker" "$layout" "$image"
  # A first run learns how many bytes a wipe writes (every later run writes the same gaps again).
  bytes=$("$cli" wipe "$image" --yes | sed -n 's/^合计: \([0-9]*\) bytes 清除\.$/\1/p')
  [ -n "$bytes" ] || { echo "wipe_bench: the wipe reported no total" >&2; exit 1; }
  target=$work/dd-target.bin
  cp "$image" "$target"
  wipe_ns=() dd_ns=() wipe_cpu=() dd_cpu=()
  for _ in $(seq "$runs"); do
    sync
    read -r wall cpu < <(timed "$cli" wipe "$image" --yes)
    wipe_ns+=("$wall") wipe_cpu+=("$cpu")
    sync
    read -r wall cpu < <(timed dd if=/dev/zero of="$target" bs=1M count="$bytes" iflag=count_bytes conv=notrunc,fsync status=none)
    dd_ns+=("$wall") dd_cpu+=("$cpu")
  done
  wipe_med=$(median "${wipe_ns[@]}") dd_med=$(median "${dd_ns[@]}")
  wipe_cpu_med=$(median "${wipe_cpu[@]}") dd_cpu_med=$(median "${dd_cpu[@]}")
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  printf '%-6s %s zero bytes in %s runs\n' "$layout" "$bytes" "$runs"
  printf '       wall: wipe median %s ms, dd median %s ms, ratio %s (goal <= 1.5)\n' \
    "$(ms "$wipe_med")" "$(ms "$dd_med")" "$(ratio "$wipe_med" "$dd_med")"
  printf '       cpu:  wipe median %s ms, dd median %s ms, ratio %s\n' \
    "$(ms "$wipe_cpu_med")" "$(ms "$dd_cpu_med")" "$(ratio "$wipe_cpu_med" "$dd_cpu_med")"
  printf '       wipe runs, wall ms: %s\n' "$(for v in "${wipe_ns[@]}"; do ms "$v"; printf ' '; done)"
  printf '       dd runs, wall ms:   %s\n' "$(for v in "${dd_ns[@]}"; do ms "$v"; printf ' '; done)"
  rm -f "$image" "$target"
done
