#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# test_accessibility_bus.sh VELMORA: runs the window under Xvfb with its accessibility bridge on,
# in a D-Bus session and accessibility bus of its own, lets accessibility_driver.py do the main
# job by the controls' names (open a folder, select two of its pictures, 640x480, "Resize and
# save files" into a folder), and checks that exactly those two were written, as 640 x 480 JPEG
# files. Exits 77 (skipped) when Xvfb, D-Bus or the accessibility bus cannot be had.
set -uo pipefail
velmora=${1:?usage: test_accessibility_bus.sh VELMORA}
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for need in xvfb-run dbus-run-session "$launcher" /usr/bin/python3; do
  if ! command -v "$need" >/dev/null; then echo "$need is missing: skipped"; exit 77; fi
done
/usr/bin/python3 -c "import pyatspi, PIL" 2>/dev/null || { echo "python3-pyatspi or python3-pil is missing: skipped"; exit 77; }
dbus-run-session -- true 2>/dev/null || { echo "no D-Bus session can be started: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The window's tree lists the home folder at its top: a home of the test's own, holding the
# pictures and a file that is none.
home=$work/home
out=$work/out
mkdir -p "$home" "$out"
/usr/bin/python3 - "$home" <<'PY'
import sys
from PIL import Image
for name, colour in (("a.png", (200, 30, 30)), ("b.png", (30, 200, 30)), ("c.png", (30, 30, 200))):
    Image.new("RGB", (40, 30), colour).save(sys.argv[1] + "/" + name)
open(sys.argv[1] + "/notes.txt", "w").write("no picture\n")
PY

export work home out velmora here launcher
timeout 180 xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  "$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
  bus=$!
  HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$velmora" >"$work/velmora.log" 2>&1 &
  app=$!
  /usr/bin/python3 "$here/accessibility_driver.py" run "$home" "$out"
  status=$?
  kill $app $bus 2>/dev/null
  wait $app 2>/dev/null
  exit $status
' 2>"$work/session.log"
status=$?
if [ $status -eq 77 ]; then cat "$work/session.log"; echo "skipped"; exit 77; fi
if [ $status -ne 0 ]; then
  echo "the driver failed (status $status)"
  cat "$work/session.log" "$work/velmora.log" 2>/dev/null | grep -v "fd limit" | tail -20
  exit 1
fi

/usr/bin/python3 - "$out" <<'PY'
import os, sys
from PIL import Image
out = sys.argv[1]
written = sorted(os.listdir(out))
# The two selected, a.png and c.png, each under the JPEG's extension.
if written != ["a.jpg", "c.jpg"]:
    sys.exit("FAIL: written %s, expected the two selected, a.png and c.png, as a.jpg and c.jpg" % written)
for name in written:
    with Image.open(os.path.join(out, name)) as im:
        if (im.format, im.size) != ("JPEG", (640, 480)):
            sys.exit("FAIL: %s is %s %s, expected JPEG 640 x 480" % (name, im.format, im.size))
print("written: " + " ".join(written) + ", each a 640 x 480 JPEG file")
PY
