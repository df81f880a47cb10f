#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# try_package.sh [BUILD_DIR]: makes the Debian package of a built build folder (default
# build/release), installs it with apt-get as a person would, runs both programs from their
# installed paths (--version, and the window under Xvfb for a few seconds), and removes it again,
# checking that nothing of it is left. Changes the machine's installed packages: run as root on a
# machine where velmora is not otherwise installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q "install ok installed"; then
  echo "try_package.sh: velmora is installed already; remove it first"
  exit 1
fi

echo "== cpack"
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" | tail -1)
deb=$(ls "$out"/velmora_*.deb)

echo "== apt-get install ./$(basename "$deb")"
# apt-get wants a path with a slash to take a file instead of a package name.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" | tail -3
dpkg-query -W -f='installed: ${Package} ${Version}\n' velmora

echo "== the installed programs"
for program in velmora velmora-batch; do
  [ "$(command -v $program)" = /usr/bin/$program ] || { echo "FAIL: $program is not /usr/bin/$program"; exit 1; }
  /usr/bin/$program --version
done
man -w velmora velmora-batch
# A camera raw file, developed by the installed helper in /usr/libexec/velmora.
/usr/bin/velmora-batch --info "$PWD/tests/fixtures/raw/mosaic.dng"

echo "== the window under Xvfb"
shot=$out/window.png
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  QT_QPA_PLATFORM=xcb /usr/bin/velmora & pid=$!
  sleep 3
  if ! kill -0 $pid 2>/dev/null; then wait $pid; echo "FAIL: the window ended by itself (status $?)"; exit 1; fi
  # The window of class velmora, mapped at its size.
  if ! xwininfo -root -tree | grep -F "(\"velmora\" \"velmora\")"; then
    echo "FAIL: no velmora window on the screen"; kill $pid; exit 1
  fi
  import -window root "$1" 2>/dev/null || true
  kill $pid; wait $pid 2>/dev/null || true
  echo "the window ran for 3 seconds and was closed"
' _ "$shot"

echo "== apt-get remove --purge velmora"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q velmora | tail -2
left=()
for path in /usr/bin/velmora /usr/bin/velmora-batch /usr/libexec/velmora /usr/share/applications/velmora.desktop \
  /usr/share/metainfo/org.velmora.Velmora.metainfo.xml /usr/share/man/man1/velmora.1.gz \
  /usr/share/bash-completion/completions/velmora-batch /usr/share/icons/hicolor/16x16/apps/velmora.png; do
  [ -e "$path" ] && left+=("$path")
done
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q installed; then left+=("the package record"); fi
if [ ${#left[@]} -ne 0 ]; then
  echo "FAIL: left after removal: ${left[*]}"
  exit 1
fi
echo "try_package.sh: installed, ran and removed cleanly"
