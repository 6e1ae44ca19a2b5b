#!/usr/bin/env bash
# Installs what is missing, builds (Release, tests included) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd "${BUILD_DIR:-build}"
# Tests never see the real user folders: each test executable makes private XDG folders too.
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" --timeout 600
