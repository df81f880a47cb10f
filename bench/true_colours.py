#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# true_colours.py BUILD_DIR [BEFORE_BUILD_DIR]: the colour cases of the decoders measured against
# independent references, in dB (PSNR over R, G and B; "inf" when equal): pictures are made from
# synthetic sRGB pictures with the formats' own tools and Little CMS, decoded by velmora-dump
# --srgb of BUILD_DIR ("after") and of BEFORE_BUILD_DIR ("before", an older build), and compared
# with the picture they were made from and with the reference's rendering of the same file.
# Without BEFORE_BUILD_DIR, "before" is BUILD_DIR's decoder without --srgb.
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageCms, ImageDraw, ImageFilter

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
dump = os.path.join(build, "tools", "velmora-dump")
before_dump = os.path.join(os.path.abspath(sys.argv[2]), "tools", "velmora-dump") if len(sys.argv) > 2 else None
shipped = os.path.join(build, "share", "velmora", "velmora-cmyk.icc")
work = tempfile.mkdtemp(prefix="true-colours-")
srgb = ImageCms.createProfile("sRGB")


def photo(w=480, h=320):
    """A synthetic photo: smooth gradients, saturated patches, soft edges and a little noise."""
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (int(255 * x / (w - 1)), int(255 * y / (h - 1)),
                        int(128 + 120 * math.sin(x / 37.0) * math.cos(y / 23.0)))
    d = ImageDraw.Draw(img)
    for i, c in enumerate([(200, 40, 20), (30, 160, 60), (20, 60, 190), (240, 220, 40),
                           (250, 250, 250), (10, 10, 10), (128, 128, 128), (180, 90, 160)]):
        d.ellipse((20 + i * 55, 200, 70 + i * 55, 300), fill=c)
    img = img.filter(ImageFilter.GaussianBlur(1.2))
    noise = Image.effect_noise((w, h), 12).convert("RGB")
    return Image.blend(img, noise, 0.04)


def load_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"ENDHDR\n")
    fields = dict(l.split(b" ", 1) for l in header.split(b"\n")[1:] if b" " in l)
    w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    mode = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}[depth]
    return Image.frombytes(mode, (w, h), rest[: w * h * depth])


def velmora(path, srgb_on=True):
    out = os.path.join(work, "out.pam")
    program = dump
    if not srgb_on and before_dump:
        program, srgb_on = before_dump, True
    args = [program] + (["--srgb"] if srgb_on else []) + [path, out]
    subprocess.run(args, check=True)
    return load_pam(out)


def psnr(a, b):
    a, b = flat(a), flat(b)
    assert a.size == b.size, (a.size, b.size)
    da, db = a.tobytes(), b.tobytes()
    se = sum((x - y) ** 2 for x, y in zip(da, db))
    if se == 0:
        return float("inf")
    return 10 * math.log10(255 * 255 * len(da) / se)


def flat(img):
    """RGB, a picture with alpha composed on black (so that colour counts by its alpha)."""
    if img.mode in ("RGBA", "LA"):
        img = img.convert("RGBA")
        black = Image.new("RGBA", img.size, (0, 0, 0, 255))
        return Image.alpha_composite(black, img).convert("RGB")
    return img.convert("RGB")


def dark_levels(img, fraction=0.1):
    """The distinct levels in the darkest FRACTION of a horizontal ramp's first row."""
    g = img.convert("RGB")
    w = g.size[0]
    return len({g.getpixel((x, 0))[1] for x in range(int(w * fraction))})


def line(name, source, before, after, reference):
    def f(v):
        return "inf" if v == float("inf") else "%.1f" % v
    print("%-48s vs reference: before %5s after %5s | vs source: before %5s after %5s "
          "reference %5s" % (name, f(psnr(before, reference)), f(psnr(after, reference)),
                             f(psnr(before, source)), f(psnr(after, source)),
                             f(psnr(reference, source))))


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def pillow_cmyk_reference(path, profile):
    im = Image.open(path)
    im.load()
    p = ImageCms.ImageCmsProfile(profile) if isinstance(profile, str) else profile
    return ImageCms.profileToProfile(im, p, srgb, renderingIntent=0, outputMode="RGB")


def cmyk_cases(src_png, src):
    src_jpg = os.path.join(work, "src.jpg")
    src.save(src_jpg, quality=98, subsampling=0)
    src_tif = os.path.join(work, "src.tif")
    src.save(src_tif)
    # JPEG, inverted Adobe CMYK, with its profile embedded (jpgicc writes Adobe's layout).
    own_jpg = os.path.join(work, "cmyk_own.jpg")
    run("jpgicc", "-q98", "-o" + shipped, "-e", src_jpg, own_jpg)
    embedded = Image.open(own_jpg).info.get("icc_profile")
    line("CMYK JPEG, own profile (vs Pillow+LCMS)", src, velmora(own_jpg, False), velmora(own_jpg),
         pillow_cmyk_reference(own_jpg, ImageCms.ImageCmsProfile(__import__("io").BytesIO(embedded))))
    # The same without the profile: the program's own.
    bare_jpg = os.path.join(work, "cmyk_bare.jpg")
    run("jpgicc", "-q98", "-o" + shipped, src_jpg, bare_jpg)
    line("CMYK JPEG, no profile (vs Pillow+LCMS)", src, velmora(bare_jpg, False),
         velmora(bare_jpg), pillow_cmyk_reference(bare_jpg, shipped))
    # TIFF, 8 and 16 bits, with the profile embedded; the reference is tificc's.
    for bits in (8, 16):
        own_tif = os.path.join(work, "cmyk%d.tif" % bits)
        run("tificc", "-w%d" % bits, "-o" + shipped, "-e", src_tif, own_tif)
        ref_tif = os.path.join(work, "ref%d.tif" % bits)
        run("tificc", "-w8", "-o*sRGB", own_tif, ref_tif)
        line("CMYK TIFF %d-bit, own profile (vs tificc)" % bits, src, velmora(own_tif, False),
             velmora(own_tif), Image.open(ref_tif))


def lcms_profile(kind):
    """A profile made with Little CMS through transicc's library, via a tiny C program: gray of
    gamma 2.2."""
    c = os.path.join(work, "mk.c")
    with open(c, "w") as f:
        f.write('#include <lcms2.h>\nint main(int c, char** v) { cmsHPROFILE p = '
                'cmsCreateGrayProfile(cmsD50_xyY(), cmsBuildGamma(0, 2.2)); '
                'return !cmsSaveProfileToFile(p, v[1]); }\n')
    exe = os.path.join(work, "mk")
    run("cc", c, "-o", exe, "-llcms2")
    out = os.path.join(work, kind + ".icc")
    run(exe, out)
    with open(out, "rb") as f:
        return f.read()


def ramp(w=512, h=64, mode="L"):
    g = Image.new("L", (w, h))
    p = g.load()
    for y in range(h):
        for x in range(w):
            p[x, y] = x * 256 // w
    return g if mode == "L" else Image.merge("RGB", [g, g, g])


def jxl_cases():
    # (Premultiplied alpha: cjxl stores straight alpha, so its figure is test_true_colours's.)
    # Lossy gray with a gamma 2.2 profile, and lossy RGB in Adobe RGB: djxl renders into sRGB.
    gray22 = lcms_profile("gray22")
    adobe = open("/usr/share/color/icc/colord/AdobeRGB1998.icc", "rb").read()
    for name, picture, icc, space in (
            ("gray", ramp(), gray22, "Gra_D65_Rel_SRG"),
            ("adobe", ramp(mode="RGB"), adobe, "RGB_D65_SRG_Rel_SRG")):
        png = os.path.join(work, name + ".png")
        picture.save(png, icc_profile=icc)
        jxl = os.path.join(work, name + ".jxl")
        run("cjxl", png, jxl, "-d", "1")
        ref = os.path.join(work, name + "_ref.png")
        run("djxl", jxl, ref, "--color_space=" + space)
        # The source in sRGB, by Little CMS.
        source = ImageCms.profileToProfile(picture, ImageCms.ImageCmsProfile(
            __import__("io").BytesIO(icc)), srgb, outputMode="RGB")
        before, after, reference = velmora(jxl, False), velmora(jxl), Image.open(ref)
        line("JXL lossy %s profile (vs djxl into sRGB)" % name, source, before, after, reference)
        print("%-44s darkest tenth: before %d levels, after %d, djxl %d" %
              ("", dark_levels(before), dark_levels(after), dark_levels(reference)))


def bmp_cases():
    helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
                          "colour_reference.py")
    swap = "/usr/share/color/icc/colord/SwappedRedAndGreen.icc"
    v5 = os.path.join(work, "v5.bmp")
    run(sys.executable, helper, "v5bmp", v5, swap)
    ref = os.path.join(work, "v5.pam")
    run(sys.executable, helper, "srgb", v5, swap, ref)
    reference = load_pam(ref)
    line("BMP version 5 profile (vs Pillow+LCMS)", reference, velmora(v5, False), velmora(v5),
         reference)
    offset = os.path.join(work, "offset.bmp")
    run(sys.executable, helper, "palette_bmp", offset)
    ref = os.path.join(work, "offset.pam")
    run(sys.executable, helper, "decode", offset, ref)
    reference = load_pam(ref)
    line("BMP pixel offset inside the palette (vs Pillow)", reference, velmora(offset, False),
         velmora(offset), reference)


src = photo()
src_png = os.path.join(work, "src.png")
src.save(src_png)
cmyk_cases(src_png, src)
jxl_cases()
bmp_cases()
