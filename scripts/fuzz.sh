#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# fixed time from the seed corpus; fails on the first crash, leak, timeout or
# broken check, and says which input did it.
#   scripts/fuzz.sh [SECONDS [TARGET...]]   (30 seconds, every target)
# New inputs gather in build-fuzz/corpus/TARGET, findings in
# build-fuzz/findings/. tests/fuzz/README.md says how to run for hours.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=${TOVRIN_FUZZ_BUILD_DIR:-build-fuzz}
all=(record data-runs attribute-list lznt1 mft-layout recover scan)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

seeds_of() {
  case $1 in
    record | data-runs | lznt1) echo "tests/fuzz/corpus/$1" ;;
    *) echo tests/fuzz/corpus/volume ;;
  esac
}

CXX=clang++ cmake -S . -B "$build" -G Ninja -DTOVRIN_FUZZ=ON -DTOVRIN_BUILD_GUI=OFF \
  -DTOVRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tovrin-fuzzers

export UBSAN_OPTIONS=print_stacktrace=1
mkdir -p "$build/findings" "$build/logs"
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus"
  start=$(date +%s)
  if ! "$build/tests/fuzz/fuzz-$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$t-" "$corpus" "$(seeds_of "$t")" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $t found a fault (log: $log); rerun the input with $build/tests/fuzz/fuzz-$t FILE" >&2
    exit 1
  fi
  stats=$(grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1 || true)
  echo "fuzz: $t: $(($(date +%s) - start)) s, no finding ${stats:+($stats)}"
done
