#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# screenshot.sh VELMORA OUT.png [SCALE]: a screenshot of the velmora window under Xvfb, a folder
# of pictures open and one of them in the preview, chosen through the accessibility bus as in
# tests/accessibility_driver.py. SCALE (default 1) is given to Qt as QT_SCALE_FACTOR. It also
# reports the window's size in device pixels and how many device pixels each picture pixel of
# the preview takes, from the picture's band of one-pixel black and white squares. Made the AppStream
# screenshot packaging/screenshots/velmora-window.png (scale 1, then reduced to 64 colours).
set -euo pipefail
velmora=$(realpath "${1:?usage: screenshot.sh VELMORA OUT.png [SCALE]}")
shot=$(realpath -m "${2:?usage: screenshot.sh VELMORA OUT.png [SCALE]}")
scale=${3:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/Pictures
mkdir -p "$home"
/usr/bin/python3 - "$home" <<'PY'
import sys
from PIL import Image, ImageDraw
home = sys.argv[1]
# A landscape: sky, sun, hills; below it a band of one-pixel black and white squares, and a
# bottom row of its own colour (the preview leaves out every pixel of the bottom-left colour).
w, h, band = 220, 161, 20
im = Image.new("RGB", (w, h))
d = ImageDraw.Draw(im)
for y in range(h - 1 - band):
    d.line([(0, y), (w, y)], fill=(90 + y // 2, 150 + y // 3, 235))
d.ellipse([150, 18, 190, 58], fill=(255, 210, 60))
d.polygon([(0, 110), (60, 70), (120, 105), (170, 80), (220, 115), (220, 140), (0, 140)], fill=(60, 140, 70))
for y in range(h - 1 - band, h - 1):
    for x in range(w):
        im.putpixel((x, y), (0, 0, 0) if (x + y) % 2 else (255, 255, 255))
d.line([(0, h - 1), (w, h - 1)], fill=(20, 20, 90))
im.save(home + "/landscape.png")
for name, colour in (("harbour.png", (40, 90, 160)), ("meadow.png", (90, 170, 60)), ("sunset.png", (230, 120, 50))):
    Image.new("RGB", (64, 48), colour).save(home + "/" + name)
PY

export work home velmora here scale shot
screen="-screen 0 $((1280 * scale))x$((1024 * scale))x24"
xvfb-run -a -s "$screen" dbus-run-session -- bash -c '
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  bus=$!
  HOME=$home QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$velmora" >/dev/null 2>&1 &
  app=$!
  /usr/bin/python3 "$here/tests/accessibility_driver.py" show "$home" landscape.png
  sleep 0.5
  id=$(xwininfo -root -tree | grep -F "(\"velmora\" \"velmora\")" | grep -F "Explorer" | awk "{print \$1}")
  xwininfo -id "$id" | grep -E "Width|Height"
  import -window "$id" "$shot"
  kill $app $bus
' 2>/dev/null

/usr/bin/python3 - "$shot" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("L")
w, h = im.size
px = im.load()
# The longest run of black-white alternation along a row, and the width of its squares.
best = (0, None)
for y in range(h):
    runs, x = [], 0
    while x < w:
        v = px[x, y]
        start = x
        while x < w and px[x, y] == v:
            x += 1
        runs.append((v, x - start))
    i = 0
    while i < len(runs):
        j = i
        while (j < len(runs) and runs[j][0] in (0, 255) and runs[j][1] == runs[i][1]
               and (j == i or runs[j][0] != runs[j - 1][0])):
            j += 1
        if j - i > best[0]:
            best = (j - i, runs[i][1])
        i = max(j, i + 1)
squares, size = best
print("window %d x %d device pixels; the preview's one-pixel squares are %s device pixels wide (%d in a row)"
      % (w, h, size, squares))
PY
echo "screenshot: $shot"
