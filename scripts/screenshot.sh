#!/usr/bin/env bash
# Starts Tavolux on a virtual screen with a photograph, waits for the analysis, makes the first
# selected format current (as Ctrl+] does), and saves a screenshot of the screen.
#
#   scripts/screenshot.sh [IMAGE] [OUT.png]
#
# IMAGE defaults to a two-person photo of ../shared/testdata, OUT.png to /tmp/tavolux-shot.png.
# BUILD_DIR picks the build (default: build), SCREEN the virtual screen (default 1600x1000x24;
# with QT_SCALE_FACTOR=2 use 3200x2000x24). The program runs with private, throw-away user
# folders, so nothing of the real ~/.config or ~/.local/share is read or written; the stored
# format selection there is the one a user who picked four formats would have.
set -euo pipefail
cd "$(dirname "$0")/.."

IMAGE="${1:-../shared/testdata/couple_voc2008_001009.jpg}"
OUT="${2:-/tmp/tavolux-shot.png}"
BUILD_DIR="${BUILD_DIR:-build}"
SCREEN="${SCREEN:-1600x1000x24}"
APP="$BUILD_DIR/tavolux"
[ -x "$APP" ] || { echo "screenshot: $APP is not built" >&2; exit 1; }
[ -r "$IMAGE" ] || { echo "screenshot: cannot read $IMAGE" >&2; exit 1; }
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

HOME_DIR="$(mktemp -d /tmp/tavolux-shot-XXXXXX)"
trap 'rm -rf "$HOME_DIR"' EXIT
mkdir -p "$HOME_DIR/config/Quarvel" "$HOME_DIR/data"
cat >"$HOME_DIR/config/Quarvel/Tavolux.conf" <<'EOF'
[General]
FCSession.selectedTargetIdList=QVTargetSize.default.square, QVTargetSize.default.16x9, QVTargetSize.default.9x16, QVTargetSize.default.closeup
EOF

export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/config" XDG_DATA_HOME="$HOME_DIR/data"
export APP IMAGE OUT
xvfb-run -a -s "-screen 0 $SCREEN" bash -c '
  set -u
  "$APP" "$IMAGE" >"$HOME/tavolux.log" 2>&1 &
  pid=$!
  # The window, then the end of the analysis: the progress sheet has come and gone.
  for _ in $(seq 1 100); do
    xdotool search --name "^Tavolux$" >/dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 2
  for _ in $(seq 1 150); do
    xdotool search --name "^Progress$" >/dev/null 2>&1 || break
    sleep 0.2
  done
  win=$(xdotool search --onlyvisible --name "^Tavolux$" | head -n 1)
  # No window manager runs here: the keyboard goes to the window under the pointer.
  xdotool mousemove 100 200
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 0.5
  xdotool key ctrl+bracketright
  # The preview reports its rectangle about a second after it shows the crop.
  sleep 2.5
  import -window root "$OUT"
  cp "$HOME/tavolux.log" /tmp/tavolux-shot.log 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  true
'
echo "screenshot: $OUT"
