#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench_hostile.sh [REFERENCE_DUMP [DUMP]]: builds one file of each hostile class (forged sizes,
# icon files that repeat one picture, endless scans, a named pipe, a device link) and prints the
# peak memory and time (CPU and wall) of `velmora-dump FILE /dev/null` on each, for DUMP (default: the release
# build's) beside REFERENCE_DUMP (for example a build of an older commit; omitted: DUMP alone).
# The figures of DUMP are medians of 3 runs. Each run is held to an address space of
# VELMORA_BENCH_AS_GB (default 10) and 90 seconds, so a reference that would take more reports
# "stopped" instead of taking the machine down.
set -euo pipefail
cd "$(dirname "$0")/.."
reference=${1:-}
dump=${2:-build/release/tools/velmora-dump}
as_gb=${VELMORA_BENCH_AS_GB:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'EOF'  # Debian's, with python3-pil
import io, os, struct, sys, zlib
from PIL import Image

out = sys.argv[1]

def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

def png(w, h, idat, end=True):
    b = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    b += chunk(b"IDAT", idat)
    return b + (chunk(b"IEND", b"") if end else b"")

def jpeg(w, h, progressive, size=(64, 64)):
    buf = io.BytesIO()
    Image.new("RGB", size, (90, 120, 150)).save(buf, "JPEG", quality=80, progressive=progressive)
    b = bytearray(buf.getvalue())
    for i in range(2, len(b) - 9):
        if b[i] == 0xFF and b[i + 1] in (0xC0, 0xC2):
            b[i + 5:i + 9] = struct.pack(">HH", h, w)
            break
    return bytes(b)

def j2k(w, h, comps):
    b = b"\xff\x4f\xff\x51" + struct.pack(">HHIIIIIIIIH", 38 + 3 * comps, 0, w, h, 0, 0, w, h, 0, 0, comps)
    b += b"\x07\x01\x01" * comps
    b += bytes([0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1])
    b += bytes([0xFF, 0x5C, 0, 19, 0x40]) + bytes([0x40] * 16)
    b += bytes([0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93, 0xFF, 0xD9])
    return b

def icns(kind, element):
    return b"icns" + struct.pack(">I", 16 + len(element)) + kind + struct.pack(">I", 8 + len(element)) + element

def ico_repeats(entry, count):
    b = struct.pack("<HHH", 0, 1, count)
    for _ in range(count):
        b += bytes([0, 0, 0, 0]) + struct.pack("<HHII", 1, 32, len(entry), 6 + 16 * count)
    return b + entry

def bmp(w, h, bits, compression, pixels, palette=b""):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, 0, 2835, 2835, 0, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels

def compressed_zero_rows(width, height):  # every row: filter byte 0 and zero samples
    z, row, parts = zlib.compressobj(9), bytes(width * 3 + 1), []
    for _ in range(height):
        parts.append(z.compress(row))
    parts.append(z.flush())
    return b"".join(parts)

zeros = compressed_zero_rows(30000, 30000)  # about 2.6 MB
write("progressive-30000.jpg", jpeg(30000, 30000, True))
write("progressive-37000.jpg", jpeg(37000, 37000, True))
write("baseline-30000.jpg", jpeg(30000, 30000, False))
write("zeros-30000.png", png(30000, 30000, zeros))
write("tall-1e9.png", png(1, 1000000000, zlib.compress(bytes(64))[:20], end=False))
write("tall-1e9.ico", ico_repeats(png(1, 1000000000, zlib.compress(bytes(64))[:20], end=False), 1))
write("jp2-32000.icns", icns(b"ic10", j2k(32000, 32000, 3)))
write("jp2-16000x4.icns", icns(b"ic09", j2k(16000, 16000, 4)))
small = io.BytesIO()
Image.new("RGB", (1000, 1000), (10, 20, 30)).save(small, "PNG")
write("1400-entries.ico", ico_repeats(small.getvalue(), 1400))
write("rle8-30000.bmp", bmp(30000, 30000, 8, 1, bytes([255, 1]) * 4000 + bytes([0, 1]),
                            bytes(4) + bytes([255, 255, 255, 0])))
write("header-32767.bmp", bmp(32767, 32767, 32, 0, b""))
write("raw-30000.pbm", b"P4\n30000 30000\n" + bytes(30000 // 8 * 30000))

# A 64-megapixel progressive JPEG of a flat picture with its first scan repeated: each repeat
# costs a pass over the frame's blocks and a few bytes.
buf = io.BytesIO()
Image.new("RGB", (8000, 8000), (128, 128, 128)).save(buf, "JPEG", quality=80, progressive=True)
real = buf.getvalue()
pos, scan = 2, None
while pos + 4 <= len(real) and scan is None:
    length = struct.unpack(">H", real[pos + 2:pos + 4])[0]
    if real[pos + 1] == 0xDA:
        i = pos + 2 + length
        while not (real[i] == 0xFF and real[i + 1] != 0 and not 0xD0 <= real[i + 1] <= 0xD7):
            i += 1
        scan = (pos, i)
    pos += 2 + length
write("scans-64mp-6.jpg", real)
write("scans-64mp-1000.jpg", real[:scan[1]] + real[scan[0]:scan[1]] * 985 + real[scan[1]:])
EOF
mkfifo "$work/fifo.png"
ln -s /dev/zero "$work/zero.bmp"

# One run: "PEAK_MB SECONDS EXIT" ("- SECONDS+ stopped" when the bounds stopped it).
measure() {
  local bin=$1 file=$2 stats status
  stats=$(mktemp)
  set +e
  ( ulimit -v $((as_gb * 1024 * 1024)); exec /usr/bin/time -f "%M %e %U %S" -o "$stats" \
      timeout -s KILL 90 "$bin" "$file" /dev/null ) >/dev/null 2>&1 </dev/null
  status=$?
  set -e
  if [ -s "$stats" ] && read -r kb seconds user sys < <(tail -1 "$stats") && [[ $kb =~ ^[0-9]+$ ]]; then
    if [ "$status" -ge 128 ]; then
      echo "- - ${seconds}+ stopped"  # killed by the bounds: its peak and CPU time are not known
    else
      echo "$((kb / 1024)) $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $seconds $status"
    fi
  else
    echo "- - 90+ stopped"
  fi
  rm -f "$stats"
}

median3() {  # of three "MB CPU WALL EXIT" lines: the one of the median CPU time
  sort -n -k2 | sed -n 2p
}

# CPU seconds (user + system) are the figure to compare on a busy machine; wall seconds beside.
printf '%-22s | %30s | %30s\n' "class" "reference MB / CPU s / s / exit" \
  "this build MB / CPU s / s / exit"
printf '%s\n' "-----------------------+--------------------------------+-------------------------------"
for f in progressive-30000.jpg progressive-37000.jpg baseline-30000.jpg zeros-30000.png \
  tall-1e9.png tall-1e9.ico jp2-32000.icns jp2-16000x4.icns 1400-entries.ico rle8-30000.bmp \
  header-32767.bmp raw-30000.pbm scans-64mp-6.jpg scans-64mp-1000.jpg fifo.png zero.bmp; do
  ref="-"
  if [ -n "$reference" ]; then
    # The reference blocks for ever on the named pipe: a writer that opens and closes it ends
    # the wait once the limit has passed.
    if [ "$f" = fifo.png ]; then (sleep 20; exec 3>"$work/fifo.png") & fi
    ref=$(measure "$reference" "$work/$f")
  fi
  now=$( { measure "$dump" "$work/$f"; measure "$dump" "$work/$f"; measure "$dump" "$work/$f"; } | median3)
  printf '%-22s | %30s | %30s\n' "$f" "$ref" "$now"
done

# Metadata, colour profiles, file sizes and messages: one file of each class, run through
# velmora-batch as a user would (the reference's velmora-batch beside its velmora-dump, or
# VELMORA_BENCH_REFERENCE_BATCH), each row with the bytes it wrote on standard error and, where
# the class is about the terminal, the escape characters (ESC) it printed there.
inputs_and_metadata_table() {
  local ref_batch=${VELMORA_BENCH_REFERENCE_BATCH:-}
  if [ -z "$ref_batch" ] && [ -n "$reference" ]; then
    ref_batch="$(dirname "$(dirname "$reference")")/batch/velmora-batch"
  fi
  [ -n "$ref_batch" ] && ref_batch=$(realpath "$ref_batch")
  local batch=${VELMORA_BENCH_BATCH:-build/release/batch/velmora-batch}
  local dir="$work/inputs"
  mkdir -p "$dir"
  /usr/bin/python3 - "$dir" <<'PYEOF'
import io, os, random, struct, sys, zlib
from PIL import Image

out = sys.argv[1]
def path(name): return os.path.join(out, name)

# A 12-megapixel photo-like JPEG: the decode every row is compared with.
random.seed(1)
small = Image.frombytes("RGB", (400, 300), bytes(random.getrandbits(8) for _ in range(400 * 300 * 3)))
small.resize((4000, 3000), Image.BILINEAR).save(path("photo-12mp.jpg"), "JPEG", quality=90)

# EXIF whose 1,750 values all point into one shared 4 MB area (250 in each of seven directories:
# the first, Exif, GPS and four sub-images; libexiv2 reads at most 256 a directory), with a date
# taken.
def exif_shared(per_dir, shared):
    b = bytearray(b"II*\0\0\0\0\0")
    area = len(b)
    b += b"x" * shared
    date = len(b)
    b += b"2021:02:03 04:05:06\0"
    def directory(entries):
        at = len(b)
        b.extend(struct.pack("<H", len(entries)))
        for e in entries:
            b.extend(struct.pack("<HHII", *e))
        b.extend(struct.pack("<I", 0))
        return at
    filler = lambda base: [(base + i, 7, shared, area) for i in range(per_dir)]
    exif = directory([(0x9003, 2, 20, date)] + filler(0xA500))
    gps = directory(filler(0x0100))
    subs = [directory(filler(0xC000)) for _ in range(4)]
    sub_list = len(b)
    b += struct.pack("<4I", *subs)
    first = directory([(0x014A, 4, 4, sub_list)] + filler(0xC100) + [(0x8769, 4, 1, exif),
                                                                      (0x8825, 4, 1, gps)])
    b[4:8] = struct.pack("<I", first)
    return bytes(b)
picture = Image.new("RGB", (64, 64), (90, 120, 150))
picture.save(path("shared-exif.webp"), "WEBP", lossless=True, exif=exif_shared(250, 4 << 20))

# XMP of 100,000 properties.
xmp = (b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-"
       b"syntax-ns#'><rdf:Description xmlns:v='http://v/'" +
       b"".join(b" v:p%d='1'" % i for i in range(100000)) + b"/></rdf:RDF></x:xmpmeta>")
picture.save(path("xmp-100k.webp"), "WEBP", lossless=True, xmp=xmp)

# 127 text chunks of 2 MB, each inflating to 7 MB (zTXt, then iTXt).
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
buf = io.BytesIO()
picture.save(buf, "PNG")
plain = buf.getvalue()
# No zero byte in the text: libpng keeps a text up to its first.
text = zlib.compress(random.randbytes(2 << 20).replace(b"\0", b"\1") + b"a" * (5 << 20), 9)
for kind, head in ((b"zTXt", b"Comment\0\0"), (b"iTXt", b"Comment\0\1\0\0\0")):
    with open(path("text-127-%s.png" % kind.decode()), "wb") as f:
        f.write(plain[:33])
        c = chunk(kind, head + text)
        for _ in range(127):
            f.write(c)
        f.write(plain[33:])

# A profile Little CMS reads that is not of RGB pixels (Lab), kept into JPEG XL; a 17 MB profile
# kept into a JPEG (more than 255 APP2 markers).
lab = open("/usr/share/color/icc/LCMSLABI.ICM", "rb").read()
picture.save(path("lab-profile.jpg"), "JPEG", icc_profile=lab)
big = bytearray(open("/usr/share/color/icc/sRGB.icc", "rb").read()) + bytes(17 << 20)
big[0:4] = struct.pack(">I", len(big))
picture.save(path("profile-17mb.tif"), "TIFF", icc_profile=bytes(big))

# A JPEG XL codestream cut in its header (libjxl prints "missing input" for it), and a file whose
# name clears the terminal and sets its title.
open(path("cut.jxl"), "wb").write(bytes([0xff, 0x0a, 0xfa, 0x7f, 1, 0x90, 8, 6, 1, 0, 0x48, 1, 0]))
open(path("title-\x1b]0;owned\x07-clear-\x1b[2J.jpg"), "wb").write(b"x")
PYEOF
  truncate -s 3G "$dir/sparse-3g.png"

  # One run of BIN with ARGS in DIR: "PEAK_MB CPU_S WALL_S EXIT ERR_BYTES" (ESC=N appended with
  # TERMINAL set: the run on a terminal of its own, its escape characters counted).
  measure_batch() {
    local terminal=$1 bin=$2 stats err status esc=""
    shift 2
    stats=$(mktemp)
    err=$(mktemp)
    set +e
    if [ -n "$terminal" ]; then
      ( cd "$dir" && ulimit -v $((as_gb * 1024 * 1024)) && exec script -qfec \
          "$(printf '%q ' /usr/bin/time -f "%M %e %U %S" -o "$stats" timeout -s KILL 90 "$bin" "$@")" \
          /dev/null ) >"$err" 2>&1 </dev/null
    else
      ( cd "$dir" && ulimit -v $((as_gb * 1024 * 1024)) && exec /usr/bin/time -f "%M %e %U %S" \
          -o "$stats" timeout -s KILL 90 "$bin" "$@" ) >/dev/null 2>"$err" </dev/null
    fi
    status=$?
    set -e
    [ -n "$terminal" ] && esc=" ESC=$(tr -cd '\033' <"$err" | wc -c)"
    if [ -s "$stats" ] && read -r kb seconds user sys < <(tail -1 "$stats") && [[ $kb =~ ^[0-9]+$ ]]; then
      if [ "$status" -ge 128 ] && [ "$status" != 132 ]; then
        echo "- - ${seconds}+ stopped -"
      else
        echo "$((kb / 1024)) $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $seconds $status $(stat -c %s "$err")$esc"
      fi
    else
      # Ended by a signal of its own (132: SIGILL): /usr/bin/time says so on its last line.
      echo "- - - $status $(stat -c %s "$err")$esc"
    fi
    rm -f "$stats" "$err"
    rm -rf "$dir/out"
  }

  # class | velmora-batch arguments (run in the folder of the files, writing into out/)
  local rows=(
    "12-megapixel JPEG|--info photo-12mp.jpg"
    "sparse 3 GB .png|--info sparse-3g.png"
    "shared EXIF --info|--info shared-exif.webp"
    "shared EXIF all|-s 32x32 --metadata all -o out shared-exif.webp"
    "shared EXIF {date}|-s 32x32 --name {date}.jpg -o out shared-exif.webp"
    "XMP 100k all|-s 32x32 --metadata all -o out xmp-100k.webp"
    "127 zTXt of 7 MB|-s 32x32 -o out text-127-zTXt.png"
    "127 iTXt of 7 MB|-s 32x32 -o out text-127-iTXt.png"
    "Lab profile to jxl|-s 32x32 --keep-profile --format jxl -o out lab-profile.jpg photo-12mp.jpg"
    "17 MB profile to jpeg|-s 32x32 --keep-profile -o out profile-17mb.tif"
    "cut jxl --json|-s 32x32 --json -o out cut.jxl"
    "escapes in a name|--quiet -s 32x32 -o out title-*.jpg"
  )
  echo
  printf '%-22s | %36s | %36s\n' "class (velmora-batch)" "reference MB / CPU s / s / exit / err" \
    "this build MB / CPU s / s / exit / err"
  printf '%s\n' "-----------------------+--------------------------------------+-------------------------------------"
  local row name args terminal ref now
  for row in "${rows[@]}"; do
    name=${row%%|*}
    read -r -a args <<<"${row#*|}"
    # The name with escapes is given by its pattern, expanded in the folder of the files.
    if [ "$name" = "escapes in a name" ]; then
      args=(--quiet -s 32x32 -o out "$(cd "$dir" && ls title-*.jpg)")
      terminal=1
    else
      terminal=
    fi
    ref="-"
    [ -n "$ref_batch" ] && ref=$(measure_batch "$terminal" "$ref_batch" "${args[@]}")
    now=$( { measure_batch "$terminal" "$(realpath "$batch")" "${args[@]}"
             measure_batch "$terminal" "$(realpath "$batch")" "${args[@]}"
             measure_batch "$terminal" "$(realpath "$batch")" "${args[@]}"; } | median3)
    printf '%-22s | %36s | %36s\n' "$name" "$ref" "$now"
  done
}
inputs_and_metadata_table

# The decoders' classes: files whose declarations the libraries behind the decoders would believe
# (HEIF items, TIFF tiles and strips, a camera raw's size), and damaged streams, each beside one
# decode of an ordinary 12-megapixel JPEG in the same run. The HEIF files are the tests' fixtures
# (tests/make_heif_fixtures.py).
/usr/bin/python3 - "$work" tests/fixtures <<'EOF'
import gzip, io, os, shutil, struct, sys, zlib
from PIL import Image, ImageFilter

out, fixtures = sys.argv[1], sys.argv[2]

def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

# The reference: a 4000 x 3000 photo-like picture (smooth shapes and fine noise) at quality 90.
photo = Image.radial_gradient("L").resize((4000, 3000)).convert("RGB")
noise = Image.effect_noise((4000, 3000), 40).convert("RGB")
buf = io.BytesIO()
Image.blend(photo, noise, 0.3).filter(ImageFilter.SMOOTH).save(buf, "JPEG", quality=90)
write("photo-12mp.jpg", buf.getvalue())

for name in ("grid_canvas.heic", "grid_canvas.avif", "overlay_canvas.heic", "alpha_larger.heic",
             "grid_1024_references.heic", "some_slices.heic"):
    shutil.copy(os.path.join(fixtures, "hostile", name), os.path.join(out, name.replace("_", "-")))
with gzip.open(os.path.join(fixtures, "hostile", "chain_10000.heic.gz")) as f:
    write("chain-10000.heic", f.read())

def tiff(entries, data):  # little-endian, one directory, DATA after it
    head = struct.pack("<2sHIH", b"II", 42, 8, len(entries))
    at = 8 + 2 + 12 * len(entries) + 4
    body = b"".join(struct.pack("<HHII", t, ty, n, at if v is None else v)
                    for t, ty, n, v in entries)
    return head + body + struct.pack("<I", 0) + data

packed = zlib.compress(bytes(4096))
write("tile-32768.tif", tiff([(256, 4, 1, 64), (257, 4, 1, 64), (258, 3, 1, 8), (259, 3, 1, 8),
                              (262, 3, 1, 1), (277, 3, 1, 1), (284, 3, 1, 1), (322, 4, 1, 32768),
                              (323, 4, 1, 32768), (324, 4, 1, None), (325, 4, 1, len(packed))],
                             packed))

# 16000 x 16000 RGB of 16-bit samples (256 megapixels) in one deflated strip of zeros.
z, row, parts = zlib.compressobj(1), bytes(16000 * 6), []
for _ in range(16000):
    parts.append(z.compress(row))
parts.append(z.flush())
strip = b"".join(parts)
bits_at = 8 + 2 + 12 * 10 + 4
write("strip16-256mp.tif", tiff([(256, 4, 1, 16000), (257, 4, 1, 16000), (258, 3, 3, bits_at),
                                 (259, 3, 1, 8), (262, 3, 1, 2), (273, 4, 1, bits_at + 6),
                                 (277, 3, 1, 3), (278, 4, 1, 16000), (279, 4, 1, len(strip)),
                                 (284, 3, 1, 1)], struct.pack("<HHH", 16, 16, 16) + strip))

def dng_declaring(w, h):  # the tests' 24 x 24 mosaic with its sides rewritten
    b = bytearray(open(os.path.join(fixtures, "raw", "mosaic.dng"), "rb").read())
    ifd = struct.unpack("<I", b[4:8])[0]
    for i in range(struct.unpack("<H", b[ifd:ifd + 2])[0]):
        e = ifd + 2 + 12 * i
        tag = struct.unpack("<H", b[e:e + 2])[0]
        if tag in (256, 257):
            b[e + 2:e + 12] = struct.pack("<HII", 4, 1, w if tag == 256 else h)
    return bytes(b)

write("declaring-400mp.dng", dng_declaring(20000, 20000))
write("declaring-256mp.dng", dng_declaring(16000, 16000))
EOF

printf '\n%-26s | %30s | %30s\n' "decoder class" "reference MB / CPU s / s / exit" \
  "this build MB / CPU s / s / exit"
printf '%s\n' "---------------------------+--------------------------------+-------------------------------"
for f in photo-12mp.jpg grid-canvas.heic grid-canvas.avif overlay-canvas.heic alpha-larger.heic \
  grid-1024-references.heic chain-10000.heic some-slices.heic tile-32768.tif strip16-256mp.tif \
  declaring-400mp.dng declaring-256mp.dng; do
  ref="-"
  [ -n "$reference" ] && ref=$(measure "$reference" "$work/$f")
  now=$( { measure "$dump" "$work/$f"; measure "$dump" "$work/$f"; measure "$dump" "$work/$f"; } | median3)
  printf '%-26s | %30s | %30s\n' "$f" "$ref" "$now"
done
