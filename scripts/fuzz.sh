#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a short fixed time on a copy of its
# seed corpus (fuzz/corpus/<target>/), so the checked-in corpus never grows here.
#   FUZZ_SECONDS=N   seconds per target (default 5; twelve targets, about a minute in all)
#   scripts/fuzz.sh TARGET...   runs only the named targets
# A crash, a sanitizer report or a broken property fails the run; the input that did it is kept as
# build/fuzz/crashes/<target>/crash-* (or leak-*, timeout-*, oom-*).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
seconds=${FUZZ_SECONDS:-5}

cmake --preset fuzz
cmake --build --preset fuzz

bin=$top/build/fuzz/fuzz
work=$top/build/fuzz/run
crashes=$top/build/fuzz/crashes
rm -rf "$work" "$crashes"
mkdir -p "$work" "$crashes"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
  for program in "$bin"/*_fuzzer; do
    if [ ! -d "fuzz/corpus/$(basename "$program")" ]; then
      echo "fuzz: $(basename "$program") has no seed corpus in fuzz/corpus/" >&2
      exit 1
    fi
  done
fi

failed=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target" "$crashes/$target"
  cp -r "fuzz/corpus/$target/." "$work/$target/"
  echo "=== fuzz $target (${seconds}s) ==="
  # libFuzzer writes its progress to standard error; only the summary and any report are shown.
  if "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$crashes/$target/" "$work/$target" \
      >"$work/$target.log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' \
      "$work/$target.log" || true
  else
    failed+=("$target")
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED|RELOAD)' "$work/$target.log" \
      | tail -n 60 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  ls -l "${failed[@]/#/$crashes/}" >&2 || true
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, no failure"
