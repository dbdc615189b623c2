#!/usr/bin/env python3
"""Makes PNG files that claim far more memory than their size: a metadata chunk whose length
field says 1.7 to 2 GB over a few bytes, and (with --big) valid images of 65535 x 65535
pixels whose data compresses to about 12.5 MB. The small ones are the fuzz seeds in
fuzz/corpus/png and the fixtures in tests/data/broken; the big ones are for measuring by
hand (bench/bombs.sh) and are never committed.

usage: fuzz/make_bombs.py [--big FOLDER]
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data, claimed=None):
    """A chunk whose length field says claimed (default: the real length)."""
    length = len(data) if claimed is None else claimed
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", length) + kind + data + struct.pack(">I", crc)


def ihdr(width, height, depth=8, colour=2, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))


def lying(kind, claimed, data=b"k\x00v"):
    """A 1 x 1 image whose next chunk claims `claimed` bytes, then the file ends."""
    head = struct.pack(">I", claimed) + kind + data
    return SIGNATURE + ihdr(1, 1) + head


# name: (bytes, what it shows)
SMALL = {
    "png_text_claims_2g.png": (lying(b"tEXt", 2**31 - 1, b"Comment\x00x\x00"),
                               "tEXt chunk claiming 2^31-1 bytes in a 51-byte file"),
    "png_itxt_claims_1g7.png": (lying(b"iTXt", 1_800_000_000, b"XML:com.adobe\x00"),
                                "iTXt chunk claiming 1.8 GB after a 1 x 1 header"),
    "png_ztxt_claims_2g.png": (lying(b"zTXt", 2_000_000_000), "zTXt chunk claiming 2.0 GB"),
    "png_iccp_claims_1g9.png": (lying(b"iCCP", 1_900_000_000, b"icc\x00\x00x"),
                                "iCCP chunk claiming 1.9 GB"),
    "png_exif_claims_2g.png": (lying(b"eXIf", 2_100_000_000, b"MM\x00*"), "eXIf chunk claiming 2.1 GB"),
    "png_private_claims_1g7.png": (lying(b"vpAg", 1_700_000_000), "private ancillary chunk claiming 1.7 GB"),
}


def zeros_png(path, width, height, interlace):
    """A valid RGB image of zeros, written row by row (the raw data is 12.9 GB)."""
    comp = zlib.compressobj(9)
    row = b"\x00" * (1 + 3 * width)  # filter byte + pixels
    with open(path, "wb") as f:
        f.write(SIGNATURE + ihdr(width, height, interlace=interlace))
        # Adam7 passes of a square image hold the same number of bytes of zeros, near enough:
        # the decoder needs the same memory either way, so one stream serves both.
        idat = bytearray()
        batch = row * 256
        for _ in range(height // 256):
            idat += comp.compress(batch)
            if len(idat) > (1 << 24):
                f.write(chunk(b"IDAT", bytes(idat)))
                idat.clear()
        idat += comp.compress(row * (height % 256))
        idat += comp.flush()
        f.write(chunk(b"IDAT", bytes(idat)))
        f.write(chunk(b"IEND", b""))


def main():
    png = os.path.join(HERE, "corpus", "png")
    broken = os.path.join(REPO, "tests", "data", "broken")
    os.makedirs(png, exist_ok=True)
    for name, (data, _) in SMALL.items():
        for folder in (png, broken):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    if len(sys.argv) == 3 and sys.argv[1] == "--big":
        out = sys.argv[2]
        os.makedirs(out, exist_ok=True)
        zeros_png(os.path.join(out, "png_zeros_65535.png"), 65535, 65535, 0)
    elif len(sys.argv) > 1:
        sys.exit(__doc__)
    for name, (data, what) in SMALL.items():
        print(f"{name}: {what}")


if __name__ == "__main__":
    main()
