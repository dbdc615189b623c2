// Content detection: the signature probes, strongest first. Every probe works on bytes
// read from the stream's starting position and the position is restored afterwards.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "suite/io/formats.h"
#include "suite/io/heif/heif_boxes.h"
#include "suite/io/raw/raw_lib.h"
#include "suite/io/vistrelio.h"

namespace {

// Reads up to n bytes at offset (from the start position) without moving the caller's view.
struct Probe {
  TStream& s;
  std::int64_t start;
  std::int64_t size;  // bytes from start to the end
  std::vector<std::uint8_t> head;

  Probe(TStream& st) : s(st) {
    start = s.Position();
    size = std::max<std::int64_t>(0, s.Size() - start);
    head.resize(std::size_t(std::min<std::int64_t>(size, 1024)));
    s.SetPosition(start);
    head.resize(std::size_t(std::max<std::int64_t>(0, s.Read(head.data(), std::int64_t(head.size())))));
  }
  std::size_t n() const { return head.size(); }
  bool Has(std::size_t off, const char* sig, std::size_t len) const {
    return off + len <= head.size() && std::memcmp(head.data() + off, sig, len) == 0;
  }
  bool Has(std::size_t off, const char* sig) const { return Has(off, sig, std::strlen(sig)); }
  int At(std::size_t off) const { return off < head.size() ? head[off] : -1; }
  // Bytes at an arbitrary offset; false when outside the data.
  bool ReadAt(std::int64_t off, void* dst, std::size_t len) {
    if (off < 0 || off + std::int64_t(len) > size) return false;
    if (off + std::int64_t(len) <= std::int64_t(head.size())) {
      std::memcpy(dst, head.data() + off, len);
      return true;
    }
    s.SetPosition(start + off);
    return s.Read(dst, std::int64_t(len)) == std::int64_t(len);
  }
  // The first bytes cut at the first zero byte, at most len of them.
  std::string Tag(std::size_t len) const {
    std::string t;
    for (std::size_t i = 0; i < len && i < head.size() && head[i] != 0; ++i) t += char(head[i]);
    return t;
  }
};

struct IfdEntry {
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::uint64_t value = 0;  // first value when it fits in the entry
};

// The first directory of a TIFF-structured file: tag -> entry. Empty when the header or the
// directory is not valid.
struct TiffInfo {
  bool valid = false;
  bool little = true;
  std::map<std::uint16_t, IfdEntry> tags;
};

std::uint64_t Get(const std::uint8_t* p, int n, bool le) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t(p[le ? i : n - 1 - i]) << (8 * i);
  return v;
}

TiffInfo ReadTiff(Probe& p) {
  TiffInfo t;
  if (p.n() < 8) return t;
  const bool le = p.Has(0, "II"), be = p.Has(0, "MM");
  if (!le && !be) return t;
  t.little = le;
  const std::uint8_t* h = p.head.data();
  const std::uint64_t magic = Get(h + 2, 2, le);
  const bool big = magic == 43;
  if (magic != 42 && !big) return t;
  std::uint64_t ifd;
  if (big) {
    if (p.n() < 16 || Get(h + 4, 2, le) != 8) return t;
    ifd = Get(h + 8, 8, le);
  } else {
    ifd = Get(h + 4, 4, le);
  }
  if (ifd < 8 || std::int64_t(ifd) >= p.size) return t;
  std::uint8_t cnt[8];
  const int cntLen = big ? 8 : 2;
  if (!p.ReadAt(std::int64_t(ifd), cnt, std::size_t(cntLen))) return t;
  const std::uint64_t count = Get(cnt, cntLen, le);
  if (count == 0 || count > 4096) return t;
  const std::size_t entryLen = big ? 20 : 12;
  std::vector<std::uint8_t> buf(std::size_t(count) * entryLen);
  if (!p.ReadAt(std::int64_t(ifd) + cntLen, buf.data(), buf.size())) return t;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = buf.data() + i * entryLen;
    IfdEntry en;
    const std::uint16_t tag = std::uint16_t(Get(e, 2, le));
    en.type = std::uint16_t(Get(e + 2, 2, le));
    en.count = Get(e + 4, big ? 8 : 4, le);
    const std::uint8_t* v = e + (big ? 12 : 8);
    en.value = (en.type == 3 || en.type == 8) ? Get(v, 2, le) : (en.type == 1 || en.type == 6 || en.type == 7 || en.type == 2)
                                                                     ? v[0]
                                                                     : Get(v, 4, le);
    t.tags.emplace(tag, en);
  }
  t.valid = true;
  return t;
}

bool IsDicom(Probe& p) { return p.Has(128, "DICM"); }

// The fixed camera signatures.
bool RawSignature(Probe& p) {
  if (p.n() < 16) return false;
  if ((p.Has(0, "MM") || p.Has(0, "II")) && (p.Has(2, "RO") || p.Has(2, "OR") || p.Has(2, "RS"))) return true;
  if (p.Has(0, "FUJIFILM")) return true;
  if (p.Has(1, "MRM")) return true;                                   // Minolta
  if ((p.Has(0, "II*\0", 4) || p.Has(0, "MM\0*", 4)) && p.Has(8, "CR")) return true;  // Canon CR2
  if (p.Has(0, "IIU\0", 4)) return true;                              // Panasonic
  return false;
}

// A camera raw stored as a TIFF structure.
bool RawInTiffForm(const TiffInfo& t) {
  if (!t.valid) return false;
  auto find = [&](std::uint16_t tag) -> const IfdEntry* {
    auto it = t.tags.find(tag);
    return it == t.tags.end() ? nullptr : &it->second;
  };
  if (const auto* e = find(50706); e && e->type == 1 && e->count == 4) return true;
  if (const auto* e = find(262); e && e->type == 3 && e->count == 1 && (e->value == 32803 || e->value == 34892))
    return true;
  const auto* w = find(256);
  const auto* h = find(257);
  if (find(330) && find(37398) && w && h && w->value < 200 && h->value < 200) return true;
  return false;
}

// Whether LibRaw identifies the data as a camera raw (it reads the headers only).
bool LibRawKnows(Probe& p) {
  p.s.SetPosition(p.start);
  vxraw::TRawInfo info;
  std::string why;
  const bool known = vxraw::Identify(p.s, info, why);
  p.s.SetPosition(p.start);
  return known;
}

bool OtherRawSignature(Probe& p) {
  if (p.Has(4, "ftypcrx")) return true;   // Canon CR3
  if (p.Has(0, "FOVb")) return true;      // Sigma X3F
  if (p.Has(6, "HEAPCCDR")) return true;  // Canon CRW
  return false;
}

bool IsIconOrCursor(Probe& p, int kind) {
  if (p.n() < 22) return false;
  if (p.At(0) != 0 || p.At(1) != 0 || p.At(2) != kind || p.At(3) != 0) return false;
  const int count = p.At(4) | (p.At(5) << 8);
  if (count < 1 || count > 256) return false;
  if (p.At(9) != 0) return false;  // reserved byte of the first entry
  const std::uint64_t size = Get(p.head.data() + 14, 4, true);
  const std::uint64_t off = Get(p.head.data() + 18, 4, true);
  return size > 0 && off >= 6 + 16 * std::uint64_t(count) && std::int64_t(off) < p.size;
}

bool IsTarga(Probe& p) {
  if (p.n() < 18) return false;
  const std::uint8_t* h = p.head.data();
  const int cmapType = h[1], type = h[2];
  if (cmapType > 1) return false;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  const int cmapLen = h[5] | (h[6] << 8), cmapBits = h[7];
  const int w = h[12] | (h[13] << 8), hh = h[14] | (h[15] << 8), bits = h[16];
  if (w == 0 || hh == 0) return false;
  const bool mapped = type == 1 || type == 9;
  if (mapped) {
    if (cmapType != 1 || cmapLen == 0 || bits != 8) return false;
    if (!(cmapBits == 15 || cmapBits == 16 || cmapBits == 24 || cmapBits == 32)) return false;
  } else {
    if (cmapType == 1 && !(cmapBits == 15 || cmapBits == 16 || cmapBits == 24 || cmapBits == 32)) return false;
    const bool grey = type == 3 || type == 11;
    if (grey ? !(bits == 8 || bits == 16) : !(bits == 15 || bits == 16 || bits == 24 || bits == 32)) return false;
  }
  if ((h[17] & 0xC0) != 0) return false;  // interleaving bits must be zero
  return true;
}

bool IsPortablePixmap(Probe& p) {
  if (p.n() < 3 || p.At(0) != 'P' || p.At(1) < '1' || p.At(1) > '6') return false;
  const int c = p.At(2);
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

bool IsJP2(Probe& p) { return p.Has(0, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12); }
bool IsJ2K(Probe& p) { return p.Has(0, "\xFF\x4F\xFF\x51", 4); }
bool IsAVI(Probe& p) { return p.Has(0, "RIFF") && p.Has(8, "AVI "); }
bool IsDCX(Probe& p) { return p.Has(0, "\xB1\x68\xDE\x3A", 4); }
bool IsWMF(Probe& p) {
  if (p.Has(0, "\xD7\xCD\xC6\x9A", 4)) return true;  // placeable header
  return p.n() >= 18 && (p.At(0) == 1 || p.At(0) == 2) && p.At(1) == 0 && p.At(2) == 9 && p.At(3) == 0 &&
         (p.At(4) == 0 && (p.At(5) == 1 || p.At(5) == 3));
}
bool IsEMF(Probe& p) { return p.Has(0, "\x01\x00\x00\x00", 4) && p.Has(40, " EMF"); }
bool IsPSD(Probe& p) { return p.Has(0, "8BPS") && p.At(4) == 0 && (p.At(5) == 1 || p.At(5) == 2); }
bool IsPNG(Probe& p) { return p.Has(0, "\x89PNG\r\n\x1A\n", 8); }
bool IsPDF(Probe& p) { return p.Has(0, "%PDF-"); }
bool IsWebP(Probe& p) { return p.Has(0, "RIFF") && p.Has(8, "WEBP"); }

bool IsSVG(Probe& p) {
  std::string t(p.head.begin(), p.head.end());
  std::size_t i = 0;
  if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  if (t.compare(i, 4, "<svg") == 0) return true;
  if (t.compare(i, 5, "<?xml") != 0 && t.compare(i, 4, "<!--") != 0 && t.compare(i, 9, "<!DOCTYPE") != 0) return false;
  return t.find("<svg", i) != std::string::npos;
}

bool JpegWithin150(Probe& p) {
  for (std::size_t i = 0; i < 150 && i + 3 <= p.n(); ++i)
    if (p.head[i] == 0xFF && p.head[i + 1] == 0xD8 && p.head[i + 2] == 0xFF) return true;
  return false;
}

TIOFileType Detect(TStream& s) {
  Probe p(s);
  const std::int64_t size = p.size;
  if (size > 12 && p.Tag(5) == "JFIF") return ioJPEG;
  if (size > 13 && p.Has(0, "GIF")) return ioGIF;
  if (size > 12 && p.Tag(5) == "PCX2") return ioPCX;
  if (size > 4 && p.Tag(4) == "PCX") return ioPCX;
  if (size > 128 && p.At(0) == 10 && p.At(1) <= 5) return ioPCX;
  if (size > 12 && p.Tag(5) == "TIFF") return ioTIFF;
  const TiffInfo tiff = ReadTiff(p);
  if (tiff.valid && tiff.little && tiff.tags.count(48256) && tiff.tags.count(48257) && tiff.tags.count(48129) &&
      tiff.tags.count(48320) && tiff.tags.count(48321))
    return ioWIC;
  const bool rawSig = RawSignature(p);
  // A TIFF-structured file is a camera raw when a signature or its tags say so, or when
  // LibRaw knows it (NEF, ARW, DNG and the others that look like plain TIFFs).
  if (tiff.valid && tiff.tags.count(256) && tiff.tags.count(257) && !IsDicom(p))
    return rawSig || RawInTiffForm(tiff) || LibRawKnows(p) ? ioRAW : ioTIFF;
  if (size > 8 && IsPNG(p)) return ioPNG;
  if (IsDicom(p)) return ioDICOM;
  if (IsIconOrCursor(p, 1)) return ioICO;
  if (IsIconOrCursor(p, 2)) return ioCUR;
  if (IsTarga(p)) return ioTGA;
  if (IsPortablePixmap(p)) return ioPXM;
  if (IsJP2(p)) return ioJP2;
  if (IsJ2K(p)) return ioJ2K;
  if (IsAVI(p)) return ioAVI;
  if (IsDCX(p)) return ioDCX;
  if (IsWMF(p)) return ioWMF;
  if (IsEMF(p)) return ioEMF;
  if (IsPSD(p)) return ioPSD;
  // The vector-objects, layers and vector advanced files have no published signature to test.
  // A HEIF file's ftyp box is a strong signature: it comes before the weak search for JPEG
  // bytes, which the boxes after it could hold by chance.
  if (vxheif::HasHEIFBrand(p.head.data(), p.n())) return ioHEIF;
  if (!rawSig && JpegWithin150(p)) return ioJPEG;
  if (size > 14 && p.Has(0, "BM")) return ioBMP;
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TVXFileFormatInfo* f = GetFileFormat(i);
    if (!f->TryFunction) continue;
    s.SetPosition(p.start);
    const bool hit = f->TryFunction(s, f->FileType);
    s.SetPosition(p.start);
    if (hit) return f->FileType;
  }
  if (rawSig || RawInTiffForm(tiff) || OtherRawSignature(p)) return ioRAW;
  if (IsPDF(p)) return ioPDF;
  if (IsSVG(p)) return ioSVG;
  if (IsWebP(p) && FindCodec(ioWEBP) && FindCodec(ioWEBP)->Read) return ioWEBP;
  // No imaging component and no archive handler exist here.
  return 0;
}

}  // namespace

TIOFileType DetectStreamFormat(TStream& Stream) {
  std::int64_t start = 0;
  try {
    start = Stream.Position();
  } catch (...) {
    return 0;
  }
  TIOFileType r = 0;
  try {
    r = Detect(Stream);
  } catch (...) {
    r = 0;
  }
  try {
    Stream.SetPosition(start);
  } catch (...) {
  }
  return r;
}
