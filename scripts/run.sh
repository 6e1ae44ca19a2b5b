#!/usr/bin/env bash
# Installs what is missing, builds and starts Tavolux. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
if [ -x "$BUILD_DIR/tavolux" ]; then
  exec "$BUILD_DIR/tavolux" "$@"
fi
# Until the window exists, the headless front end is the application.
if [ $# -eq 0 ]; then
  set -- --list-formats
fi
exec "$BUILD_DIR/tavolux-cli" "$@"
