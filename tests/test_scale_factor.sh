#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test_scale_factor.sh VELMORA: the window under Xvfb at QT_SCALE_FACTOR 1 and 2, through
# scripts/screenshot.sh. At 2 the window keeps its designed layout in device-independent pixels
# (869 x 555, so 1738 x 1110 device pixels), and the preview shows each picture pixel as a sharp
# square of 2 x 2 device pixels (the one-pixel black and white squares of the test picture, the
# whole row of them); at 1, one device pixel each. Exits 77 (skipped) when Xvfb, D-Bus or the
# accessibility tools are missing.
set -uo pipefail
velmora=${1:?usage: test_scale_factor.sh VELMORA}
here=$(cd "$(dirname "$0")/.." && pwd)
for need in xvfb-run dbus-run-session import xwininfo /usr/libexec/at-spi-bus-launcher; do
  command -v "$need" >/dev/null || { echo "$need is missing: skipped"; exit 77; }
done
/usr/bin/python3 -c "import pyatspi, PIL" 2>/dev/null || { echo "python3-pyatspi or python3-pil is missing: skipped"; exit 77; }
dbus-run-session -- true 2>/dev/null || { echo "no D-Bus session can be started: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
for scale in 1 2; do
  report=$(timeout 120 bash "$here/scripts/screenshot.sh" "$velmora" "$work/window-$scale.png" "$scale" 2>&1)
  line=$(grep '^window ' <<<"$report")
  if [ -z "$line" ]; then
    echo "$report"
    echo "FAIL: no screenshot of the window at scale $scale"
    exit 1
  fi
  echo "scale $scale: $line"
  expected="window $((869 * scale)) x $((555 * scale)) device pixels; the preview's one-pixel squares are $scale device pixels wide (220 in a row)"
  if [ "$line" != "$expected" ]; then
    echo "FAIL: expected: $expected"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
