#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang, libFuzzer, AddressSanitizer and
# UBSan in build-fuzz, and runs each for SECONDS (default 60). New inputs the fuzzer
# finds are kept in the target's corpus, tests/fuzz/corpus/<name>; an input that
# breaks a target is saved there too (crash-*, leak-*, timeout-*), so the replay
# test of the normal build keeps trying it.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (TARGET without the "fuzz_" prefix)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

clang=clang++-14
command -v "$clang" >/dev/null || { echo "fuzz.sh: $clang is missing (scripts/setup.sh installs it)" >&2; exit 2; }

build=build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clang" \
    -DQLX_CORE_ONLY=ON -DQLX_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target qlx_fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] || continue
    n=$(basename "$f")
    targets+=("${n#fuzz_}")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
failed=()
printf '%-14s %10s %10s %8s %8s\n' target execs/s execs corpus+ result
for t in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/$t
  mkdir -p "$corpus"
  before=$(find "$corpus" -type f | wc -l)
  dict=()
  [ -f "tests/fuzz/dict/$t.dict" ] && dict=(-dict="tests/fuzz/dict/$t.dict")
  log=$build/fuzz-$t.log
  status=ok
  # -max_len 4096: the longest frame is 256 bytes, the longest log row about 850;
  # longer inputs only slow the search down (the log reader's seeds set their own).
  if ! "$build/tests/fuzz/fuzz_$t" "$corpus" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$corpus/" >"$log" 2>&1; then
    status=FAILED
    failed+=("$t")
  fi
  after=$(find "$corpus" -type f | wc -l)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-14s %10s %10s %8s %8s\n' "$t" "${rate:-?}" "${execs:-?}" "$((after - before))" "$status"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: broken targets: ${failed[*]} (logs in $build/fuzz-<target>.log)" >&2
  exit 1
fi
