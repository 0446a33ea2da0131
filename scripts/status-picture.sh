#!/usr/bin/env bash
# The picture of the status page for docs/status-page.md: bash scripts/status-picture.sh [OUTFILE]
# (docs/status/status-page.png when not given). It builds the default preset unless STATUSD_BIN
# names the program, and needs Debian's chromium and chromium-driver (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/status/status-page.png}
if [ -z "${STATUSD_BIN:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j 6 --target statusd
  export STATUSD_BIN=$PWD/build/default/statusd/statusd
fi
# Debian's interpreter: it has selenium and what the test helpers use.
exec /usr/bin/python3 scripts/status_picture.py "$out" "${@:2}"
