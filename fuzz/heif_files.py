#!/usr/bin/env python3
"""HEIF files for the HEIF codec's tests and fuzz corpus, made from what heif-enc writes.

heif-enc (libheif-examples) makes the coded images; this script takes their items apart and
writes them again in another arrangement: with a rotation and mirror (irot/imir) on the
primary image, as a grid of tiles that all share one coded image, or as a bomb that claims far
more than it holds.

usage:
  heif_files.py rotate IN OUT ANGLE [MIRROR]  ANGLE: quarter turns anticlockwise (0-3);
                                              MIRROR: 0 vertical axis, 1 horizontal axis
  heif_files.py grid IN OUT COLS ROWS [WIDTH HEIGHT]   tiles of IN; the output size defaults
                                                       to the whole grid
  heif_files.py tiles OUT COLS ROWS WIDTH HEIGHT TILE...  a grid of the tile files, row by row
  heif_files.py bombs FOLDER                  the bombs of tests/data/broken
  heif_files.py corpus FOLDER                 fuzz seeds (needs heif-enc and ImageMagick)
"""
import os
import struct
import subprocess
import sys
import tempfile


def box(kind, content):
    return struct.pack(">I", 8 + len(content)) + kind + content


def full(version, flags=0):
    return struct.pack(">I", version << 24 | flags)


def read_boxes(data):
    """The boxes of a flat sequence: a list of (type, content)."""
    out, pos = [], 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            head = 16
        elif size == 0:
            size = len(data) - pos
        out.append((kind, data[pos + head:pos + size]))
        pos += size
    return out


class Heif:
    """The items of a HEIF file: id -> type, data, hidden flag; the properties (raw boxes),
    their associations, the references and the primary item."""

    def __init__(self):
        self.brands = [b"heic", b"\0\0\0\0", b"mif1", b"heic", b"miaf"]  # major, minor version, compatible
        self.items = {}       # id -> dict(type=, data=, hidden=)
        self.properties = []  # raw boxes, index 1-based in associations
        self.assoc = {}       # id -> [(index, essential)]
        self.refs = []        # (type, from, [to])
        self.primary = 1

    @staticmethod
    def parse(data):
        h = Heif()
        top = read_boxes(data)
        ftyp = dict(top)[b"ftyp"]
        h.brands = [ftyp[0:4], b"\0\0\0\0"] + [ftyp[i:i + 4] for i in range(8, len(ftyp), 4)]
        meta = read_boxes(dict(top)[b"meta"][4:])
        for kind, c in meta:
            if kind == b"pitm":
                h.primary = struct.unpack(">H", c[4:6])[0] if c[0] == 0 else struct.unpack(">I", c[4:8])[0]
            elif kind == b"iinf":
                skip = 6 if c[0] == 0 else 8
                for k, e in read_boxes(c[skip:]):
                    v = e[0]
                    flags = struct.unpack(">I", e[0:4])[0] & 0xFFFFFF
                    if v == 2:
                        iid, _, t = struct.unpack(">HH4s", e[4:12])
                    else:
                        iid, _, t = struct.unpack(">IH4s", e[4:14])
                    h.items[iid] = {"type": t, "data": b"", "hidden": bool(flags & 1)}
            elif kind == b"iprp":
                for k, p in read_boxes(c):
                    if k == b"ipco":
                        h.properties = [box(pk, pc) for pk, pc in read_boxes(p)]
                    elif k == b"ipma":
                        version, flags = p[0], struct.unpack(">I", p[0:4])[0] & 0xFFFFFF
                        n = struct.unpack(">I", p[4:8])[0]
                        pos = 8
                        for _ in range(n):
                            if version == 0:
                                iid = struct.unpack(">H", p[pos:pos + 2])[0]
                                pos += 2
                            else:
                                iid = struct.unpack(">I", p[pos:pos + 4])[0]
                                pos += 4
                            count = p[pos]
                            pos += 1
                            lst = []
                            for _ in range(count):
                                if flags & 1:
                                    v = struct.unpack(">H", p[pos:pos + 2])[0]
                                    pos += 2
                                    lst.append((v & 0x7FFF, bool(v & 0x8000)))
                                else:
                                    lst.append((p[pos] & 0x7F, bool(p[pos] & 0x80)))
                                    pos += 1
                            h.assoc[iid] = lst
            elif kind == b"iref":
                idb = 2 if c[0] == 0 else 4
                fmt = ">H" if idb == 2 else ">I"
                for k, r in read_boxes(c[4:]):
                    frm = struct.unpack(fmt, r[0:idb])[0]
                    n = struct.unpack(">H", r[idb:idb + 2])[0]
                    to = [struct.unpack(fmt, r[idb + 2 + i * idb:idb + 2 + (i + 1) * idb])[0] for i in range(n)]
                    h.refs.append((k, frm, to))
        idat = dict(meta).get(b"idat", b"")
        for kind, c in meta:
            if kind == b"iloc":
                h._read_iloc(c, data, idat)
        return h

    def _read_iloc(self, c, data, idat):
        version = c[0]
        offset_size, length_size = c[4] >> 4, c[4] & 15
        base_size, index_size = c[5] >> 4, (c[5] & 15 if version > 0 else 0)
        pos = 6
        if version < 2:
            n = struct.unpack(">H", c[pos:pos + 2])[0]
            pos += 2
        else:
            n = struct.unpack(">I", c[pos:pos + 4])[0]
            pos += 4

        def num(size):
            nonlocal pos
            v = int.from_bytes(c[pos:pos + size], "big") if size else 0
            pos += size
            return v

        for _ in range(n):
            iid = num(2 if version < 2 else 4)
            method = num(2) & 15 if version > 0 else 0  # 0: file offsets, 1: within idat
            num(2)
            base = num(base_size)
            extents = num(2)
            chunk = b""
            for _ in range(extents):
                num(index_size)
                off, length = num(offset_size), num(length_size)
                src = idat if method == 1 else data
                chunk += src[base + off:base + off + length]
            if iid in self.items:
                self.items[iid]["data"] = chunk

    def add_property(self, item, prop, essential=True):
        self.properties.append(prop)
        self.assoc.setdefault(item, []).append((len(self.properties), essential))

    def write(self):
        ids = sorted(self.items)
        infe = b"".join(box(b"infe", full(2, 1 if self.items[i]["hidden"] else 0) +
                            struct.pack(">HH4s", i, 0, self.items[i]["type"]) + b"\0") for i in ids)
        iinf = box(b"iinf", full(0) + struct.pack(">H", len(ids)) + infe)
        wide = any(ix > 127 for lst in self.assoc.values() for ix, _ in lst)
        entries = b""
        for i in sorted(self.assoc):
            lst = self.assoc[i]
            entries += struct.pack(">HB", i, len(lst))
            for ix, ess in lst:
                entries += struct.pack(">H", ix | (0x8000 if ess else 0)) if wide else bytes([ix | (0x80 if ess else 0)])
        ipma = box(b"ipma", full(0, 1 if wide else 0) + struct.pack(">I", len(self.assoc)) + entries)
        iprp = box(b"iprp", box(b"ipco", b"".join(self.properties)) + ipma)
        iref = b""
        if self.refs:
            iref = box(b"iref", full(0) + b"".join(box(k, struct.pack(">HH", f, len(t)) + b"".join(struct.pack(">H", x) for x in t))
                                                    for k, f, t in self.refs))
        hdlr = box(b"hdlr", full(0) + b"\0\0\0\0pict" + b"\0" * 12 + b"\0")
        pitm = box(b"pitm", full(0) + struct.pack(">H", self.primary))
        # Items with the same data share one copy of it in mdat.
        blobs, where = [], {}
        for i in ids:
            d = self.items[i]["data"]
            if d not in where:
                where[d] = sum(len(b) for b in blobs)
                blobs.append(d)

        def iloc(base):
            rows = b"".join(struct.pack(">HHHII", i, 0, 1, base + where[self.items[i]["data"]], len(self.items[i]["data"]))
                            for i in ids)
            return box(b"iloc", full(0) + bytes([0x44, 0x00]) + struct.pack(">H", len(ids)) + rows)

        ftyp = box(b"ftyp", b"".join(self.brands))
        meta_len = len(box(b"meta", full(0) + hdlr + pitm + iloc(0) + iinf + iref + iprp))
        base = len(ftyp) + meta_len + 8
        meta = box(b"meta", full(0) + hdlr + pitm + iloc(base) + iinf + iref + iprp)
        return ftyp + meta + box(b"mdat", b"".join(blobs))


def ispe(w, h):
    return box(b"ispe", full(0) + struct.pack(">II", w, h))


def grid_payload(cols, rows, w, h):
    return struct.pack(">BBBBHH", 0, 0, rows - 1, cols - 1, w, h)


def property_of(h, item, kind):
    for ix, _ in h.assoc.get(item, []):
        if h.properties[ix - 1][4:8] == kind:
            return h.properties[ix - 1]
    return None


def rotate(src, angle, mirror=None):
    h = Heif.parse(src)
    if angle:
        h.add_property(h.primary, box(b"irot", bytes([angle & 3])))
    if mirror is not None:
        h.add_property(h.primary, box(b"imir", bytes([mirror & 1])))
    return h.write()


def coded_item(h):
    """The coded image of a heif-enc file: its primary, or the one tile of its grid wrapper."""
    coded = h.primary
    for kind, frm, to in h.refs:
        if kind == b"dimg" and frm == h.primary and h.items[h.primary]["type"] == b"grid":
            coded = to[0]
    return coded


def tiles(sources, cols, rows, width, height):
    """A grid of cols x rows tiles, each the coded image of one source (row by row), as a
    phone writes its photographs. Equal sources share their properties and their data."""
    g = Heif()
    parsed = {}
    for n, src in enumerate(sources):
        if src not in parsed:
            parsed[src] = Heif.parse(src)
        s = parsed[src]
        coded = coded_item(s)
        if n == 0:
            g.brands = s.brands
        g.items[n + 1] = {"type": s.items[coded]["type"], "data": s.items[coded]["data"], "hidden": True}
        for kind in (b"hvcC", b"av1C", b"ispe", b"pixi"):
            p = property_of(s, coded, kind)
            if p:
                if p not in g.properties:
                    g.properties.append(p)
                g.assoc.setdefault(n + 1, []).append((g.properties.index(p) + 1, kind in (b"hvcC", b"av1C")))
    gid = cols * rows + 1
    g.items[gid] = {"type": b"grid", "data": grid_payload(cols, rows, width, height), "hidden": False}
    g.add_property(gid, ispe(width, height), False)
    g.refs.append((b"dimg", gid, list(range(1, cols * rows + 1))))
    g.primary = gid
    return g.write()


def grid(src, cols, rows, width=None, height=None):
    """A grid of cols x rows tiles, each the coded image of src."""
    s = Heif.parse(src)
    tw, th = struct.unpack(">II", property_of(s, coded_item(s), b"ispe")[12:20])
    return tiles([src] * (cols * rows), cols, rows, width or cols * tw, height or rows * th)


def claims_size(src, w, h):
    """src with its primary image's ispe claiming w x h."""
    s = Heif.parse(src)
    for n, p in enumerate(s.properties):
        if p[4:8] == b"ispe":
            s.properties[n] = ispe(w, h)
    return s.write()


def claims_profile(src, claimed):
    """src with a colour profile box whose size field claims `claimed` bytes over 8 of data."""
    s = Heif.parse(src)
    s.add_property(s.primary, struct.pack(">I", claimed) + b"colrprof" + b"\0\0\0\0", False)
    return s.write()


def tiny_heic(folder):
    """A 64 x 64 HEIC made by heif-enc from an ImageMagick gradient, or None."""
    png, out = os.path.join(folder, "tiny.png"), os.path.join(folder, "tiny.heic")
    try:
        subprocess.run(["convert", "-size", "64x64", "gradient:red-blue", "-depth", "8", png], check=True, capture_output=True)
        subprocess.run(["heif-enc", "-q", "30", "-o", out, png], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    with open(out, "rb") as f:
        return f.read()


# name: (maker over a tiny HEIC, what it shows); the lines of tests/data/broken/README
BOMBS = {
    "heif_claims_65535x65535.heic": (lambda t: claims_size(t, 65535, 65535),
                                     "64 x 64 HEIC whose ispe claims 65535 x 65535 pixels"),
    "heif_grid_10000_tiles.heic": (lambda t: grid(t, 100, 100),
                                   "grid of 100 x 100 tiles, all one 64 x 64 coded image (6400 x 6400, 10,000 decodes)"),
    "heif_profile_claims_2g.heic": (lambda t: claims_profile(t, 2**31 - 8),
                                    "colour profile box claiming 2 GB in a file of a few kB"),
}


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "rotate":
        with open(argv[2], "rb") as f:
            out = rotate(f.read(), int(argv[4]), int(argv[5]) if len(argv) > 5 else None)
    elif cmd == "grid":
        with open(argv[2], "rb") as f:
            size = [int(v) for v in argv[6:8]] if len(argv) > 7 else [None, None]
            out = grid(f.read(), int(argv[4]), int(argv[5]), *size)
    elif cmd == "tiles":
        srcs = []
        for name in argv[7:]:
            with open(name, "rb") as f:
                srcs.append(f.read())
        out = tiles(srcs, int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]))
        with open(argv[2], "wb") as f:
            f.write(out)
        return
    elif cmd in ("bombs", "corpus"):
        folder = argv[2]
        os.makedirs(folder, exist_ok=True)
        with tempfile.TemporaryDirectory() as tmp:
            t = tiny_heic(tmp)
            if t is None:
                sys.exit("heif_files.py: needs heif-enc (libheif-examples) and ImageMagick")
            files = {name: make(t) for name, (make, _) in BOMBS.items()}
            if cmd == "corpus":
                # The seeds stay small: the 430 kB grid bomb is left to the tests.
                files = {"seed_" + k: v for k, v in files.items() if len(v) < 65536}
                files["seed_tiny.heic"] = t
                files["seed_rotated.heic"] = rotate(t, 1, 0)
                files["seed_grid_2x2.heic"] = grid(t, 2, 2, 100, 90)
                png = os.path.join(tmp, "tiny.png")
                for name, args in (("seed_alpha.heic", ["-q", "30"]), ("seed_tiny.avif", ["-A", "-q", "20"])):
                    src = png
                    if name == "seed_alpha.heic":
                        src = os.path.join(tmp, "alpha.png")
                        subprocess.run(["convert", png, "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", src],
                                       check=True)
                    subprocess.run(["heif-enc"] + args + ["-o", os.path.join(tmp, name), src], check=True,
                                   capture_output=True)
                    with open(os.path.join(tmp, name), "rb") as f:
                        files[name] = f.read()
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return
    else:
        sys.exit(__doc__)
    with open(argv[3], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
