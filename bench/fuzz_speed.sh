#!/usr/bin/env bash
# How fast the fuzz targets run, as executions per CPU-second (user + system): every input of
# the committed corpus fuzz/corpus/<target>, REPEATS times, through the libFuzzer build
# (clang, AddressSanitizer, UndefinedBehaviorSanitizer) that scripts/fuzz.sh makes. CPU time,
# not the wall clock, so a shared machine shows the target's own cost; medians of ROUNDS runs.
# A live run's own figure (mutation and corpus work included) is the exec/s column of
# fuzz/runs.tsv.
#   bench/fuzz_speed.sh [REPEATS [ROUNDS [TARGET...]]]    (defaults 3, 3, fuzz_read fuzz_write fuzz_build)
# Optional: OLD=DIR also measures the same targets built in DIR (a build/fuzz of an older
# commit), alternating with ours, for a ratio. FUZZ_SANITIZERS as for scripts/fuzz.sh measures
# that build (build/fuzz-undefined for undefined). Prints figures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
repeats=${1:-3}
rounds=${2:-3}
shift 2 2>/dev/null || shift $#
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_read fuzz_write fuzz_build)

scripts/deps.sh
command -v clang++ >/dev/null || { echo "fuzz_speed: clang++ is needed" >&2; exit 1; }
sanitizers="${FUZZ_SANITIZERS:-address,undefined}"
bdir=build/fuzz
[ "$sanitizers" = address,undefined ] || bdir="build/fuzz-${sanitizers//,/-}"
cmake -S . -B "$bdir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESPER_FUZZ=ON -DVESPER_FUZZ_SANITIZERS="$sanitizers" -DVESPER_TESTS=OFF -DVESPER_BENCH=OFF >/dev/null

# cpu_seconds BINARY TARGET: CPU seconds for REPEATS runs of every corpus input
cpu_seconds() {
  local work out
  work=$(mktemp -d)
  out=$(cd "$work" && { /usr/bin/time -f "%U %S" "$1" -runs="$repeats" "$root/fuzz/corpus/$2"/* \
    >/dev/null 2>"$work/log"; } 2>&1; tail -1 "$work/log")
  rm -rf "$work"
  awk '{ print $1 + $2 }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-11s %7s %10s %14s' target inputs runs "exec/CPU-s"
[ -n "${OLD:-}" ] && printf ' %14s %7s' "old exec/CPU-s" ratio
printf '\n'
for target in "${targets[@]}"; do
  [ -f "fuzz/$target.cpp" ] || { echo "fuzz_speed: no target $target" >&2; exit 1; }
  cmake --build "$bdir" --target "$target" >/dev/null
  inputs=$(find "fuzz/corpus/$target" -type f | wc -l)
  runs=$((inputs * repeats))
  ours=() old=()
  for ((r = 0; r < rounds; r++)); do
    ours+=("$(cpu_seconds "$root/$bdir/fuzz/$target" "$target")")
    [ -n "${OLD:-}" ] && [ -x "$OLD/fuzz/$target" ] && old+=("$(cpu_seconds "$OLD/fuzz/$target" "$target")")
  done
  ours_s=$(printf '%s\n' "${ours[@]}" | median)
  printf '%-11s %7d %10d %14.0f' "$target" "$inputs" "$runs" "$(awk -v n="$runs" -v s="$ours_s" 'BEGIN { print n / s }')"
  if [ ${#old[@]} -gt 0 ]; then
    old_s=$(printf '%s\n' "${old[@]}" | median)
    printf ' %14.0f %6.2fx' "$(awk -v n="$runs" -v s="$old_s" 'BEGIN { print n / s }')" \
      "$(awk -v a="$old_s" -v b="$ours_s" 'BEGIN { print a / b }')"
  fi
  printf '\n'
done
