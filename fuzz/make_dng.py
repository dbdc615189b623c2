#!/usr/bin/env python3
"""DNG files made from real photographs, as a camera with a Bayer sensor would have recorded
them: the photograph (sRGB) is taken back to linear light, through a colour matrix into the
camera's own RGB, exposed so that white reaches the white level, sampled through a colour
filter array and quantised to 12, 14 or 16 bits. The file carries what a raw developer needs:
the CFA pattern, black and white levels, ColorMatrix1 (D65) and AsShotNeutral, an orientation
tag and EXIF camera fields. Developing it with camera white balance and the matrix to sRGB
gives the photograph back, but for the demosaicking.

usage:
  make_dng.py PHOTO OUT.dng [--cfa RGGB|BGGR|GRBG|GBRG] [--bits 12|14|16] [--orientation 1-8]
                            [--size WxH] [--black N]
  make_dng.py broken FOLDER     the broken DNGs of tests/data/broken (from a small synthetic image)
  make_dng.py corpus FOLDER     fuzz seeds (small synthetic images)

PHOTO is read through ImageMagick's convert (16-bit PPM); --size resizes it first. Needs numpy.
"""
import struct
import subprocess
import sys

import numpy as np

# sRGB (D65) linear RGB to XYZ.
SRGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                        [0.2126729, 0.7151522, 0.0721750],
                        [0.0193339, 0.1191920, 0.9503041]])
# The made-up camera: its RGB from linear sRGB, with the cross-talk of real filters and a
# green channel about twice as sensitive as red and blue (so white balance matters).
CAMERA_FROM_SRGB = np.array([[0.80, 0.28, -0.08],
                             [0.06, 1.00, -0.06],
                             [0.02, 0.20, 0.78]]) * np.array([[0.48], [1.0], [0.62]])
# ColorMatrix1: XYZ to camera RGB.
COLOR_MATRIX = CAMERA_FROM_SRGB @ np.linalg.inv(SRGB_TO_XYZ)
CFA_CODES = {"R": 0, "G": 1, "B": 2}


def read_photo(path, size=None):
    args = ["convert", path, "-strip", "-colorspace", "sRGB"]
    if size:
        args += ["-resize", size + "!"]
    ppm = subprocess.run(args + ["-depth", "16", "ppm:-"], check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maxval, each separated by whitespace
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    pos += 1
    w, h, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    img = np.frombuffer(ppm, dtype=">u2" if maxval > 255 else np.uint8, count=w * h * 3, offset=pos)
    return img.reshape(h, w, 3).astype(np.float64) / maxval


def srgb_decode(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def neutral():
    """The camera's response to the D65 white (sRGB 1, 1, 1), largest component 1."""
    n = CAMERA_FROM_SRGB @ np.ones(3)
    return n / n.max()


def mosaic(photo, cfa, bits, black):
    """The CFA samples of the photograph, 0 .. 2^bits - 1."""
    white = (1 << bits) - 1
    cam = srgb_decode(photo) @ CAMERA_FROM_SRGB.T
    cam /= (CAMERA_FROM_SRGB @ np.ones(3)).max()  # white reaches the white level in its largest channel
    raw = black + np.clip(cam, 0, 1) * (white - black)
    out = np.zeros(photo.shape[:2])
    for dy in range(2):
        for dx in range(2):
            c = CFA_CODES[cfa[2 * dy + dx]]
            out[dy::2, dx::2] = raw[dy::2, dx::2, c]
    return np.rint(out).astype(np.uint32), white


def pack(samples, bits):
    """Rows of samples as DNG stores them uncompressed: 16 bits little-endian in this file's
    byte order, or packed most significant bit first, each row padded to a byte."""
    if bits == 16:
        return samples.astype("<u2").tobytes()
    h, w = samples.shape
    pad = (-w * bits) % 8
    out = []
    for y in range(0, h, 256):
        block = samples[y:y + 256].astype(">u2")
        rows = block.shape[0]
        b = np.unpackbits(block.view(np.uint8).reshape(rows, w, 2), axis=2)[:, :, 16 - bits:].reshape(rows, w * bits)
        if pad:
            b = np.concatenate([b, np.zeros((rows, pad), np.uint8)], axis=1)
        out.append(np.packbits(b, axis=1).tobytes())
    return b"".join(out)


class Tiff:
    """A little-endian TIFF writer: directories of (tag, type, values) entries."""
    TYPES = {1: ("B", 1), 2: ("s", 1), 3: ("H", 2), 4: ("I", 4), 5: ("II", 8), 7: ("B", 1), 10: ("ii", 8)}

    @staticmethod
    def entry_bytes(typ, values):
        if typ == 2:
            return values.encode() + b"\0"
        if typ in (5, 10):
            fmt = "<II" if typ == 5 else "<ii"
            return b"".join(struct.pack(fmt, *v) for v in values)
        return struct.pack("<" + Tiff.TYPES[typ][0] * len(values), *values)

    @staticmethod
    def count(typ, values):
        return len(values) + 1 if typ == 2 else len(values)

    @staticmethod
    def directory(entries, at, extra_at):
        """The bytes of a directory placed at `at`, its out-of-line values from extra_at on.
        Returns (directory bytes, extra bytes)."""
        entries = sorted(entries, key=lambda e: e[0])
        dir_bytes = struct.pack("<H", len(entries))
        extra = b""
        for tag, typ, values in entries:
            data = Tiff.entry_bytes(typ, values)
            n = Tiff.count(typ, values)
            if len(data) <= 4:
                field = data.ljust(4, b"\0")
            else:
                field = struct.pack("<I", extra_at + len(extra))
                extra += data + (b"\0" if len(data) % 2 else b"")
            dir_bytes += struct.pack("<HHI", tag, typ, n) + field
        return dir_bytes + struct.pack("<I", 0), extra


def rational(v, den=10000):
    return (int(round(v * den)), den)


def dng(samples, bits, white, cfa, black, orientation, exif=True, overrides=None):
    """The bytes of a DNG holding one CFA image in IFD0. overrides: tag -> (type, values) that
    replace or add entries (None removes one), for the broken files."""
    h, w = samples.shape
    data = pack(samples, bits)
    n = neutral()
    ifd0 = {
        254: (4, [0]), 256: (4, [w]), 257: (4, [h]), 258: (3, [bits]), 259: (3, [1]), 262: (3, [32803]),
        271: (2, "Vistrel"), 272: (2, "Test Camera"), 274: (3, [orientation]), 277: (3, [1]), 278: (4, [h]),
        284: (3, [1]), 305: (2, "make_dng.py"), 306: (2, "2024:05:17 10:30:00"),
        33421: (3, [2, 2]), 33422: (1, [CFA_CODES[c] for c in cfa]),
        50706: (1, [1, 4, 0, 0]), 50707: (1, [1, 1, 0, 0]), 50708: (2, "Vistrel Test Camera"),
        50714: (4, [black]), 50717: (4, [white]),
        50721: (10, [rational(v) for v in COLOR_MATRIX.flatten()]), 50728: (5, [rational(v) for v in n]),
        50778: (3, [21]),
    }
    exif_entries = [
        (33434, 5, [(1, 250)]), (33437, 5, [(56, 10)]), (34855, 3, [400]), (36867, 2, "2024:05:17 10:30:00"),
        (37386, 5, [(35, 1)]), (42035, 2, "Vistrel Optics"), (42036, 2, "Vistrel 35mm F1.8 Test"),
    ]
    for tag, v in (overrides or {}).items():
        if v is None:
            ifd0.pop(tag, None)
        else:
            ifd0[tag] = v
    # Layout: header, IFD0, its values, the EXIF IFD and its values, then the image data.
    entries = [(t, typ, vals) for t, (typ, vals) in ifd0.items()]
    if exif:
        entries.append((34665, 4, [0]))  # placeholder for the EXIF IFD's offset
    entries.append((273, 4, [0]))        # placeholder for the strip offset
    entries.append((279, 4, [len(data)]))
    ifd0_at = 8
    d0, x0 = Tiff.directory(entries, ifd0_at, 0)
    extra0_at = ifd0_at + len(d0)
    exif_at = extra0_at + len(Tiff.directory(entries, ifd0_at, extra0_at)[1])
    if exif:
        dx, xx = Tiff.directory(exif_entries, exif_at, exif_at + 2 + 12 * len(exif_entries) + 4)
        exif_bytes = dx + xx
    else:
        exif_bytes = b""
    data_at = exif_at + len(exif_bytes)
    data_at += data_at % 2
    fixed = []
    for tag, typ, vals in entries:
        if tag == 34665:
            vals = [exif_at]
        elif tag == 273 and 273 not in (overrides or {}):
            vals = [data_at]
        fixed.append((tag, typ, vals))
    d0, x0 = Tiff.directory(fixed, ifd0_at, extra0_at)
    head = b"II*\0" + struct.pack("<I", ifd0_at) + d0 + x0 + exif_bytes
    return head.ljust(data_at, b"\0") + data


def synthetic(w, h):
    """A small test picture in sRGB: colour ramps and a few edges."""
    y, x = np.mgrid[0:h, 0:w]
    img = np.stack([x / max(1, w - 1), y / max(1, h - 1), 0.5 + 0.5 * np.sin(x / 3.0) * np.cos(y / 4.0)], axis=2)
    img[h // 3:h // 2, w // 4:w // 2] = [0.9, 0.2, 0.1]
    return np.clip(img, 0, 1)


def make(photo, cfa="RGGB", bits=14, orientation=1, black=None, exif=True, overrides=None):
    black = (64 << (bits - 12)) if black is None else black
    samples, white = mosaic(photo, cfa, bits, black)
    return dng(samples, bits, white, cfa, black, orientation, exif, overrides)


# name: (maker, what it shows); the lines of tests/data/broken/README
def broken_files():
    img = synthetic(48, 32)
    good = make(img, bits=12)
    return {
        "dng_truncated.dng": (good[:len(good) * 2 // 3], "48 x 32 12-bit DNG cut after two thirds of its CFA data"),
        "dng_huge_dimensions.dng": (make(img, bits=12, overrides={256: (4, [60000]), 257: (4, [60000])}),
                                    "DNG whose IFD claims 60000 x 60000 CFA samples over 2 kB of data"),
        "dng_strip_past_end.dng": (make(img, bits=12, overrides={273: (4, [1 << 30])}),
                                   "DNG whose CFA strip offset points 1 GB past the end of the file"),
        "dng_bits_33.dng": (make(img, bits=12, overrides={258: (3, [33])}), "DNG claiming 33 bits a sample"),
        "dng_bits_claim_16.dng": (make(img, bits=12, overrides={258: (3, [16])}),
                                  "12-bit packed DNG whose IFD says 16 bits a sample (the strip holds 3/4 of that)"),
        "dng_zero_width.dng": (make(img, bits=12, overrides={256: (4, [0])}), "DNG whose CFA image is 0 pixels wide"),
        "dng_ifd_loop.dng": (good[:4] + struct.pack("<I", 8) + b"\x01\x00" + struct.pack("<HHII", 330, 4, 1, 8) +
                             struct.pack("<I", 8) + good[26:], "DNG whose first directory points to itself as its sub-IFD and next IFD"),
    }


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    if argv[1] in ("broken", "corpus"):
        import os
        os.makedirs(argv[2], exist_ok=True)
        if argv[1] == "broken":
            files = {k: v for k, (v, _) in broken_files().items()}
        else:
            img = synthetic(40, 28)
            files = {"seed_" + k: v for k, (v, _) in broken_files().items()}
            for cfa, bits, o in (("RGGB", 12, 1), ("BGGR", 14, 6), ("GRBG", 16, 8), ("GBRG", 12, 3)):
                files["seed_%s_%d_o%d.dng" % (cfa.lower(), bits, o)] = make(img, cfa, bits, o)
        for name, data in files.items():
            with open(os.path.join(argv[2], name), "wb") as f:
                f.write(data)
        return
    photo, out = argv[1], argv[2]
    opts = {"--cfa": "RGGB", "--bits": "14", "--orientation": "1", "--size": None, "--black": None}
    rest = argv[3:]
    for i in range(0, len(rest), 2):
        if rest[i] not in opts or i + 1 >= len(rest):
            sys.exit(__doc__)
        opts[rest[i]] = rest[i + 1]
    img = read_photo(photo, opts["--size"])
    data = make(img, opts["--cfa"].upper(), int(opts["--bits"]), int(opts["--orientation"]),
                None if opts["--black"] is None else int(opts["--black"]))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
