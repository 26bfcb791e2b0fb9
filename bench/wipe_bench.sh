#!/usr/bin/env bash
# Times "vesper-cli wipe" on images whose table holds 100,000 files against dd writing the same
# number of zero bytes into a file of the same size (conv=notrunc), in the same run.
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

now() { date +%s%N; }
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
  wipe_ns=() dd_ns=()
  for _ in $(seq "$runs"); do
    sync
    t0=$(now)
    "$cli" wipe "$image" --yes >/dev/null
    t1=$(now)
    sync
    t2=$(now)
    dd if=/dev/zero of="$target" bs=1M count="$bytes" iflag=count_bytes conv=notrunc status=none
    t3=$(now)
    wipe_ns+=($((t1 - t0)))
    dd_ns+=($((t3 - t2)))
  done
  wipe_med=$(median "${wipe_ns[@]}")
  dd_med=$(median "${dd_ns[@]}")
  ratio=$(awk -v a="$wipe_med" -v b="$dd_med" 'BEGIN { printf "%.2f", a / b }')
  printf '%-6s %s zero bytes, %s runs: wipe median %s ms, dd median %s ms, ratio %s (goal <= 1.5)\n' \
    "$layout" "$bytes" "$runs" "$(ms "$wipe_med")" "$(ms "$dd_med")" "$ratio"
  printf '       wipe runs (ms): %s\n' "$(for v in "${wipe_ns[@]}"; do ms "$v"; printf ' '; done)"
  printf '       dd runs (ms):   %s\n' "$(for v in "${dd_ns[@]}"; do ms "$v"; printf ' '; done)"
  rm -f "$image" "$target"
done
