#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package as a user gets it: cpack makes it from the build folder, dpkg -x unpacks
# it into a temporary root, and the command line is run from there, with the user's folders
# and the library path of the build out of reach. Checks what the package holds (programs,
# desktop entry, AppStream metainfo, icons at every size, manual pages, bash completion,
# copyright and changelog), Debian's own verdicts on it (lintian, appstreamcli validate,
# desktop-file-validate), its dependencies (found by dpkg-shlibdeps, plus the model packages),
# that the programs load no library from the build tree, and that the unpacked tavolux-cli
# lists its formats and crops a portrait, finding its eyes and lips: the landmark model is a
# file of libdlib-data, found in the system folders.
#
# Usage: test_package.sh BUILD_DIR CPACK PORTRAIT.jpg
set -euo pipefail

build_dir="$1"
cpack="$2"
portrait="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavolux-package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# 1. The package, made in a folder of its own so that a cpack run by hand is not disturbed.
(cd "$build_dir" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
}
shopt -s nullglob
debs=("$work"/out/tavolux_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one tavolux_*.deb, found: ${debs[*]:-none}" >&2
  exit 1
fi
deb="${debs[0]}"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# 2. Its dependencies: shared libraries found by dpkg-shlibdeps, and the model packages.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for dep in libc6 libqt6core6 libqt6widgets6 libvips42 libdlib19.1 libopencv-objdetect \
  libdlib-data opencv-data qt6-qpa-plugins; do
  # A package name is followed by a space, a comma, a version or the end.
  grep -Eq "(^|, |\| )${dep}[^,| ]*( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done

# 3. Its files.
root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/tavolux usr/bin/tavolux-cli; do
  [ -x "$root/$f" ] || fail "$f missing or not executable"
done
app_id=com.quarvel.tavolux
desktop="usr/share/applications/$app_id.desktop"
metainfo="usr/share/metainfo/$app_id.metainfo.xml"
for f in "$desktop" "$metainfo" \
  usr/share/icons/hicolor/scalable/apps/tavolux.svg \
  usr/share/man/man1/tavolux.1.gz usr/share/man/man1/tavolux-cli.1.gz \
  usr/share/doc/tavolux/copyright usr/share/doc/tavolux/changelog.gz \
  usr/share/bash-completion/completions/tavolux-cli; do
  [ -s "$root/$f" ] || fail "$f missing or empty"
done
# The icon the desktop entry names is the one installed, at every size, each of its size.
grep -qx 'Icon=tavolux' "$root/$desktop" || fail "the desktop entry does not name the icon tavolux"
for size in 16 24 32 48 64 128 256 512; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/tavolux.png"
  got="$(file -b "$icon" 2>/dev/null)"
  [[ "$got" == "PNG image data, $size x $size,"* ]] || fail "${size} px icon: ${got:-missing}"
done
# The metainfo names the application by the id that names the desktop entry.
grep -q "<id>$app_id</id>" "$root/$metainfo" || fail "metainfo id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/$metainfo" ||
  fail "metainfo does not launch $app_id.desktop"
# The changelog's version is the package's.
version="$(dpkg-deb -f "$deb" Version)"
[ "$(gzip -dc "$root/usr/share/doc/tavolux/changelog.gz" | head -n1)" = \
  "tavolux ($version) unstable; urgency=medium" ] || fail "changelog does not open with $version"

# 3b. Debian's own checks. desktop-file-validate prints nothing for a clean entry.
got="$(desktop-file-validate "$root/$desktop" 2>&1)" || true
[ -z "$got" ] || fail "desktop-file-validate: $got"
# appstreamcli without the network (the screenshot's address is not fetched), pedantic
# included: any remark fails.
if ! got="$(appstreamcli validate --no-net --pedantic --no-color "$root/$metainfo" 2>&1)" ||
  ! grep -q 'Validation was successful' <<<"$got"; then
  fail "appstreamcli validate: $got"
fi
# lintian, every tag shown (information ones too); errors and warnings fail, but for those
# that the list below names with the reason they are accepted.
#   (none)
accepted_warnings=()
lintian_log="$(lintian --info --display-info --tag-display-limit 0 "$deb" 2>&1)" || true
echo "lintian tags:"
grep -E '^[EWIXP]: ' <<<"$lintian_log" | sed 's/^/  /' || echo "  (none)"
while read -r level _pkg tag _rest; do
  case "$level" in
  E:) fail "lintian error: $tag $_rest" ;;
  W:)
    accepted=0
    for a in "${accepted_warnings[@]}"; do [ "$a" = "$tag" ] && accepted=1; done
    [ "$accepted" = 1 ] || fail "lintian warning: $tag $_rest"
    ;;
  esac
done < <(grep -E '^[EW]: ' <<<"$lintian_log")

# 4. No library comes from the build tree (all of ours are linked in; an RPATH or RUNPATH
# pointing into the build folder would hide a missing dependency on the developer's machine).
for f in usr/bin/tavolux usr/bin/tavolux-cli; do
  if readelf -d "$root/$f" | grep -Eq 'R(UN)?PATH'; then
    fail "$f carries a library path: $(readelf -d "$root/$f" | grep -E 'R(UN)?PATH')"
  fi
done

# 5. The manual page is the program's own help, every option of it.
man="$(gzip -dc "$root/usr/share/man/man1/tavolux-cli.1.gz")"
grep -q '^\.TH TAVOLUX-CLI "1"' <<<"$man" || fail "manual page has no .TH TAVOLUX-CLI 1 header"
for opt in --list-formats --formats --out --type --quality --json --recursive --quiet \
  --verbose --version --models --fetch-models --offline; do
  # roff writes each '-' of an option as '\-'.
  grep -qF -- "$(sed 's/-/\\-/g' <<<"$opt")" <<<"$man" || fail "manual page does not document $opt"
done
grep -q '^\.SH "EXIT STATUS"' <<<"$man" || fail "tavolux-cli's manual page has no EXIT STATUS"
man_app="$(gzip -dc "$root/usr/share/man/man1/tavolux.1.gz")"
grep -q '^\.TH TAVOLUX 1 ' <<<"$man_app" || fail "tavolux's manual page has no .TH TAVOLUX 1 header"
# man's own check of both pages: no roff warning.
for page in tavolux tavolux-cli; do
  got="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)" || true
  [ -z "$got" ] || fail "man --warnings $page: $got"
done

# The unpacked program, as a user with fresh folders runs it, with no library path. Its learned
# model comes from the tests' own hub cache (fetched there once for the whole run), never from
# the user's.
cli="$root/usr/bin/tavolux-cli"
home="$work/home"
mkdir -p "$home"
run_cli() {
  env -u LD_LIBRARY_PATH -u TAVOLUX_MODEL_PATH -u HF_HOME -u TAVOLUX_LEARNED \
    HF_HUB_CACHE="${TAVOLUX_TEST_HUB_CACHE:-$build_dir/hub-cache}" HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" QT_QPA_PLATFORM=offscreen PATH="$root/usr/bin:$PATH" "$@"
}

# 6. --list-formats: a header and the built-in sizes.
formats="$(run_cli "$cli" --list-formats)" || fail "tavolux-cli --list-formats exited $?"
echo "$formats"
[ "$(head -n1 <<<"$formats")" = "$(printf 'suffix\ttitle\tratio\tselected\tid')" ] ||
  fail "--list-formats header"
grep -Eq "$(printf '^sqr\tSquare\t1.0\t(yes|no)\tQVTargetSize.default.square$')" <<<"$formats" ||
  fail "--list-formats lacks the square"

# 7. A crop from the unpacked program: its worker processes are the unpacked program too. The
# face comes from the detector built into dlib; the eyes and lips from the landmark model file.
out="$work/crops"
report="$(run_cli "$cli" --formats sqr --out "$out" --json --regions --quiet --jobs 1 \
  "$portrait")" || fail "tavolux-cli crop exited $?"
echo "$report"
[ -s "$out/$(basename "${portrait%.*}")_sqr.jpg" ] || fail "no square crop written: $(ls "$out")"
for kind in face eyes lips; do
  grep -q "\"kind\":\"$kind\"" <<<"$report" || fail "no $kind reported for the portrait"
done

# 8. Bash completion, sourced in a bash of its own: options, the values of --type, and the
# format names asked from the unpacked program.
complete_words() {
  # complete_words WORD... : the completions of the last word.
  run_cli bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _tavolux_cli
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$root/usr/share/bash-completion/completions/tavolux-cli" "$@"
}
bash -n "$root/usr/share/bash-completion/completions/tavolux-cli" || fail "completion syntax"
[ "$(complete_words tavolux-cli --list-f)" = "--list-formats" ] || fail "completion of --list-f"
[ "$(complete_words tavolux-cli --verb)" = "--verbose" ] || fail "completion of --verb"
[ "$(complete_words tavolux-cli --fetch)" = "--fetch-models" ] || fail "completion of --fetch"
[ "$(complete_words tavolux-cli --type p | sort | tr '\n' ' ')" = "png " ] ||
  fail "completion of --type p"
got="$(complete_words tavolux-cli --formats sqr,16)"
[ "$got" = "sqr,16x9" ] || fail "completion of --formats sqr,16 gave: $got"
got="$(complete_words tavolux-cli --formats QVTargetSize.default.sq)"
[ "$got" = "QVTargetSize.default.square" ] || fail "completion of a format id gave: $got"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
