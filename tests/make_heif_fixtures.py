#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds HEIF files whose item boxes lie, around one real coded picture.

heif-enc encodes a small picture once (HEVC, or AV1 with --avif); its coded item and the
properties that describe it are then rebuilt into files of hand-made items: grids and overlays
whose canvas is not the picture's size, an alpha picture larger than the picture, a grid of many
references to one tile, a chain of 10,000 grids each of the next, and a picture whose coded stream
holds only some of its slices.

  make_heif_fixtures.py OUT_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def children(data):
    """The boxes that follow one another in DATA, as (type, body) pairs."""
    out, pos = [], 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = len(data) - pos
        out.append((kind, data[pos + header:pos + size]))
        pos += size
    return out


def png(width, height):
    """An RGB PNG of a smooth gradient, so that every row differs."""
    rows = b"".join(
        b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, 128))
        for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def coded_picture(avif, width, height, extra=()):
    """(item type, property boxes, coded data) of the primary item of a file heif-enc makes."""
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "in.png"), os.path.join(tmp, "out.heif")
        with open(src, "wb") as f:
            f.write(png(width, height))
        subprocess.run(["heif-enc", *(["-A"] if avif else []), "-q", "60", *extra, src, "-o", out],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = open(out, "rb").read()
    meta = dict(children(dict(children(data))[b"meta"][4:]))
    primary = struct.unpack(">H", meta[b"pitm"][4:6])[0]
    kinds = {}
    for kind, body in children(meta[b"iinf"][6:]):
        if kind == b"infe" and body[0] >= 2:
            kinds[struct.unpack(">H", body[4:6])[0]] = body[8:12]
    iprp = dict(children(meta[b"iprp"]))
    properties = [b for b in children(iprp[b"ipco"])]
    ipma = iprp[b"ipma"]
    flags = ipma[3]
    pos, mine = 8, []
    for _ in range(struct.unpack(">I", ipma[4:8])[0]):
        item = struct.unpack(">H", ipma[pos:pos + 2])[0]
        count = ipma[pos + 2]
        pos += 3
        for _ in range(count):
            if flags & 1:
                index = struct.unpack(">H", ipma[pos:pos + 2])[0] & 0x7fff
                pos += 2
            else:
                index = ipma[pos] & 0x7f
                pos += 1
            if item == primary and index:
                mine.append(properties[index - 1])
    iloc = meta[b"iloc"]
    assert iloc[0] in (0, 1), "iloc version"
    sizes = struct.unpack(">H", iloc[4:6])[0]
    offset_size, length_size, base_size = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15
    index_size = sizes & 15 if iloc[0] == 1 else 0
    pos, count = 8, struct.unpack(">H", iloc[6:8])[0]

    def number(n):
        nonlocal pos
        v = int.from_bytes(iloc[pos:pos + n], "big")
        pos += n
        return v

    coded = None
    for _ in range(count):
        item = number(2)
        if iloc[0] == 1:
            number(2)
        number(2)
        base = number(base_size)
        extents = []
        for _ in range(number(2)):
            number(index_size)
            offset, length = number(offset_size), number(length_size)
            extents.append(data[base + offset:base + offset + length])
        if item == primary:
            coded = b"".join(extents)
    return kinds[primary], [box(k, b) for k, b in mine], coded


def ispe(width, height):
    return full_box(b"ispe", 0, 0, struct.pack(">II", width, height))


class Heif:
    """Items, their properties and references, written as one file with the data in mdat."""

    def __init__(self, brand):
        self.brand, self.items, self.properties, self.references = brand, [], [], []

    def prop(self, payload):
        if payload not in self.properties:
            self.properties.append(payload)
        return self.properties.index(payload) + 1

    def item(self, item_id, kind, props, data=b"", hidden=False):
        self.items.append((item_id, kind, [self.prop(p) for p in props], data, hidden))

    def ref(self, kind, source, targets):
        self.references.append((kind, source, targets))

    def write(self, primary):
        wide = max(i[0] for i in self.items) > 0xffff
        idw = ">I" if wide else ">H"
        ftyp = box(b"ftyp", self.brand + b"\0\0\0\0" + b"mif1" + self.brand + b"miaf")
        hdlr = full_box(b"hdlr", 0, 0, b"\0\0\0\0pict" + b"\0" * 12 + b"\0")
        pitm = full_box(b"pitm", 1 if wide else 0, 0, struct.pack(idw, primary))
        infes = b"".join(
            full_box(b"infe", 3 if wide else 2, 1 if hidden else 0,
                     struct.pack(idw, i) + b"\0\0" + kind + b"\0") for i, kind, _, _, hidden in self.items)
        iinf = full_box(b"iinf", 1, 0, struct.pack(">I", len(self.items)) + infes)
        refs = b"".join(
            box(kind, struct.pack(idw, source) + struct.pack(">H", len(targets))
                + b"".join(struct.pack(idw, t) for t in targets))
            for kind, source, targets in self.references)
        iref = full_box(b"iref", 1 if wide else 0, 0, refs)
        ipco = box(b"ipco", b"".join(self.properties))
        entries = b"".join(
            struct.pack(idw, i) + bytes([len(props)]) + b"".join(struct.pack(">H", 0x8000 | p) for p in props)
            for i, _, props, _, _ in self.items)
        ipma = full_box(b"ipma", 1 if wide else 0, 1, struct.pack(">I", len(self.items)) + entries)
        iprp = box(b"iprp", ipco + ipma)

        def iloc(base):
            rows, at = b"", base
            stored = [(i, d) for i, _, _, d, _ in self.items if d]
            for i, d in stored:
                rows += struct.pack(">IHHHII", i, 0, 0, 1, at, len(d))
                at += len(d)
            return full_box(b"iloc", 2, 0, struct.pack(">HI", 0x4400, len(stored)) + rows)

        def meta(base):
            return full_box(b"meta", 0, 0, hdlr + pitm + iloc(base) + iinf + iref + iprp)

        head = len(ftyp) + len(meta(0)) + 8
        mdat = box(b"mdat", b"".join(d for _, _, _, d, _ in self.items if d))
        return ftyp + meta(head) + mdat


def grid_data(rows, columns, width, height):
    return struct.pack(">BBBBII", 0, 1, rows - 1, columns - 1, width, height)


def overlay_data(width, height, offsets):
    return (struct.pack(">BB", 0, 1) + b"\0" * 8 + struct.pack(">II", width, height)
            + b"".join(struct.pack(">ii", x, y) for x, y in offsets))


def auxiliary_alpha():
    return full_box(b"auxC", 0, 0, b"urn:mpeg:hevc:2015:auxid:1\0")


def lying_files(brand, kind, props, coded, side):
    """name -> bytes of each file whose boxes lie, around the coded picture of SIDE x SIDE."""
    files = {}
    tile = [p for p in props if p[4:8] != b"ispe"] + [ispe(side, side)]

    f = Heif(brand)  # a one-tile grid whose canvas is 32000 x 32000, declared as SIDE x SIDE
    f.item(1, kind, tile, coded, hidden=True)
    f.item(2, b"grid", [ispe(side, side)], grid_data(1, 1, 32000, 32000))
    f.ref(b"dimg", 2, [1])
    files["grid_canvas"] = f.write(2)

    f = Heif(brand)  # the same with an overlay
    f.item(1, kind, tile, coded, hidden=True)
    f.item(2, b"iovl", [ispe(side, side)], overlay_data(32000, 32000, [(0, 0)]))
    f.ref(b"dimg", 2, [1])
    files["overlay_canvas"] = f.write(2)

    f = Heif(brand)  # an alpha picture, itself a grid, of 32000 x 32000 for a SIDE x SIDE picture
    f.item(1, kind, tile, coded)
    f.item(2, kind, tile + [auxiliary_alpha()], coded, hidden=True)
    f.item(3, b"grid", [ispe(32000, 32000), auxiliary_alpha()], grid_data(1, 1, 32000, 32000), hidden=True)
    f.ref(b"dimg", 3, [2])
    f.ref(b"auxl", 3, [1])
    files["alpha_larger"] = f.write(1)

    f = Heif(brand)  # a grid of 32 x 32 references to one tile, declared as one tile's size
    f.item(1, kind, tile, coded, hidden=True)
    f.item(2, b"grid", [ispe(side, side)], grid_data(32, 32, side, side))
    f.ref(b"dimg", 2, [1] * 1024)
    files["grid_1024_references"] = f.write(2)

    if brand == b"heic":  # 10,000 one-tile grids, each of the next
        f = Heif(brand)
        f.item(1, kind, tile, coded, hidden=True)
        links = 10000
        for i in range(2, links + 2):
            f.item(i, b"grid", [ispe(side, side)], grid_data(1, 1, side, side), hidden=i != 2)
            f.ref(b"dimg", i, [i + 1 if i < links + 1 else 1])
        files["chain_10000"] = f.write(2)
    return files


def nal_units(coded):
    """The length-prefixed NAL units of an HEVC item."""
    out, pos = [], 0
    while pos + 4 <= len(coded):
        n = struct.unpack(">I", coded[pos:pos + 4])[0]
        out.append(coded[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    made = {}
    for brand, kind_name, avif in ((b"heic", "heic", False), (b"avif", "avif", True)):
        kind, props, coded = coded_picture(avif, 64, 64)
        for name, data in lying_files(brand, kind, props, coded, 64).items():
            made[f"{name}.{kind_name}"] = data
    # A picture of four slices whose stream keeps only the first: the rows the other slices hold
    # are never decoded.
    kind, props, coded = coded_picture(False, 256, 256, ["-p", "x265:slices=4"])
    units = nal_units(coded)
    slices = [u for u in units if (u[0] >> 1) & 63 < 32]
    assert len(slices) >= 2, "x265 wrote one slice"
    kept = b"".join(struct.pack(">I", len(u)) + u for u in units if u not in slices[1:])
    f = Heif(b"heic")
    f.item(1, kind, props, kept)
    made["some_slices.heic"] = f.write(1)
    for name, data in made.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
