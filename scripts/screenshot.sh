#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts Tavolux on a virtual screen with a photograph, waits for the analysis, makes the first
# selected format current (as Ctrl+] does), and saves a screenshot of the screen.
#
#   scripts/screenshot.sh [IMAGE] [OUT.png]
#   scripts/screenshot.sh --tour OUTDIR [IMAGE] [BATCH_IMAGE...]
#
# The tour runs the window through the states a new user meets and saves a PNG of each, at the
# screen size (NAME.png) and at the window's least size (NAME-min.png): the first photo with
# nothing stored (every size is exported), the composition guides over a zoomed preview, every
# size ticked, a batch with its report, a batch reviewed first (a crop moved on the first photo,
# Next, and Previous back to it), a crowd with its outlines (CROWD, default a family group of
# ../shared/testdata/dev), a window 1000 pixels wide, the export report (and again, with its
# names taken), the size editor and each settings pane. No
# window manager runs on the virtual screen: the window opens at its top left, and clicks go to
# places found from the window's size.
#
# IMAGE defaults to a two-person photo of ../shared/testdata, OUT.png to /tmp/tavolux-shot.png.
# BUILD_DIR picks the build (default: build), SCREEN the virtual screen (default 1600x1000x24;
# with QT_SCALE_FACTOR=2 use 3200x2000x24), CAPTURE=window the main window alone instead of
# the screen. The program runs with private, throw-away user folders, so nothing of the real
# ~/.config or ~/.local/share is read or written; the stored format selection there is the one
# a user who picked four formats would have.
set -euo pipefail
cd "$(dirname "$0")/.."

TOUR_DIR=""
if [ "${1:-}" = "--tour" ]; then
  TOUR_DIR="${2:?screenshot: --tour needs an output folder}"
  shift 2
fi
IMAGE="${1:-../shared/testdata/couple_voc2008_001009.jpg}"
OUT="${2:-/tmp/tavolux-shot.png}"
BUILD_DIR="${BUILD_DIR:-build}"
SCREEN="${SCREEN:-1600x1000x24}"
# The learned model is read from the user's own hub cache (found before HOME is changed below),
# so the window analyses as a user's does; offline, so that no download question covers a shot.
HF_HUB_CACHE="${HF_HUB_CACHE:-${HF_HOME:+$HF_HOME/hub}}"
export HF_HUB_CACHE="${HF_HUB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/huggingface/hub}"
export HF_HUB_OFFLINE=1
# The face model likewise: the user's own downloaded copy, else the build's copy for the tests
# (scripts/fetch-test-models.sh); put into each private home as after its download.
FACE_MODEL="${XDG_CACHE_HOME:-$HOME/.cache}/tavolux/models/CenterFace/centerface_bnmerged.onnx"
[ -r "$FACE_MODEL" ] || FACE_MODEL="$BUILD_DIR/test-models/CenterFace/centerface_bnmerged.onnx"
[ -r "$FACE_MODEL" ] && FACE_MODEL="$(realpath "$FACE_MODEL")" || FACE_MODEL=""
export FACE_MODEL
give_face_model() {  # $1: a private home
  [ -n "$FACE_MODEL" ] || return 0
  mkdir -p "$1/.cache/tavolux/models/CenterFace"
  cp "$FACE_MODEL" "$1/.cache/tavolux/models/CenterFace/"
}
APP="$BUILD_DIR/tavolux"
[ -x "$APP" ] || { echo "screenshot: $APP is not built" >&2; exit 1; }
[ -r "$IMAGE" ] || { echo "screenshot: cannot read $IMAGE" >&2; exit 1; }
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

if [ -n "$TOUR_DIR" ]; then
  mkdir -p "$TOUR_DIR"
  TOUR_DIR="$(cd "$TOUR_DIR" && pwd)"
  shift || true
  BATCH=("$@")
  [ ${#BATCH[@]} -gt 0 ] || BATCH=(../shared/testdata/portrait_grace_hopper.jpg \
    ../shared/testdata/pet_siamese_17.jpg ../shared/testdata/scene_rocket_landscape.jpg)
  ALL_IDS="QVTargetSize.default.square, QVTargetSize.default.16x9, QVTargetSize.default.9x16"
  # A crowd from the development photos, when they are there.
  CROWD="${CROWD:-$(ls ../shared/testdata/dev/face_wider_*Family_Group*_20_1003.jpg 2>/dev/null | head -n 1)}"
  export APP IMAGE TOUR_DIR CROWD
  export BATCH_LIST="$(printf '%s\n' "${BATCH[@]}" | xargs -I{} realpath {} | tr '\n' '|')"
  xvfb-run -a -s "-screen 0 $SCREEN" bash -c '
    set -u
    # Defined again here: xvfb-run is a POSIX shell script, which drops exported functions.
    give_face_model() {  # $1: a private home
      [ -n "$FACE_MODEL" ] || return 0
      mkdir -p "$1/.cache/tavolux/models/CenterFace"
      cp "$FACE_MODEL" "$1/.cache/tavolux/models/CenterFace/"
    }
    H=""
    fresh_home() {  # private folders; $1: the stored selection line, or empty; $2: settings
      H="$(mktemp -d /tmp/tavolux-tour-XXXXXX)"
      mkdir -p "$H/config/Quarvel" "$H/data" "$H/photos"
      give_face_model "$H"
      {
        echo "[General]"
        [ -n "$1" ] && echo "FCSession.selectedTargetIdList=$1"
        [ -n "${2:-}" ] && echo "Tavolux.FCSettings=$2"
      } >"$H/config/Quarvel/Tavolux.conf"
      # Copies: the crops are written next to their source.
      cp "$IMAGE" "$H/photos/"
      PHOTO="$H/photos/$(basename "$IMAGE")"
    }
    pid=""
    start() {  # files...
      # Offline: a fresh home would otherwise first be asked about downloading a model.
      HOME="$H" XDG_CONFIG_HOME="$H/config" XDG_DATA_HOME="$H/data" HF_HUB_OFFLINE=1 \
        "$APP" "$@" >"$H/log" 2>&1 &
      pid=$!
      for _ in $(seq 1 100); do
        xdotool search --name "Tavolux$" >/dev/null 2>&1 && break
        sleep 0.2
      done
      win=$(xdotool search --onlyvisible --name "Tavolux$" | head -n 1)
      xdotool mousemove 300 300
      sleep 1
    }
    settle() {  # until no progress sheet is up
      sleep 1.5
      for _ in $(seq 1 300); do
        xdotool search --onlyvisible --name "^Progress$" >/dev/null 2>&1 || break
        sleep 0.2
      done
      sleep 1.5
    }
    stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$H"; }
    shot() { import -window root "$TOUR_DIR/$1$SUFFIX.png"; }
    geometry() {  # sets W and H_ of the main window
      eval "$(xdotool getwindowgeometry --shell "$win")"
      W=$WIDTH; H_=$HEIGHT
    }
    key() { xdotool key "$@"; }  # to the window that has the focus (a sheet, once one is up)
    mainkey() {  # to the main window
      xdotool mousemove 300 300
      xdotool windowfocus --sync "$win" 2>/dev/null || true
      sleep 0.3
      xdotool key "$@"
    }
    for SUFFIX in "" "-min"; do
      # Without a window manager nothing holds a window to its least size: read it from the
      # size hints that the window gives and resize to exactly that.
      shrink() {
        [ -n "$SUFFIX" ] || return 0
        local hint
        hint=$(xprop -id "$win" WM_NORMAL_HINTS | sed -n "s/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p")
        [ -n "$hint" ] || hint="640 480"
        xdotool windowsize "$win" $hint
        sleep 1
      }
      # 1. First photo, nothing stored.
      fresh_home ""
      start "$PHOTO"; shrink; settle; shot first-photo
      # 1b. The composition guides (View > Composition Guides, Ctrl+G) over the preview, zoomed
      # with Ctrl + wheel about a point right of its middle; off again for the states after.
      geometry
      mainkey ctrl+g
      xdotool mousemove $((W * 58 / 100)) $((H_ * 45 / 100)) keydown ctrl click 4 click 4 click 4 \
        click 4 click 4 keyup ctrl
      sleep 1.5; shot guides
      mainkey ctrl+g; sleep 0.5
      # 2. The export report (Ctrl+E), then a second export of the same photo: its names are
      # taken, the crops get a number, and the report opens its list of files to say so.
      mainkey ctrl+e; settle; shot export-report; key Escape; sleep 0.5
      mainkey ctrl+e; settle; shot export-report-again; key Return; sleep 0.5
      # 3. The size editor: the list panel'"'"'s "New Size…" button, right of the search field
      # under the bar.
      geometry
      xdotool mousemove $((W - 60)) 93 click 1; sleep 1.5; shot editor; key Escape; sleep 0.5
      # 4. The settings panes (Ctrl+,), the second and third by their tabs.
      mainkey ctrl+comma; sleep 1.5; shot settings-analysis
      sw=$(xdotool search --onlyvisible --name "^Settings$" | head -n 1)
      if [ -n "$sw" ]; then
        eval "$(xdotool getwindowgeometry --shell "$sw")"
        for pane in 1 2; do
          # The three tabs sit side by side around the middle of the top edge.
          xdotool mousemove $((X + WIDTH * (pane + 1) / 4)) $((Y + 22)) click 1
          sleep 1
          [ $pane = 1 ] && shot settings-face-landmarks || shot settings-export
        done
      fi
      stop
      # 5. Every size ticked (stored).
      fresh_home "'"$ALL_IDS"', QVTargetSize.default.3x2, QVTargetSize.default.4x3, QVTargetSize.default.2x3, QVTargetSize.default.8x9, QVTargetSize.default.scope, QVTargetSize.default.phi, QVTargetSize.default.closeup, QVTargetSize.default.avatar"
      start "$PHOTO"; shrink; settle; shot all-sizes; stop
      # 6. A batch.
      fresh_home ""
      IFS="|" read -r -a files <<<"$BATCH_LIST"
      cp "${files[@]}" "$H/photos/"
      copies=()
      for f in "${files[@]}"; do copies+=("$H/photos/$(basename "$f")"); done
      # A text file named as a photo: the report names it with its reason.
      echo "not a photo" >"$H/photos/notes.jpg"
      start "${copies[@]}" "$H/photos/notes.jpg"; shrink; settle; shot batch-report; stop
      # 7. The same batch reviewed first ("Review before a batch export" on, in stored settings
      # that are the defaults otherwise): the first photo with its crops side by side, then the
      # second.
      fresh_home "'"$ALL_IDS"'" "\"{\\\"analysis\\\":{\\\"includePets\\\":true,\\\"includeEyes\\\":true,\\\"includeLips\\\":true,\\\"weights\\\":{\\\"objectAnalisysWeight\\\":0.25,\\\"attentionAnalysisWeight\\\":1.0,\\\"faceDetectionWeight\\\":30.0,\\\"petsDetectionWeight\\\":1.0,\\\"eyesDetectionWeight\\\":400.0,\\\"lipsDetectionWeight\\\":100.0,\\\"weightFacesWithScore\\\":false}},\\\"export\\\":{\\\"reviewBeforeBatchExport\\\":true}}\""
      cp "${files[@]}" "$H/photos/"
      copies=()
      for f in "${files[@]}"; do copies+=("$H/photos/$(basename "$f")"); done
      start "${copies[@]}"; shrink; settle; shot review
      rw=$(xdotool search --onlyvisible --name "^Review Batch$" | head -n 1)
      if [ -n "$rw" ]; then
        # An edit on the first photo: the preview clicked, its crop moved down with the arrow
        # keys (Shift: 40 points a press); then Next, and Previous back to it, where the moved
        # crop is still shown, in the review'"'"'s crops too.
        geometry
        xdotool mousemove $((W * 58 / 100)) $((H_ * 45 / 100)) click 1; sleep 0.5
        xdotool key shift+Down shift+Down; sleep 1.5; shot review-edited
        xdotool windowfocus --sync "$rw" 2>/dev/null || true
        xdotool key alt+n; settle; shot review-next
        xdotool windowfocus --sync "$rw" 2>/dev/null || true
        xdotool key alt+p; settle; shot review-back
      fi
      stop
      # 8. A crowd with its outlines: those that placed the crop, then every region (View > All
      # Regions, Ctrl+Shift+R).
      if [ -r "$CROWD" ]; then
        fresh_home "'"$ALL_IDS"'"
        cp "$CROWD" "$H/photos/"
        start "$H/photos/$(basename "$CROWD")"; shrink; settle
        mainkey ctrl+bracketright; sleep 2.5; shot crowd
        mainkey ctrl+shift+r; sleep 1; shot crowd-all-regions
        stop
      fi
      # 9. A window 1000 pixels wide: the tags, the bar and the list share the room.
      if [ -z "$SUFFIX" ]; then
        fresh_home ""
        cp ../shared/testdata/pet_siamese_17.jpg "$H/photos/pet_siamese_17_long_name_from_a_camera.jpg" 2>/dev/null \
          || cp "$IMAGE" "$H/photos/pet_siamese_17_long_name_from_a_camera.jpg"
        start "$H/photos/pet_siamese_17_long_name_from_a_camera.jpg"
        xdotool windowsize "$win" 1000 640; settle; shot narrow; stop
      fi
    done
  '
  echo "screenshot: $TOUR_DIR"
  exit 0
fi

HOME_DIR="$(mktemp -d /tmp/tavolux-shot-XXXXXX)"
trap 'rm -rf "$HOME_DIR"' EXIT
mkdir -p "$HOME_DIR/config/Quarvel" "$HOME_DIR/data"
give_face_model "$HOME_DIR"
cat >"$HOME_DIR/config/Quarvel/Tavolux.conf" <<'EOF'
[General]
FCSession.selectedTargetIdList=QVTargetSize.default.square, QVTargetSize.default.16x9, QVTargetSize.default.9x16, QVTargetSize.default.closeup
EOF

export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/config" XDG_DATA_HOME="$HOME_DIR/data"
export APP IMAGE OUT CAPTURE
xvfb-run -a -s "-screen 0 $SCREEN" bash -c '
  set -u
  "$APP" "$IMAGE" >"$HOME/tavolux.log" 2>&1 &
  pid=$!
  # The window, then the end of the analysis: the progress sheet has come and gone.
  for _ in $(seq 1 100); do
    xdotool search --name "Tavolux$" >/dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 2
  for _ in $(seq 1 150); do
    xdotool search --name "^Progress$" >/dev/null 2>&1 || break
    sleep 0.2
  done
  win=$(xdotool search --onlyvisible --name "Tavolux$" | head -n 1)
  # No window manager runs here: the keyboard goes to the window under the pointer.
  xdotool mousemove 100 200
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 0.5
  xdotool key ctrl+bracketright
  # The preview reports its rectangle about a second after it shows the crop.
  sleep 2.5
  # CAPTURE=window saves the main window alone (the picture software centres show).
  if [ "${CAPTURE:-screen}" = window ]; then import -window "$win" "$OUT"; else import -window root "$OUT"; fi
  cp "$HOME/tavolux.log" /tmp/tavolux-shot.log 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  true
'
echo "screenshot: $OUT"
