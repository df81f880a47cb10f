#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# try_package.sh [BUILD_DIR]: makes the Debian packages of a built build folder (default
# build/release), and in a fresh Debian 12 made with debootstrap (minbase, from the mirror this
# machine's apt uses) installs them with apt-get as a person would: velmora-batch first, alone
# (no Qt may come with it), run from its installed path (--version, a resize, a camera raw file
# through the installed helper); then velmora, whose window runs for a few seconds on Qt's
# offscreen platform; then both are purged, and nothing of them may be left. Says how many
# packages and megabytes each brought. Run as root; it changes nothing of this machine outside
# its temporary folder (under /var/tmp).
# VELMORA_DEBOOTSTRAP_TARBALL: a tarball of debootstrap --make-tarball, to make the system from
# the packages it holds instead of downloading them again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
source_dir=$PWD

[ "$(id -u)" -eq 0 ] || { echo "try_package.sh: run as root (debootstrap and chroot)"; exit 1; }
for tool in debootstrap cpack chroot mountpoint; do
  command -v "$tool" >/dev/null || { echo "try_package.sh: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d /var/tmp/velmora-try.XXXXXX)
root=$work/root
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc" || umount -l "$root/proc"; fi
  # Never remove a tree that still has a file system mounted inside it.
  if mountpoint -q "$root/proc"; then
    echo "try_package.sh: $root/proc is still mounted; $work left in place"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

echo "== cpack"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" | grep 'package:')
batch_deb=$(ls "$work"/out/velmora-batch_*.deb)
window_deb=$(ls "$work"/out/velmora_*.deb)

# The Debian mirror of this machine's apt (a .sources file's URIs, or a one-line "deb" entry).
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
  awk '/^URIs:/ { uri = $2 } /^Suites:/ && / bookworm( |$)/ && uri != "" { print uri; exit }')
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')
fi
mirror=${mirror:-http://deb.debian.org/debian}

echo "== debootstrap bookworm from $mirror"
tarball=()
if [ -n "${VELMORA_DEBOOTSTRAP_TARBALL:-}" ]; then tarball=(--unpack-tarball="$VELMORA_DEBOOTSTRAP_TARBALL"); fi
debootstrap --variant=minbase "${tarball[@]}" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; echo "FAIL: debootstrap"; exit 1; }
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -q >/dev/null
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/base-packages"
echo "the fresh system: $(wc -l <"$work/base-packages") packages"

cp "$batch_deb" "$window_deb" "$root/tmp/"
install_deb() {  # install_deb FILE: apt-get install ./FILE, and what it brought
  DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -q "/tmp/$1" >"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log"; echo "FAIL: apt-get install ./$1"; exit 1; }
  grep -E 'newly installed|additional disk space' "$work/apt.log" | sed 's/^/  /'
}

echo "== apt-get install ./$(basename "$batch_deb")"
install_deb "$(basename "$batch_deb")"
if in_root dpkg-query -W -f='${Package}\n' | grep -E '^libqt|^qt6'; then
  echo "FAIL: velmora-batch brought Qt"; exit 1
fi
[ "$(in_root sh -c 'command -v velmora-batch')" = /usr/bin/velmora-batch ] || { echo "FAIL: no /usr/bin/velmora-batch"; exit 1; }
in_root velmora-batch --version
# A picture written as a person would: a small PPM made into a JPEG of the size asked.
printf 'P6\n4 3\n255\n%036d' 0 >"$root/tmp/a.ppm"
in_root velmora-batch -s 8x6 --name '{stem}.{ext}' -o /tmp/small /tmp/a.ppm
head -c 3 "$root/tmp/small/a.jpg" | od -An -tx1 | grep -q 'ff d8 ff' || { echo "FAIL: no JPEG file written"; exit 1; }
# A camera raw file, developed by the installed helper in /usr/libexec/velmora.
cp "$source_dir/tests/fixtures/raw/mosaic.dng" "$root/tmp/"
in_root velmora-batch --info /tmp/mosaic.dng
for path in /usr/share/man/man1/velmora-batch.1.gz /usr/share/bash-completion/completions/velmora-batch \
  /usr/share/doc/velmora-batch/copyright; do
  [ -f "$root$path" ] || { echo "FAIL: $path is not installed"; exit 1; }
done

echo "== apt-get install ./$(basename "$window_deb")"
install_deb "$(basename "$window_deb")"
in_root velmora --version
in_root env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp /usr/bin/velmora >"$work/window.log" 2>&1 &
window=$!
sleep 3
if ! kill -0 "$window" 2>/dev/null; then
  wait "$window" && status=0 || status=$?
  cat "$work/window.log"; echo "FAIL: the window ended by itself (status $status)"; exit 1
fi
kill "$window"
wait "$window" 2>/dev/null || true
echo "the window ran for 3 seconds and was closed"

echo "== apt-get purge velmora velmora-batch"
DEBIAN_FRONTEND=noninteractive in_root apt-get purge -y -q velmora velmora-batch >"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log"; echo "FAIL: apt-get purge"; exit 1; }
left=()
for path in /usr/bin/velmora /usr/bin/velmora-batch /usr/libexec/velmora /usr/share/applications/velmora.desktop \
  /usr/share/metainfo/org.velmora.Velmora.metainfo.xml /usr/share/man/man1/velmora.1.gz \
  /usr/share/man/man1/velmora-batch.1.gz /usr/share/bash-completion/completions/velmora-batch \
  /usr/share/icons/hicolor/16x16/apps/velmora.png /usr/share/doc/velmora /usr/share/doc/velmora-batch; do
  [ -e "$root$path" ] && left+=("$path")
done
for package in velmora velmora-batch; do
  if in_root dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then left+=("the record of $package"); fi
done
if [ ${#left[@]} -ne 0 ]; then
  echo "FAIL: left after removal: ${left[*]}"
  exit 1
fi
echo "try_package.sh: both packages installed, ran and were removed cleanly in a fresh Debian 12"
