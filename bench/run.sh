#!/usr/bin/env bash
# One table of figures for the whole program, each measured side by side with its reference in
# the same run (medians of RUNS runs, warm cache), with the peak memory of our side.
#   bench/run.sh [RUNS]      (default 5; needs about 6 GB free in $TMPDIR)
# Builds a Release tree in build/bench first. Prints figures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
scripts/deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPER_SANITIZE=OFF -DVESPER_TESTS=OFF >/dev/null
cmake --build "$build" --target vesper-cli bench-image bench-tree >/dev/null
cli=$build/src/cli/vesper-cli
work=$(mktemp -d "${TMPDIR:-/tmp}/vesper-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((free_kib < 6 * 1024 * 1024)); then
  echo "bench: needs 6 GiB free in $work, has $((free_kib / 1024)) MiB" >&2
  exit 2
fi

rows=()
# row NAME OURS_MS REF_NAME REF_MS PEAK_KIB
row() {
  local ratio="-"
  [ "$4" != "-" ] && ratio=$(awk -v a="$2" -v b="$4" 'BEGIN { printf "%.2f", a / b }')
  rows+=("$(printf '%-34s %10s ms  %-22s %10s ms  %6s  %8s' "$1" "$2" "$3" "$4" "$ratio" "$5")")
}

# Median wall-clock milliseconds of a command, its output thrown away. A PREPARE command runs
# (untimed) before each run.
median_ms() {
  local prepare=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    [ -n "$prepare" ] && eval "$prepare"
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

# Peak resident memory of one run of a command, in KiB.
peak_kib() {
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || true
  tail -1 "$work/peak"
}

echo "building the benchmark images..."
"$build/bench/bench-image" entries "$work/entries.gcm" >/dev/null
"$build/bench/bench-image" full "$work/full.gcm" >/dev/null
cat "$work/full.gcm" "$work/entries.gcm" >/dev/null  # warm the cache

# Open and tree in the window (offscreen), 100,000 entries.
tree=$("$build/bench/bench-tree" "$work/entries.gcm" "$runs")
build_tree=$(sed -n 's/^BuildTree: *\([0-9.]*\) ms.*/\1/p' <<<"$tree")
first_open=$(sed -n 's/^first open: *\([0-9.]*\) ms.*/\1/p' <<<"$tree")
row "open + tree, 100,000 entries" "$first_open" "(goal 250 ms, tree)" "-" \
  "$(peak_kib "$build/bench/bench-tree" "$work/entries.gcm" 1)"
row "BuildTree, 100,000 entries" "$build_tree" "(goal 250 ms)" "-" "-"

# ls against wit files.
if command -v wit >/dev/null; then
  row "ls, 100,000 entries" "$(median_ms "" "$cli" ls "$work/entries.gcm")" "wit files" \
    "$(median_ms "" wit files "$work/entries.gcm")" "$(peak_kib "$cli" ls "$work/entries.gcm")"
else
  row "ls, 100,000 entries" "$(median_ms "" "$cli" ls "$work/entries.gcm")" "(wit not installed)" "-" \
    "$(peak_kib "$cli" ls "$work/entries.gcm")"
fi

# Extract all against cp -r of the same tree.
"$cli" extract-all "$work/full.gcm" "$work/ours" >/dev/null
ours=$(median_ms "rm -rf '$work/ours'; sync" "$cli" extract-all "$work/full.gcm" "$work/ours")
theirs=$(median_ms "rm -rf '$work/copy'; sync" cp -r "$work/ours/root" "$work/copy")
rm -rf "$work/ours" && sync
row "extract-all, full-size image" "$ours" "cp -r of the tree" "$theirs" \
  "$(peak_kib "$cli" extract-all "$work/full.gcm" "$work/ours")"
rm -rf "$work/ours" "$work/copy"

# One 100 MB file against cp of the same bytes.
"$cli" extract "$work/full.gcm" movie.thp -o "$work/movie.thp" >/dev/null
ours=$(median_ms "rm -f '$work/one.thp'; sync" "$cli" extract "$work/full.gcm" movie.thp -o "$work/one.thp")
theirs=$(median_ms "rm -f '$work/copy.thp'; sync" cp "$work/movie.thp" "$work/copy.thp")
row "extract one 100 MB file" "$ours" "cp of the same bytes" "$theirs" \
  "$(peak_kib "$cli" extract "$work/full.gcm" movie.thp -o "$work/one.thp")"

# Add a 1 MB file to the full-size image and delete it again, against dd writing 1 MB (both flushed).
head -c 1048576 /dev/urandom >"$work/one.bin"
add_delete() { "$cli" add "$work/full.gcm" / "$work/one.bin" && "$cli" delete "$work/full.gcm" one.bin --yes; }
ours=$(median_ms "sync" add_delete)
theirs=$(median_ms "sync" dd if="$work/one.bin" of="$work/dd1.bin" bs=1M conv=fsync status=none)
row "add a 1 MB file + delete it" "$ours" "dd 1 MB, fsync" "$theirs" "$(peak_kib "$cli" add "$work/full.gcm" / "$work/one.bin")"
rm -f "$work"/*.thp "$work/full.gcm" "$work/one.bin" "$work/dd1.bin"

# Wipe against dd of the same number of zero bytes.
"$build/bench/bench-image" wipe "$work/wipe.gcm" >/dev/null
bytes=$("$cli" wipe "$work/wipe.gcm" --yes | sed -n 's/^合计: \([0-9]*\) bytes 清除\.$/\1/p')
cp "$work/wipe.gcm" "$work/dd.bin"
ours=$(median_ms "sync" "$cli" wipe "$work/wipe.gcm" --yes)
theirs=$(median_ms "sync" dd if=/dev/zero of="$work/dd.bin" bs=1M count="$bytes" iflag=count_bytes conv=notrunc status=none)
row "wipe, 100,000 files ($bytes bytes)" "$ours" "dd of as many zeros" "$theirs" \
  "$(peak_kib "$cli" wipe "$work/wipe.gcm" --yes)"

echo
printf '%-34s %13s  %-22s %13s  %6s  %8s\n' "figure (median of $runs)" "ours" "reference" "reference" "ratio" "peak KiB"
printf '%s\n' "${rows[@]}"
