#!/usr/bin/env bash
# Builds the native, sanitizer and i386 builds and runs the whole test suite against each, then
# runs every fuzz target for a few seconds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
status=0
for preset in default asan i386; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  # The packaging tests check the packages themselves; the sanitizer build makes none.
  if [ "$preset" != asan ]; then cmake --build --preset "$preset" --target package; fi
  # Side by side, one test per core: the boot test's machines run beside each other too.
  ctest --preset "$preset" -j "$(nproc)" || status=1
done
echo "=== fuzz ==="
bash scripts/fuzz.sh || status=1
exit $status
