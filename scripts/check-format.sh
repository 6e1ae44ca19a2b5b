#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when any of the project's own C++ files (src, tests, bench; never a build folder)
# differs from what clang-format makes of it with the root .clang-format.
# Prints the files that differ and the command that fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "check-format: $CLANG_FORMAT not found (scripts/setup.sh installs it)" >&2
  exit 1
fi

# The files git tracks; in a copy without .git, those found in the three folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h')
else
  mapfile -t files < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files found" >&2
  exit 1
fi

unformatted=()
for f in "${files[@]}"; do
  if ! "$CLANG_FORMAT" --dry-run -Werror "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} of ${#files[@]} files do not match .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "check-format: fix with: $CLANG_FORMAT -i ${unformatted[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
