#!/usr/bin/env bash
# Pictures of every front-panel screen, drawn from the real daemon on the emulated panel, for
# docs/panel.md: bash scripts/gallery.sh [OUTDIR]   (docs/panel when not given)
# It builds the default preset unless PANELMON_BIN and PANELVIEW_BIN name the programs. The daemon
# runs in a network namespace of its own (root, or unprivileged user namespaces, and ip).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/panel}
if [ -z "${PANELMON_BIN:-}" ] || [ -z "${PANELVIEW_BIN:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j 6 --target panelmon panelview
  export PANELMON_BIN=$PWD/build/default/panelmon/panelmon
  export PANELVIEW_BIN=$PWD/build/default/tools/panelview/panelview
fi
# Debian's interpreter: it has what the test helpers use.
exec /usr/bin/python3 scripts/gallery.py "$out"
