#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds and starts Tavolux. Extra arguments (image files) go to the
# program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY / WAYLAND_DISPLAY unset): the window cannot open." >&2
  echo "run: on a server, use the headless front end, for example:" >&2
  echo "       $BUILD_DIR/tavolux-cli --list-formats" >&2
  echo "       $BUILD_DIR/tavolux-cli --out crops photo.jpg" >&2
  echo "run: or a virtual screen: xvfb-run -a $BUILD_DIR/tavolux" >&2
  exit 1
fi
exec "$BUILD_DIR/tavolux" "$@"
