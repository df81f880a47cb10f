#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check_package.sh BUILD_DIR: makes the Debian packages of a configured and built build folder with
# "cpack -G DEB" (velmora-batch and velmora) and checks what they hold, without installing them:
# their control fields and the dependencies dpkg-shlibdeps found (no Qt for velmora-batch), every
# file a desktop expects at its place in the package it belongs to, lintian without errors or
# warnings, no path into the build folder left in the programs, and the desktop entry, metainfo,
# manual pages, completions and icons each accepted by the tool that reads them. Exits 77 (skipped) when the Debian tools
# are missing.
set -euo pipefail
build=$(cd "${1:?usage: check_package.sh BUILD_DIR}" && pwd)

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "check_package.sh: $tool is missing (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Packages of their own in a folder of their own, so that a run beside another leaves each whole.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
batch_debs=("$work"/out/velmora-batch_*.deb)
window_debs=("$work"/out/velmora_*.deb)
[ ${#batch_debs[@]} -eq 1 ] && [ -f "${batch_debs[0]}" ] && [ ${#window_debs[@]} -eq 1 ] && [ -f "${window_debs[0]}" ] ||
  { ls -l "$work/out"; echo "FAIL: not one velmora-batch_*.deb and one velmora_*.deb"; exit 1; }
batch_deb=${batch_debs[0]}
window_deb=${window_debs[0]}
echo "packages: $(basename "$batch_deb") $(basename "$window_deb")"

# ---- control fields ----
field() { dpkg-deb --field "$1" "$2"; }
version=$(field "$batch_deb" Version)
for deb in "$batch_deb" "$window_deb"; do
  name=$(basename "$deb" | sed 's/_.*//')
  [ "$(field "$deb" Package)" = "$name" ] || fail "Package of $name is '$(field "$deb" Package)'"
  [ "$(field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture of $name is '$(field "$deb" Architecture)'"
  [ "$(field "$deb" Version)" = "$version" ] || fail "the versions differ: $version, $(field "$deb" Version)"
  [ -n "$(field "$deb" Maintainer)" ] || fail "$name has no Maintainer"
  [ "$(field "$deb" Section)" = graphics ] || fail "Section of $name is '$(field "$deb" Section)'"
done
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$ ]] || fail "Version is '$version'"
# What the programs link, each found by dpkg-shlibdeps with a lowest version; the tool and the
# raw helper need no Qt, and the window needs the tool's package at its own version.
for deb in "$batch_deb" "$window_deb"; do
  depends=$(field "$deb" Depends)
  echo "Depends of $(field "$deb" Package): $depends"
  sed 's/, /\n/g' <<<"$depends" >"$work/depends"
  libs=(libc6 libstdc++6 libjpeg62-turbo libpng16-16 libopenjp2-7)
  if [ "$deb" = "$batch_deb" ]; then
    libs+=(libraw20)
    if grep -q '^libqt' "$work/depends"; then fail "velmora-batch depends on Qt"; fi
  else
    libs+=(libqt6core6 libqt6gui6 libqt6widgets6)
    grep -qxF "velmora-batch (= $version)" "$work/depends" || fail "velmora does not depend on velmora-batch (= $version)"
  fi
  for lib in "${libs[@]}"; do
    grep -qF -- "$lib (>= " "$work/depends" || fail "Depends of $(field "$deb" Package) lacks '$lib (>= ...)'"
  done
  # A package to run the programs needs no compiler's or library's development files.
  if grep -Eq -- '-dev( |,|$)' <<<"$depends"; then fail "Depends names a development package"; fi
done

# ---- contents ----
contents_of() { dpkg-deb --contents "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
contents_of "$batch_deb" >"$work/contents.batch"
contents_of "$window_deb" >"$work/contents.window"
cat "$work/contents.batch" "$work/contents.window" >"$work/contents"
batch_files=(
  /usr/bin/velmora-batch
  /usr/libexec/velmora/velmora-raw-decode
  /usr/share/man/man1/velmora-batch.1.gz
  /usr/share/bash-completion/completions/velmora-batch
  /usr/share/zsh/vendor-completions/_velmora-batch
  /usr/share/fish/vendor_completions.d/velmora-batch.fish
  /usr/share/doc/velmora-batch/copyright
  /usr/share/doc/velmora-batch/changelog.Debian.gz
)
window_files=(
  /usr/bin/velmora
  /usr/share/applications/velmora.desktop
  /usr/share/metainfo/org.velmora.Velmora.metainfo.xml
  /usr/share/man/man1/velmora.1.gz
  /usr/share/bash-completion/completions/velmora
  /usr/share/zsh/vendor-completions/_velmora
  /usr/share/fish/vendor_completions.d/velmora.fish
  /usr/share/pixmaps/velmora.png
  /usr/share/doc/velmora/copyright
  /usr/share/doc/velmora/changelog.Debian.gz
)
for size in 16 32 48 64 128 256; do
  window_files+=("/usr/share/icons/hicolor/${size}x${size}/apps/velmora.png")
done
for path in "${batch_files[@]}"; do
  grep -qx -- "$path" "$work/contents.batch" || fail "velmora-batch lacks $path"
done
for path in "${window_files[@]}"; do
  grep -qx -- "$path" "$work/contents.window" || fail "velmora lacks $path"
done
# No file in both packages (folders are shared), and the developer's tool in neither.
if sort "$work/contents.batch" "$work/contents.window" | grep -v '/$' | uniq -d | grep .; then
  fail "files in both packages"
fi
if grep -q 'velmora-dump' "$work/contents"; then fail "a package installs velmora-dump"; fi
# Nothing outside /usr, nothing of the build (static libraries, headers, tests).
if grep -Ev '^/$|^/usr(/|$)' "$work/contents"; then fail "files outside /usr"; fi
if grep -E '\.(a|h|cmake)$|/include/|/tests?/' "$work/contents"; then fail "build files in the package"; fi

# lintian, as Debian checks a package: no error and no warning.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$batch_deb" "$window_deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian"; }
else
  echo "lintian is not installed: not run (scripts/setup.sh installs it)"
fi

# ---- the files themselves ----
root=$work/root
dpkg-deb --extract "$batch_deb" "$root"
dpkg-deb --extract "$window_deb" "$root"
for program in "$root"/usr/bin/* "$root"/usr/libexec/velmora/*; do
  if readelf -d "$program" | grep -Eq 'R(UN)?PATH'; then fail "$(basename "$program") keeps a library search path"; fi
  if grep -aqF "$build" "$program"; then fail "$(basename "$program") names the build folder"; fi
done
"$root/usr/bin/velmora-batch" --version | grep -qx "velmora-batch ${version%-*}" ||
  fail "velmora-batch --version does not give the package's version"
"$root/usr/bin/velmora" --version | grep -qx "velmora ${version%-*}" ||
  fail "velmora --version does not give the package's version"
# The changelog's newest entry is this version.
zcat "$root/usr/share/doc/velmora-batch/changelog.Debian.gz" | head -1 | grep -qF "velmora ($version)" ||
  fail "the changelog's newest entry is not $version"
grep -qx 'License: GPL-3.0-or-later' "$root/usr/share/doc/velmora-batch/copyright" ||
  fail "the copyright file names no GPL-3.0-or-later"
# Camera raw files are developed by the helper the programs find beside their own folder.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
"$root/usr/bin/velmora-batch" --info "$source_dir/tests/fixtures/raw/mosaic.dng" >"$work/raw.log" 2>&1 ||
  { cat "$work/raw.log"; fail "the installed velmora-batch cannot read a camera raw file"; }

desktop-file-validate "$root/usr/share/applications/velmora.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.velmora.Velmora.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "appstreamcli validate"; }

for page in "$root"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  # The page is gzip data that the man macros read without a warning, and lists --help.
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff fails on $name.1"
  [ -z "$warnings" ] || fail "groff warns on $name.1: $warnings"
  zcat "$page" | grep -q -- '-help' || fail "$name.1 lists no --help"
  for section in "EXIT STATUS" FILES ENVIRONMENT; do
    zcat "$page" | grep -q "^\.SH \"\?$section" || fail "$name.1 has no $section section"
  done
done

for f in "$root"/usr/share/bash-completion/completions/*; do
  bash -n "$f" || fail "bash cannot read $(basename "$f")"
done
if command -v zsh >/dev/null; then
  for f in "$root"/usr/share/zsh/vendor-completions/_*; do zsh -n "$f" || fail "zsh cannot read $(basename "$f")"; done
fi
if command -v fish >/dev/null; then
  for f in "$root"/usr/share/fish/vendor_completions.d/*.fish; do fish -n "$f" || fail "fish cannot read $(basename "$f")"; done
fi

# Each icon is a PNG of the size of its theme folder.
for icon in "$root"/usr/share/icons/hicolor/*/apps/velmora.png; do
  dir=$(basename "$(dirname "$(dirname "$icon")")")
  got=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n" and d[12:16]==b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", d[16:24]))' "$icon") || got="not a PNG"
  [ "$got" = "$dir" ] || fail "icon in $dir is $got"
done

if [ "$failures" -ne 0 ]; then
  echo "check_package.sh: $failures failures"
  exit 1
fi
echo "check_package.sh: the package holds what it should"
