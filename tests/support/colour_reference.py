#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The colour tests' fixtures and references, made with Pillow and its Little CMS (ImageCms):
#   colour_reference.py tiff IN.ppm OUT.tif            an RGB TIFF of a PPM (for tificc)
#   colour_reference.py cmyk IN PROFILE|- OUT.ppm      a CMYK file (JPEG or TIFF) decoded by Pillow
#                                                      and converted to sRGB through PROFILE (-:
#                                                      the file's own), perceptual
#   colour_reference.py srgb IN PROFILE OUT.ppm        any picture converted from PROFILE to sRGB
#   colour_reference.py decode IN OUT.pam              a picture as Pillow decodes it (RGB or RGBA)
#   colour_reference.py with_icc IN OUT.png PROFILE    a picture saved as PNG with PROFILE
#   colour_reference.py v5bmp OUT.bmp PROFILE          a 24-bit BMP of a version 5 header whose
#                                                      red and green are swapped, PROFILE embedded
#   colour_reference.py palette_bmp OUT.bmp            an 8-bit BMP whose pixel offset points into
#                                                      its palette
import io
import struct
import sys

from PIL import Image, ImageCms

SRGB = ImageCms.createProfile("sRGB")


def save_pam(img, path):
    img = img.convert("RGBA" if "A" in img.mode else "RGB")
    depth = len(img.mode)
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" %
                (img.size[0], img.size[1], depth, b"RGB_ALPHA" if depth == 4 else b"RGB"))
        f.write(img.tobytes())


def profile_of(arg, img):
    if arg == "-":
        return ImageCms.ImageCmsProfile(io.BytesIO(img.info["icc_profile"]))
    return ImageCms.ImageCmsProfile(arg)


def main(args):
    cmd = args[0]
    if cmd == "tiff":
        Image.open(args[1]).save(args[2])
    elif cmd in ("cmyk", "srgb"):
        img = Image.open(args[1])
        img.load()
        out = ImageCms.profileToProfile(img, profile_of(args[2], img), SRGB, renderingIntent=0,
                                        outputMode="RGB")
        save_pam(out, args[3])
    elif cmd == "decode":
        save_pam(Image.open(args[1]), args[2])
    elif cmd == "with_icc":
        Image.open(args[1]).save(args[2], icc_profile=open(args[3], "rb").read())
    elif cmd == "v5bmp":
        profile = open(args[2], "rb").read()
        w, h = 24, 16
        rows = b""
        for y in range(h):
            row = b"".join(bytes((40 + 8 * y, 200 - 5 * x, 20 + 9 * x)) for x in range(w))  # B, G, R
            rows += row + b"\0" * (-len(row) % 4)
        v5 = struct.pack("<IiiHHIIiiII", 124, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
        v5 += struct.pack("<IIIII", 0, 0, 0, 0, 0x4D424544) + b"\0" * 48
        v5 += struct.pack("<IIII", 4, 124 + len(rows), len(profile), 0)
        body = v5 + rows + profile
        with open(args[1], "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14 + 124) + body)
    elif cmd == "palette_bmp":
        w, h = 16, 8
        palette = b"".join(bytes((i, 255 - i, (i * 7) & 255, 0)) for i in range(256))
        header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, w * h, 2835, 2835, 256, 0)
        # The pixels start halfway into the palette, and run past its end.
        offset = 14 + 40 + 512
        tail = bytes((i * 37) & 255 for i in range(w * h - 512))
        body = header + palette + tail
        with open(args[1], "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body)
    else:
        sys.exit("unknown command " + cmd)


main(sys.argv[1:])
