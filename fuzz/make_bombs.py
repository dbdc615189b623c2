#!/usr/bin/env python3
"""Makes files that claim far more memory than their size.

PNG: a metadata chunk whose length field says 1.7 to 2 GB over a few bytes (fuzz seeds in
fuzz/corpus/png and fixtures in tests/data/broken).

Decoder working memory (with --budget, or into the fuzz corpora): headers whose decoder must
hold buffers that no temporary file can take, far beyond what the file holds:
  an animated WebP of 88 bytes with a 65535 x 65535 canvas,
  lossless WebPs of about 30 bytes, 16384 x 16384 (one flat and valid, one cut after its codes),
  a JPEG 2000 code stream of 93 bytes, 12000 x 12000 in three components,
  a progressive JPEG of 1.7 MB, 24000 x 24000 (its coefficients take 1.6 GiB),
  a 4-bit RGB TIFF of about 300 KB, 14700 x 14700 (a raster of 824 MiB through libtiff's RGBA).
Every one is a well-formed file; the decoders must refuse what does not fit in memory.

With --big, valid images of 65535 x 65535 pixels whose data compresses to about 12.5 MB, for
measuring by hand (bench/bombs.sh); never committed.

usage: fuzz/make_bombs.py [--budget FOLDER | --big FOLDER]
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



class Bits:
    """A bit writer, least significant bit first (the order of WebP lossless)."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, n):
        self.value |= (value & ((1 << n) - 1)) << self.count
        self.count += n

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def riff(chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def webp_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")


def vp8l(width, height, green_symbols=1):
    """A lossless bitstream without transforms or colour cache whose five prefix codes are
    simple codes: with one symbol each a pixel costs no bits at all (a flat image of any size);
    with two green symbols each pixel costs a bit, and the data is left out."""
    b = Bits()
    b.put(0x2F, 8)
    b.put(width - 1, 14)
    b.put(height - 1, 14)
    b.put(1, 1)   # alpha used
    b.put(0, 3)   # version
    b.put(0, 1)   # no transform
    b.put(0, 1)   # no colour cache
    b.put(0, 1)   # no meta prefix codes
    # green: symbol 0 (and 1); red, blue: 200; alpha: 255; distance: 0
    b.put(1, 1); b.put(green_symbols - 1, 1); b.put(0, 1); b.put(0, 1)
    if green_symbols == 2:
        b.put(1, 8)
    for value in (200, 200, 255):
        b.put(1, 1); b.put(0, 1); b.put(1, 1); b.put(value, 8)
    b.put(1, 1); b.put(0, 1); b.put(0, 1); b.put(0, 1)
    return b.bytes()


def u24(v):
    return struct.pack("<I", v)[:3]


def webp_animation(canvas):
    """An animation whose one 1 x 1 frame sits on a canvas of canvas x canvas pixels."""
    vp8x = bytes([0x12, 0, 0, 0]) + u24(canvas - 1) + u24(canvas - 1)  # animation, alpha
    anim = struct.pack("<IH", 0, 0)
    frame = u24(0) + u24(0) + u24(0) + u24(0) + u24(100) + b"\x00"
    anmf = frame + webp_chunk(b"VP8L", vp8l(1, 1))
    return riff([webp_chunk(b"VP8X", vp8x), webp_chunk(b"ANIM", anim), webp_chunk(b"ANMF", anmf)])


def marker(code, payload=b""):
    return struct.pack(">H", code) + (struct.pack(">H", len(payload) + 2) + payload if payload else b"")


def j2k_flat(side, comps=3):
    """A code stream of one tile, no wavelet levels and empty packets: a flat image."""
    siz = struct.pack(">HIIIIIIIIH", 0, side, side, 0, 0, side, side, 0, 0, comps) + b"\x07\x01\x01" * comps
    cod = bytes([0, 0]) + struct.pack(">H", 1) + bytes([0, 0, 4, 4, 0, 1])  # LRCP, 1 layer, 0 levels, 5-3
    qcd = bytes([0x40, 8 << 3])  # no quantisation, 2 guard bits, exponent 8
    packets = b"\x00" * comps   # one empty packet per component
    sot_len = 12 + 2 + len(packets)
    sot = marker(0xFF90, struct.pack(">HIBB", 0, sot_len, 0, 1))
    return (marker(0xFF4F) + marker(0xFF51, siz) + marker(0xFF52, cod) + marker(0xFF5C, qcd) + sot +
            marker(0xFF93) + packets + marker(0xFFD9))


def jpeg_progressive(side):
    """A progressive 4:2:0 colour JPEG holding only its DC scan, every difference 0 and coded
    with a one-bit Huffman code: 6 bits a 16 x 16 block."""
    dqt = b"\x00" + b"\x01" * 64
    sof = struct.pack(">BHHB", 8, side, side, 3) + bytes([1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0])
    dht = bytes([0x00]) + bytes([1] + [0] * 15) + bytes([0])  # DC table 0: one code '0' for category 0
    sos = bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0])
    mcus = ((side + 15) // 16) ** 2
    data = bytes((mcus * 6 + 7) // 8)
    return (marker(0xFFD8) + marker(0xFFDB, dqt) + marker(0xFFC2, sof) + marker(0xFFC4, dht) +
            marker(0xFFDA, sos) + data + marker(0xFFD9))


def tiff_rgb4(side):
    """A 4-bit RGB TIFF of zeros in one deflate strip: libtiff's RGBA route cannot take 4-bit
    RGB, so the decoder must find out before it holds a raster of the whole image."""
    row = bytes((side * 12 + 7) // 8)
    comp = zlib.compressobj(9)
    strip = bytearray()
    for _ in range(side // 64):
        strip += comp.compress(row * 64)
    strip += comp.compress(row * (side % 64)) + comp.flush()
    entries = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 1, 4), (259, 3, 1, 8), (262, 3, 1, 2),
               (273, 4, 1, 0), (277, 3, 1, 3), (278, 4, 1, side), (279, 4, 1, len(strip)), (284, 3, 1, 1)]
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    out = bytearray(b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_at
        # (BitsPerSample has one value for all three samples, which libtiff accepts)
        packed = struct.pack("<HI", value, 0)[:4] if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    out += struct.pack("<I", 0)
    return bytes(out) + bytes(strip)


# name: (maker, fuzz corpus, what it shows)
BUDGET = {
    "webp_anim_canvas_65535.webp": (lambda: webp_animation(65535), "webp",
                                    "animation whose 1 x 1 frame sits on a 65535 x 65535 canvas (2 x 16 GiB)"),
    "webp_lossless_16384_flat.webp": (lambda: riff([webp_chunk(b"VP8L", vp8l(16384, 16384))]), "webp",
                                      "valid flat lossless image of 16384 x 16384 (2 GiB to decode)"),
    "webp_lossless_16384_cut.webp": (lambda: riff([webp_chunk(b"VP8L", vp8l(16384, 16384, 2))]), "webp",
                                     "lossless 16384 x 16384 whose pixel data is missing"),
    "j2k_flat_12000.j2k": (lambda: j2k_flat(12000), "jp2", "flat 12000 x 12000 colour code stream (1.6 GiB of planes)"),
    "jpeg_progressive_24000.jpg": (lambda: jpeg_progressive(24000), "jpeg",
                                   "progressive 24000 x 24000 JPEG, DC scan only (1.6 GiB of coefficients)"),
    "tiff_rgb4_14700.tif": (lambda: tiff_rgb4(14700), "tiff", "4-bit RGB TIFF of 14700 x 14700 in one deflate strip"),
}


def write_budget(folder, corpus_folders=False):
    for name, (make, target, _) in BUDGET.items():
        where = os.path.join(folder, target) if corpus_folders else folder
        os.makedirs(where, exist_ok=True)
        with open(os.path.join(where, name), "wb") as f:
            f.write(make())


def main():
    png = os.path.join(HERE, "corpus", "png")
    broken = os.path.join(REPO, "tests", "data", "broken")
    os.makedirs(png, exist_ok=True)
    for name, (data, _) in SMALL.items():
        for folder in (png, broken):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    if len(sys.argv) == 3 and sys.argv[1] == "--budget":
        write_budget(sys.argv[2])
        return
    write_budget(os.path.join(HERE, "corpus"), corpus_folders=True)
    if len(sys.argv) == 3 and sys.argv[1] == "--big":
        out = sys.argv[2]
        os.makedirs(out, exist_ok=True)
        zeros_png(os.path.join(out, "png_zeros_65535.png"), 65535, 65535, 0)
    elif len(sys.argv) > 1:
        sys.exit(__doc__)
    for name, (data, what) in SMALL.items():
        print(f"{name}: {what}")
    for name, (_, target, what) in BUDGET.items():
        print(f"{name} ({target}): {what}")


if __name__ == "__main__":
    main()
