#!/usr/bin/env bash
# Extraction speed: "vesper-cli extract-all" of a full-size image against "cp -r" of the tree it
# produces, side by side, warm cache. Prints each run, the medians, their ratio and the peak
# memory of vesper-cli. The image is built here and deleted at the end.
#
#   bench/extract_bench.sh [BUILD_DIR] [RUNS] [WORK_DIR]
#
# BUILD_DIR: a build with vesper-cli and bench-image, e.g. a Release build:
#   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPER_SANITIZE=OFF -DVESPER_TESTS=OFF
#   cmake --build build/rel --target vesper-cli bench-image
set -euo pipefail

build=${1:-build/rel}
runs=${2:-5}
work=${3:-${TMPDIR:-/tmp}/vesper-extract-bench}
cli=$build/src/cli/vesper-cli
maker=$build/bench/bench-image
for tool in "$cli" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build it first (see the top of this script)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 2; }

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# The image, vesper-cli's tree and cp's copy: three times 1.46 GB, plus room to spare.
need_kib=$((5 * 1024 * 1024))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((free_kib < need_kib)); then
  echo "needs $((need_kib / 1024)) MiB free in $work, has $((free_kib / 1024)) MiB" >&2
  exit 2
fi

image=$work/bench.gcm
"$maker" full "$image"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm the cache: read the image (twice, see below), extract once, copy once.
cat "$image" >/dev/null
cat "$image" >/dev/null
"$cli" extract-all "$image" "$work/ours" >/dev/null
cp -r "$work/ours/root" "$work/copy"
files=$(find "$work/ours/root" -type f | wc -l)
folders=$(find "$work/ours/root" -mindepth 1 -type d | wc -l)
bytes=$(du -sb "$work/ours/root" | cut -f1)
echo "tree: $files files, $folders folders, $bytes bytes"

# Wall-clock time decides; CPU time (user + system) is printed too, since it shows less of what
# other processes on a busy machine do to the wall clock.
ours=() theirs=() ours_cpu=() theirs_cpu=() rss=()
printf '%4s  %12s  %12s  %12s  %12s  %10s\n' run extract-all 'cp -r' 'ours CPU' 'cp CPU' 'peak KiB'
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/ours" && sync
  t0=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/ours.time" "$cli" extract-all "$image" "$work/ours" >/dev/null
  t1=$(now)
  rm -rf "$work/copy" && sync
  # cp's source was just written. Read it twice, as the image has been read before every run:
  # the page cache takes a page as in use only at its second access, and reading pages that
  # are not yet costs more. Both tools then start from sources in the same state.
  for _ in 1 2; do find "$work/ours/root" -type f -exec cat {} + >/dev/null; done
  t2=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/cp.time" cp -r "$work/ours/root" "$work/copy"
  t3=$(now)
  ours+=("$(elapsed "$t0" "$t1")") theirs+=("$(elapsed "$t2" "$t3")")
  read -r peak user sys <"$work/ours.time"
  rss+=("$peak") ours_cpu+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
  read -r _ user sys <"$work/cp.time"
  theirs_cpu+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
  printf '%4d  %11ss  %11ss  %11ss  %11ss  %10s\n' "$i" "${ours[-1]}" "${theirs[-1]}" "${ours_cpu[-1]}" \
    "${theirs_cpu[-1]}" "${rss[-1]}"
done

m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
c_ours=$(printf '%s\n' "${ours_cpu[@]}" | median)
c_theirs=$(printf '%s\n' "${theirs_cpu[@]}" | median)
peak=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)
echo "median extract-all: ${m_ours}s"
echo "median cp -r:       ${m_theirs}s"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "ratio:              %.3f (goal <= 1.15)\n", a / b }'
awk -v a="$c_ours" -v b="$c_theirs" 'BEGIN { printf "CPU medians:        %.2fs / %.2fs, ratio %.3f\n", a, b, a / b }'
echo "peak memory:        $peak KiB ($((peak / 1024)) MiB; goal < 32 MiB)"
