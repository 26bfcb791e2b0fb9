#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs each for SECONDS (default 60) on one core. New inputs go to
# build/fuzz/corpus/<target>; crash inputs to fuzz/crashes/<target>/, where scripts/test.sh
# replays them from then on.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh replay [TARGET...]   builds the targets and runs each input of fuzz/corpus and
#                                        fuzz/crashes once (scripts/test.sh does this)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_read fuzz_write fuzz_dat fuzz_text fuzz_build)

scripts/deps.sh
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed" >&2; exit 1; }
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESPER_FUZZ=ON -DVESPER_TESTS=OFF -DVESPER_BENCH=OFF >/dev/null

status=0
for target in "${targets[@]}"; do
  [ -f "fuzz/$target.cpp" ] || { echo "fuzz.sh: no target $target" >&2; exit 1; }
  cmake --build build/fuzz --target "$target" -j2
  mkdir -p "build/fuzz/corpus/$target" "fuzz/crashes/$target"
  if [ "$seconds" = replay ]; then
    echo "== $target: replaying fuzz/corpus/$target and fuzz/crashes/$target"
    work="$(mktemp -d)"
    if ! (cd "$work" && "$root/build/fuzz/fuzz/$target" -runs=0 -timeout=20 -rss_limit_mb=2048 \
          "$root/fuzz/corpus/$target" "$root/fuzz/crashes/$target"); then
      status=1
    fi
    rm -rf "$work"
    continue
  fi
  echo "== $target: $seconds s"
  # Work happens in a scratch folder so nothing a target writes lands in the tree.
  work="$(mktemp -d)"
  if ! (cd "$work" && "$root/build/fuzz/fuzz/$target" "$root/build/fuzz/corpus/$target" \
        "$root/fuzz/corpus/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$root/fuzz/crashes/$target/"); then
    status=1
  fi
  rm -rf "$work"
done
exit $status
