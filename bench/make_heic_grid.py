#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a HEIC file laid out as phones write their photos: the picture a grid item of COLS x ROWS
# HEVC tiles (each 512 x 512, coded on its own), the grid's output size cropping the last column
# and row. The tiles are single-picture HEIC files that heif-enc wrote; this joins their coded
# pictures under one grid, with one shared decoder configuration when the tiles' are the same.
# Usage: make_heic_grid.py OUT.heic WIDTH HEIGHT COLS ROWS TILE.heic...   (tiles row by row)
import struct
import sys


def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if size < 8 or pos + size > end:
            raise SystemExit('make_heic_grid: damaged box in a tile')
        yield kind, pos + 8, pos + size
        pos += size


def child(data, start, end, kind, skip=0):
    for k, s, e in boxes(data, start + skip, end):
        if k == kind:
            return s, e
    raise SystemExit('make_heic_grid: a tile lacks its %s box' % kind.decode())


def tile_parts(path):
    """The tile's decoder configuration (hvcC box, whole) and its coded picture (mdat payload)."""
    data = open(path, 'rb').read()
    meta = child(data, 0, len(data), b'meta')
    iprp = child(data, meta[0], meta[1], b'iprp', skip=4)
    ipco = child(data, iprp[0], iprp[1], b'ipco')
    hvcc = child(data, ipco[0], ipco[1], b'hvcC')
    mdat = child(data, 0, len(data), b'mdat')
    return data[hvcc[0] - 8:hvcc[1]], data[mdat[0]:mdat[1]]


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack('>I', version << 24 | flags) + payload)


def main():
    if len(sys.argv) < 7:
        raise SystemExit(__doc__ or 'usage: make_heic_grid.py OUT WIDTH HEIGHT COLS ROWS TILE...')
    out, width, height, cols, rows = sys.argv[1], *map(int, sys.argv[2:6])
    tiles = [tile_parts(p) for p in sys.argv[6:]]
    if len(tiles) != cols * rows:
        raise SystemExit('make_heic_grid: %d tiles for a grid of %d' % (len(tiles), cols * rows))
    configs = []
    for config, _ in tiles:
        if config not in configs:
            configs.append(config)
    grid_id, first_tile = 1, 2
    ids = list(range(first_tile, first_tile + len(tiles)))

    ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')
    hdlr = full_box(b'hdlr', 0, 0, struct.pack('>I', 0) + b'pict' + bytes(12) + b'\0')
    pitm = full_box(b'pitm', 0, 0, struct.pack('>H', grid_id))
    infes = [full_box(b'infe', 2, 0, struct.pack('>HH', grid_id, 0) + b'grid' + b'\0')]
    infes += [full_box(b'infe', 2, 1, struct.pack('>HH', i, 0) + b'hvc1' + b'\0') for i in ids]
    iinf = full_box(b'iinf', 0, 0, struct.pack('>H', len(infes)) + b''.join(infes))
    dimg = box(b'dimg', struct.pack('>HH', grid_id, len(ids)) + b''.join(struct.pack('>H', i) for i in ids))
    iref = full_box(b'iref', 0, 0, dimg)
    # Properties: the configurations, the tile size, the picture's size.
    tile_ispe = len(configs) + 1
    grid_ispe = len(configs) + 2
    ipco = box(b'ipco', b''.join(configs) +
               full_box(b'ispe', 0, 0, struct.pack('>II', 512, 512)) +
               full_box(b'ispe', 0, 0, struct.pack('>II', width, height)))
    assoc = [struct.pack('>HBB', grid_id, 1, grid_ispe)]
    for i, (config, _) in zip(ids, tiles):
        assoc.append(struct.pack('>HBBB', i, 2, 0x80 | (configs.index(config) + 1), tile_ispe))
    ipma = full_box(b'ipma', 0, 0, struct.pack('>I', len(assoc)) + b''.join(assoc))
    iprp = box(b'iprp', ipco + ipma)
    grid = struct.pack('>BBBBHH', 0, 0, rows - 1, cols - 1, width, height)
    idat = box(b'idat', grid)

    def meta_with(mdat_start):
        entries = [struct.pack('>HHHHII', grid_id, 1, 0, 1, 0, len(grid))]
        offset = mdat_start
        for i, (_, coded) in zip(ids, tiles):
            entries.append(struct.pack('>HHHHII', i, 0, 0, 1, offset, len(coded)))
            offset += len(coded)
        # Version 1: offsets and lengths of 4 bytes, no base offset, construction methods.
        iloc = full_box(b'iloc', 1, 0, struct.pack('>BBH', 0x44, 0x00, len(entries)) + b''.join(entries))
        return full_box(b'meta', 0, 0, hdlr + pitm + iloc + iinf + iref + iprp + idat)

    meta = meta_with(0)
    mdat_start = len(ftyp) + len(meta) + 8
    meta = meta_with(mdat_start)
    mdat = box(b'mdat', b''.join(coded for _, coded in tiles))
    with open(out, 'wb') as f:
        f.write(ftyp + meta + mdat)


if __name__ == '__main__':
    main()
