#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check_package.sh BUILD_DIR: makes the Debian package of a configured and built build folder with
# "cpack -G DEB" and checks what it holds, without installing it: its control fields and the
# dependencies dpkg-shlibdeps found, every file a desktop expects at its place, no path into the
# build folder left in the programs, and the desktop entry, metainfo, manual pages, completions
# and icons each accepted by the tool that reads them. Exits 77 (skipped) when the Debian tools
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

# A package of its own in a folder of its own, so that a run beside another leaves each whole.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$work"/out/velmora_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { ls -l "$work/out"; echo "FAIL: no single velmora_*.deb"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# ---- control fields ----
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = velmora ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$ ]] || fail "Version is '$(field Version)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
depends=$(field Depends)
echo "Depends: $depends"
# What the programs link, each found by dpkg-shlibdeps with a lowest version.
sed 's/, /\n/g' <<<"$depends" >"$work/depends"
for lib in libc6 libstdc++6 libjpeg62-turbo libpng16-16 libopenjp2-7 libqt6core6 libqt6gui6 libqt6widgets6 \
  libraw20; do
  grep -qF -- "$lib (>= " "$work/depends" || fail "Depends lacks '$lib (>= ...)'"
done
# A package to run the programs needs no compiler's or library's development files.
if grep -Eq -- '-dev( |,|$)' <<<"$depends"; then fail "Depends names a development package"; fi

# ---- contents ----
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
expected=(
  /usr/bin/velmora
  /usr/bin/velmora-batch
  /usr/libexec/velmora/velmora-raw-decode
  /usr/share/applications/velmora.desktop
  /usr/share/metainfo/org.velmora.Velmora.metainfo.xml
  /usr/share/man/man1/velmora.1.gz
  /usr/share/man/man1/velmora-batch.1.gz
  /usr/share/bash-completion/completions/velmora
  /usr/share/bash-completion/completions/velmora-batch
  /usr/share/zsh/vendor-completions/_velmora
  /usr/share/zsh/vendor-completions/_velmora-batch
  /usr/share/fish/vendor_completions.d/velmora.fish
  /usr/share/fish/vendor_completions.d/velmora-batch.fish
  /usr/share/pixmaps/velmora.png
)
for size in 16 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/velmora.png")
done
for path in "${expected[@]}"; do
  grep -qx -- "$path" "$work/contents" || fail "the package lacks $path"
done
# Nothing outside /usr, nothing of the build (static libraries, headers, tests).
if grep -Ev '^/$|^/usr(/|$)' "$work/contents"; then fail "files outside /usr"; fi
if grep -E '\.(a|h|cmake)$|/include/|/tests?/' "$work/contents"; then fail "build files in the package"; fi

# ---- the files themselves ----
root=$work/root
dpkg-deb --extract "$deb" "$root"
for program in "$root"/usr/bin/* "$root"/usr/libexec/velmora/*; do
  if readelf -d "$program" | grep -Eq 'R(UN)?PATH'; then fail "$(basename "$program") keeps a library search path"; fi
  if grep -aqF "$build" "$program"; then fail "$(basename "$program") names the build folder"; fi
done
"$root/usr/bin/velmora-batch" --version | grep -qx "velmora-batch $(field Version | sed 's/-.*//')" ||
  fail "velmora-batch --version does not give the package's version"
"$root/usr/bin/velmora" --version | grep -qx "velmora $(field Version | sed 's/-.*//')" ||
  fail "velmora --version does not give the package's version"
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
