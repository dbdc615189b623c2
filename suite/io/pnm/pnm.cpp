// Portable bitmap, greymap and pixmap (PBM P1/P4, PGM P2/P5, PPM P3/P6), plain and raw.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "suite/bitmap/orderedfor.h"
#include "suite/bitmap/poolthreads.h"
#include "suite/bitmap/rowcursor.h"
#include "suite/io/codec_util.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"
#include "suite/io/rgbswap.h"
#include "suite/io/rowcodec.h"

extern const TVXFormat kPXMFormat;

namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Header and plain-data tokens: skips white space and comments (kept in comments).
class Tokens {
public:
  Tokens(TVXReader& r, std::vector<std::string>* comments) : r_(r), comments_(comments) {}
  void SkipSpace() {
    for (;;) {
      const int c = r_.Peek();
      if (c < 0) return;
      if (IsSpace(c)) { r_.U8(); continue; }
      if (c == '#') {
        std::string text;
        r_.U8();
        for (int d = r_.Peek(); d >= 0 && d != '\n' && d != '\r'; d = r_.Peek()) text += char(r_.U8());
        if (comments_) {
          const auto b = text.find_first_not_of(' ');
          comments_->push_back(b == std::string::npos ? std::string() : text.substr(b));
        }
        continue;
      }
      return;
    }
  }
  // A decimal number; false at the end, on a non-digit or above limit.
  bool Number(std::int64_t& v, std::int64_t limit) {
    SkipSpace();
    int c = r_.Peek();
    if (c < '0' || c > '9') return false;
    v = 0;
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (v > limit) return false;
      r_.U8();
      c = r_.Peek();
    }
    return true;
  }
  // One bit of plain PBM data: digits may follow each other without space.
  bool Bit(int& v) {
    SkipSpace();
    const int c = r_.Peek();
    if (c != '0' && c != '1') return false;
    r_.U8();
    v = c - '0';
    return true;
  }

private:
  TVXReader& r_;
  std::vector<std::string>* comments_;
};

int Scale8(std::int64_t v, std::int64_t maxval) {
  if (v > maxval) v = maxval;
  return maxval == 255 ? int(v) : int((v * 255 + maxval / 2) / maxval);
}
int Scale16(std::int64_t v, std::int64_t maxval) {
  if (v > maxval) v = maxval;
  return maxval == 65535 ? int(v) : int((v * 65535 + maxval / 2) / maxval);
}

// Raw data moves in large blocks: a 72 MB pixmap then takes about a hundred system calls.
constexpr std::size_t kRawBuffer = std::size_t(1) << 20;
// Raw data of at least this many bytes is read by several threads at once, each into its own
// rows of the bitmap: the copies out of the page cache, the first touch of the bitmap's fresh
// pages and the byte order then share the cores.
constexpr std::int64_t kParallelRawBytes = std::int64_t(8) << 20;
constexpr std::size_t kParallelChunk = std::size_t(1) << 20;

// Big-endian 16-bit samples (file order) to and from host words.
inline std::uint16_t BigEndian16(const std::uint8_t* b) { return std::uint16_t((b[0] << 8) | b[1]); }
inline void PutBigEndian16(std::uint8_t* b, std::uint16_t v) {
  const std::uint8_t be[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
  std::memcpy(b, be, 2);
}

// How the raw samples of a file row become a bitmap row and back: 1-bit rows (PBM 1 is black,
// the bitmap's 1 white), 8-bit grey and colour (the file's red, green, blue is the row's blue,
// green, red) and 16-bit samples (big-endian in the file, host words in the row; TRGB48 is r, g,
// b, the file's order).
struct TRawRows {
  bool bits = false, wide = false;
  int channels = 1;
  std::size_t width = 0;
  std::size_t fileRow = 0;                 // bytes of one row in the file
  const std::uint8_t* scale8 = nullptr;    // 8-bit samples of a maxval below 255
  const std::uint16_t* scale16 = nullptr;  // 16-bit samples of a maxval below 65535

  // A file row into a bitmap row; src may be dst.
  void ToBitmap(const std::uint8_t* src, std::uint8_t* dst) const {
    const std::size_t samples = width * std::size_t(channels);
    if (bits) {
      for (std::size_t i = 0; i < fileRow; ++i) dst[i] = std::uint8_t(~src[i]);
    } else if (!wide) {
      if (scale8 && channels == 3) {
        for (std::size_t x = 0; x < width; ++x, src += 3, dst += 3) {
          const std::uint8_t r = src[0], g = src[1], b = src[2];
          dst[0] = scale8[b];
          dst[1] = scale8[g];
          dst[2] = scale8[r];
        }
      } else if (scale8) {
        for (std::size_t i = 0; i < samples; ++i) dst[i] = scale8[src[i]];
      } else if (channels == 3) {
        VXCopySwapRedBlue(src, dst, width);
      } else if (src != dst) {
        std::memcpy(dst, src, samples);
      }
    } else {
      for (std::size_t i = 0; i < samples; ++i) {
        std::uint16_t v = BigEndian16(src + 2 * i);
        if (scale16) v = scale16[v];
        std::memcpy(dst + 2 * i, &v, 2);
      }
    }
  }
  // A bitmap row into a file row of maxval 255 or 65535 (dst is not src).
  void ToFile(const std::uint8_t* src, std::uint8_t* dst) const {
    if (bits) {
      for (std::size_t i = 0; i < fileRow; ++i) dst[i] = std::uint8_t(~src[i]);
      if (width & 7) dst[fileRow - 1] &= std::uint8_t(0xFF << (8 - (width & 7)));
    } else if (!wide) {
      if (channels == 3) VXCopySwapRedBlue(src, dst, width);
      else std::memcpy(dst, src, width);
    } else {
      for (std::size_t i = 0; i < width * std::size_t(channels); ++i) {
        std::uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        PutBigEndian16(dst + 2 * i, v);
      }
    }
  }
};

// Reads exactly n bytes at the stream's position; false on a short read.
bool ReadFully(TStream& s, std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    const std::int64_t got = s.Read(dst, std::int64_t(std::min<std::size_t>(n, std::size_t(1) << 30)));
    if (got <= 0) return false;
    dst += got;
    n -= std::size_t(got);
  }
  return true;
}

// Reads exactly n bytes at offset of a file without moving its position; false on a short read.
bool PreadFully(int fd, std::uint8_t* dst, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, dst, std::min<std::size_t>(n, std::size_t(1) << 30), off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= std::size_t(got);
    offset += got;
  }
  return true;
}

// The raw rows at the stream's position into bmp, top down. Rows are reported to progress in
// order from the calling thread; false when the data ends early or the operation is aborted.
bool ReadRawRows(TStream& s, TVXBitmap& bmp, const TRawRows& raw, int h, TProgressRec& p) {
  auto* file = dynamic_cast<TFileStream*>(&s);
  const std::int64_t total = std::int64_t(raw.fileRow) * h;
  const bool parallel = file && total >= kParallelRawBytes && VXPoolThreads() > 1;
  const int chunkRows = int(std::max<std::size_t>(1, (parallel ? kParallelChunk : kRawBuffer) / raw.fileRow));
  std::vector<std::uint8_t> one;  // the buffer of the sequential read
  tbb::enumerable_thread_specific<std::vector<std::uint8_t>> buffers;
  const std::int64_t start = s.Position();
  std::atomic<bool> shortRead{false}, stopped{false};

  // Rows first..last of the block from the file's bytes, each converted into its own row.
  auto readRows = [&](std::vector<std::uint8_t>& buf, int first, int last, const TRowCursor& rows) {
    const std::size_t n = std::size_t(last - first + 1);
    const std::int64_t at = start + std::int64_t(raw.fileRow) * first;
    if (n * raw.fileRow > std::max(kRawBuffer, kParallelChunk)) {
      // A row wider than the buffer: straight into the bitmap's row, converted in place.
      std::uint8_t* dst = rows.Row(first);
      const bool ok = parallel ? PreadFully(file->Handle(), dst, raw.fileRow, at) : ReadFully(s, dst, raw.fileRow);
      if (ok) raw.ToBitmap(dst, dst);
      return ok;
    }
    buf.resize(n * raw.fileRow);
    const bool ok = parallel ? PreadFully(file->Handle(), buf.data(), buf.size(), at) : ReadFully(s, buf.data(), buf.size());
    if (!ok) return false;
    for (std::size_t i = 0; i < n; ++i) raw.ToBitmap(buf.data() + i * raw.fileRow, rows.Row(first + int(i)));
    return true;
  };

  TRowCursor rows(bmp, TRowUse::Write, 0, h - 1);
  int begin = 0, end = 0;
  while (!stopped && rows.Next(begin, end)) {
    const int chunks = (end - begin + chunkRows - 1) / chunkRows;
    OrderedFor(
        chunks, parallel, 1,
        [&](int c) {
          if (shortRead.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed)) return;
          const int first = begin + c * chunkRows, last = std::min(end, first + chunkRows) - 1;
          if (!readRows(parallel ? buffers.local() : one, first, last, rows)) shortRead = true;
        },
        [&](int c) {
          if (stopped || shortRead.load(std::memory_order_relaxed)) return;
          const int first = begin + c * chunkRows, last = std::min(end, first + chunkRows) - 1;
          for (int y = first; y <= last && !stopped; ++y)
            if (!CodecRowProgress(p, y, h)) stopped = true;
        });
    if (shortRead) return CodecFailEndsEarly(p);
  }
  if (stopped) return false;
  rows.Finish();
  if (parallel) s.SetPosition(start + total);  // right after the data, as a sequential read leaves it
  return true;
}

// Fails the call; a header or plain sample that is refused because the data stops (a number
// whose digits reach the end, zeros read past it) is a file that ends early.
bool FailAt(TProgressRec& p, TVXReader& r) {
  return CodecFail(p, r.Eof() || r.Peek() < 0 ? kVXFileEndsEarly : "");
}

// What the header of a PNM file says.
struct TPXMHeader {
  int kind = 0;  // 1..6 of "P1".."P6"
  std::int64_t w = 0, h = 0, maxval = 1;
  bool bits = false, raw = false, wide = false;
  int channels = 1;
  TVXPixelFormat pf = vxNull;
  std::vector<std::string> comments;
};

// Reads the header up to the first sample (the white-space byte after a raw header included)
// and checks that the data can hold the pixels (and, with checkMemory, that the memory can);
// false with the failure noted (CodecFail).
bool ReadPXMHeader(TVXReader& r, Tokens& t, TPXMHeader& hd, TProgressRec& p, bool checkMemory = true) {
  if (r.U8() != 'P') return FailAt(p, r);
  hd.kind = r.U8() - '0';
  if (hd.kind < 1 || hd.kind > 6 || r.Eof()) return FailAt(p, r);
  if (!t.Number(hd.w, VX_MAX_IMAGE_DIMENSION) || !t.Number(hd.h, VX_MAX_IMAGE_DIMENSION)) return FailAt(p, r);
  hd.bits = hd.kind == 1 || hd.kind == 4;
  if (!hd.bits && (!t.Number(hd.maxval, 65535) || hd.maxval < 1)) return FailAt(p, r);
  hd.raw = hd.kind >= 4;
  hd.channels = (hd.kind == 3 || hd.kind == 6) ? 3 : 1;
  hd.wide = hd.maxval > 255;
  // exactly one white-space byte separates a raw header from the data
  if (hd.raw && !IsSpace(r.U8())) return FailAt(p, r);
  hd.pf = hd.bits ? vx1g : hd.channels == 3 ? (hd.wide ? vx48RGB : vx24RGB) : (hd.wide ? vx16g : vx8g);
  if (!(checkMemory ? VXImageSizeAllowed(p, hd.w, hd.h, PixelFormatBits(hd.pf)) : VXImageDimensionsValid(p, hd.w, hd.h)))
    return false;
  // the data must be there before the bitmap is allocated
  const std::int64_t samples = hd.w * hd.h * hd.channels;
  const std::int64_t need = hd.raw ? (hd.bits ? (hd.w + 7) / 8 * hd.h : samples * (hd.wide ? 2 : 1)) : samples;
  if (r.Remaining() < need) return CodecFailEndsEarly(p);
  return true;
}

void FillPXMParams(const TPXMHeader& hd, TIOParams& params) {
  params.Width = int(hd.w);
  params.Height = int(hd.h);
  params.BitsPerSample = hd.bits ? 1 : hd.wide ? 16 : 8;
  params.SamplesPerPixel = hd.channels;
  params.ImageCount = 1;
  params.DpiX = params.DpiY = 96;
  params.PXM_Raw = hd.raw;
  params.PXM_Comments = hd.comments;
}

// The raw layout of the header's rows, with the tables of a maxval below 255 or 65535 (a sample
// above maxval counts as maxval); samples of maxval 255 or 65535 are only reordered.
struct TRawTables {
  std::vector<std::uint8_t> scale8;
  std::vector<std::uint16_t> scale16;
  TRawRows rows;
  explicit TRawTables(const TPXMHeader& hd) {
    if (!hd.bits && !hd.wide && hd.maxval != 255) {
      scale8.resize(256);
      for (int v = 0; v < 256; ++v) scale8[std::size_t(v)] = std::uint8_t(Scale8(v, hd.maxval));
    }
    if (hd.wide && hd.maxval != 65535) {
      scale16.resize(65536);
      for (int v = 0; v < 65536; ++v) scale16[std::size_t(v)] = std::uint16_t(Scale16(v, hd.maxval));
    }
    rows.bits = hd.bits;
    rows.wide = hd.wide;
    rows.channels = hd.channels;
    rows.width = std::size_t(hd.w);
    rows.fileRow = hd.bits ? std::size_t((hd.w + 7) / 8) : std::size_t(hd.w) * std::size_t(hd.channels) * (hd.wide ? 2 : 1);
    rows.scale8 = scale8.empty() ? nullptr : scale8.data();
    rows.scale16 = scale16.empty() ? nullptr : scale16.data();
  }
  TRawTables(const TRawTables&) = delete;
  TRawTables& operator=(const TRawTables&) = delete;
};

// (A comment between plain samples is read only with the samples.)
void ReadPXMHeaderOnly(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) {
  TVXReader r(s, 4096);
  TPXMHeader hd;
  Tokens t(r, &hd.comments);
  if (!ReadPXMHeader(r, t, hd, p, false)) return;
  FillPXMParams(hd, params);
  bmp.SetPixelFormat(hd.pf);
}

void ReadPXM(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) {
  TVXReader r(s, kRawBuffer);
  TPXMHeader hd;
  Tokens t(r, &hd.comments);
  if (!ReadPXMHeader(r, t, hd, p)) return;
  const std::int64_t w = hd.w, h = hd.h;
  if (!DecoderAllocate(bmp, int(w), int(h), hd.pf)) { CodecFail(p); return; }

  const std::size_t rowSamples = std::size_t(w) * std::size_t(hd.channels);
  if (hd.raw) {
    const TRawTables raw(hd);
    r.Release();  // the stream stands right after the header
    if (!ReadRawRows(s, bmp, raw.rows, int(h), p)) return;
  } else {
    for (int y = 0; y < int(h); ++y) {
      std::uint8_t* dst = bmp.Scanline(y);
      if (hd.bits) {
        std::memset(dst, 0, std::size_t((w + 7) / 8));
        for (std::int64_t x = 0; x < w; ++x) {
          int v;
          if (!t.Bit(v)) { FailAt(p, r); return; }
          if (!v) dst[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
        }
      } else {
        // Colour samples come as red, green, blue; the row holds blue, green, red.
        for (std::size_t i = 0, c = 0; i < rowSamples; ++i) {
          std::int64_t v;
          if (!t.Number(v, 1 << 30)) { FailAt(p, r); return; }
          if (hd.wide) {
            reinterpret_cast<std::uint16_t*>(dst)[i] = std::uint16_t(Scale16(v, hd.maxval));
          } else if (hd.channels == 3) {
            dst[i + 2 - 2 * c] = std::uint8_t(Scale8(v, hd.maxval));  // sample c of its pixel
            c = c == 2 ? 0 : c + 1;
          } else {
            dst[i] = std::uint8_t(Scale8(v, hd.maxval));
          }
        }
      }
      if (!CodecRowProgress(p, y, h)) return;
    }
  }
  FillPXMParams(hd, params);
  CodecProgress(p, 100);
}

// Raw rows (P4, P5, P6) one band at a time; plain files take the whole-image path.
class TPXMRowReader : public TVXRowReader {
public:
  TPXMRowReader(TStream& s, const TPXMHeader& hd)
      : TVXRowReader(int(hd.w), int(hd.h), hd.pf), fStream(s), fRaw(hd) {}
  bool ReadRows(std::uint8_t* const* rows, int count) override {
    const std::size_t row = fRaw.rows.fileRow;
    fBuffer.resize(std::size_t(count) * row);
    if (!ReadFully(fStream, fBuffer.data(), fBuffer.size())) return Fail(kVXFileEndsEarly);
    for (int i = 0; i < count; ++i) fRaw.rows.ToBitmap(fBuffer.data() + std::size_t(i) * row, rows[i]);
    return true;
  }

private:
  TStream& fStream;
  const TRawTables fRaw;
  std::vector<std::uint8_t> fBuffer;
};

std::unique_ptr<TVXRowReader> OpenPXMRowReader(TStream& s, TIOParams& params) {
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  TPXMHeader hd;
  {
    TVXReader r(s, 4096);
    Tokens t(r, &hd.comments);
    if (!ReadPXMHeader(r, t, hd, p) || !hd.raw) return nullptr;
  }  // the reader puts the stream right after the header
  FillPXMParams(hd, params);
  return std::make_unique<TPXMRowReader>(s, hd);
}

// Writes a PNM file row by row: the header at once, raw rows in blocks of about kRawBuffer
// bytes, plain rows as decimal tokens separated by a space (bits by nothing) in lines of at
// most 70 characters. Stream failures throw EFileError.
class TPXMEncoder {
public:
  TPXMEncoder(TStream& s, int w, int h, TVXPixelFormat pf, const TIOParams& params) : fOut(s, kRawBuffer) {
    fRaw = params.PXM_Raw;
    fBits = pf == vx1g;
    fChannels = (pf == vx24RGB || pf == vx48RGB) ? 3 : 1;
    fWide = pf == vx16g || pf == vx48RGB;
    fWidth = w;
    const int kind = (fBits ? 1 : fChannels == 1 ? 2 : 3) + (fRaw ? 3 : 0);
    fOut.Text("P" + std::to_string(kind) + "\n");
    for (const auto& c : params.PXM_Comments) {
      std::string line = c;
      std::replace(line.begin(), line.end(), '\n', ' ');
      std::replace(line.begin(), line.end(), '\r', ' ');
      fOut.Text("# " + line + "\n");
    }
    fOut.Text(std::to_string(w) + " " + std::to_string(h) + "\n");
    if (!fBits) fOut.Text(fWide ? "65535\n" : "255\n");
    fRows.bits = fBits;
    fRows.wide = fWide;
    fRows.channels = fChannels;
    fRows.width = std::size_t(w);
    fRows.fileRow = fBits ? std::size_t((w + 7) / 8) : std::size_t(w) * std::size_t(fChannels) * (fWide ? 2 : 1);
    if (fRaw) {
      fBlockRows = std::max<std::size_t>(1, kRawBuffer / fRows.fileRow);
      fBlock.resize(std::min<std::size_t>(fBlockRows, std::size_t(h)) * fRows.fileRow);
    }
    fLine.reserve(80);
  }

  void Rows(const std::uint8_t* const* rows, int count) {
    for (int i = 0; i < count; ++i) {
      if (fRaw) {
        fRows.ToFile(rows[i], fBlock.data() + fFilled * fRows.fileRow);
        if (++fFilled == fBlockRows) FlushBlock();
      } else {
        PlainRow(rows[i]);
      }
    }
  }
  void Finish() {
    FlushBlock();
    fOut.Flush();
  }

private:
  void FlushBlock() {
    if (fFilled) fOut.Write(fBlock.data(), fFilled * fRows.fileRow);
    fFilled = 0;
  }
  void EndLine() {
    fLine += '\n';
    fOut.Write(fLine.data(), fLine.size());
    fLine.clear();
  }
  void Emit(int v) {
    char tok[8];
    const std::size_t len = std::size_t(std::to_chars(tok, tok + sizeof tok, v).ptr - tok);
    if (fLine.size() + len + 1 > 70) EndLine();
    if (!fLine.empty() && !fBits) fLine += ' ';
    fLine.append(tok, len);
  }
  void PlainRow(const std::uint8_t* r) {
    const std::size_t n = std::size_t(fWidth) * std::size_t(fChannels);
    if (fBits) {
      for (int x = 0; x < fWidth; ++x) Emit((r[x >> 3] & (0x80 >> (x & 7))) ? 0 : 1);
    } else if (fWide) {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, r + 2 * i, 2);
        Emit(v);
      }
    } else if (fChannels == 3) {
      for (const std::uint8_t* px = r; px != r + n; px += 3) Emit(px[2]), Emit(px[1]), Emit(px[0]);
    } else {
      for (std::size_t i = 0; i < n; ++i) Emit(r[i]);
    }
    EndLine();
  }

  TVXWriter fOut;
  bool fRaw = false, fBits = false, fWide = false;
  int fChannels = 1, fWidth = 0;
  TRawRows fRows;
  std::size_t fBlockRows = 0, fFilled = 0;
  std::vector<std::uint8_t> fBlock;
  std::string fLine;
};

// The pixel format a save of pf writes as kind: pf itself by content, else the kind's, deep
// samples staying deep.
TVXPixelFormat KindFormat(TIOPXMKind kind, TVXPixelFormat pf) {
  const bool wide = pf == vx16g || pf == vx48RGB;
  switch (kind) {
    case ioPXM_Bitmap: return vx1g;
    case ioPXM_Greymap: return wide ? vx16g : vx8g;
    case ioPXM_Pixmap: return wide ? vx48RGB : vx24RGB;
    case ioPXM_ByContent: break;
  }
  return pf;
}

// A name ending in .pbm, .pgm or .ppm asks for that kind (as netpbm's own tools read the
// names); .pxm, .pnm and other names write each image as its pixels are.
void ChooseKind(const std::string& fileName, TIOParams& p) {
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  p.PXM_Kind = ext == ".pbm" ? ioPXM_Bitmap : ext == ".pgm" ? ioPXM_Greymap : ext == ".ppm" ? ioPXM_Pixmap : ioPXM_ByContent;
}

void WritePXM(TStream& s, TVXBitmap& src, TIOParams& params, TProgressRec& p) {
  std::unique_ptr<TVXBitmap> holder;
  TVXBitmap* source = &VXWritableSource(kPXMFormat, src, holder);
  const TVXPixelFormat pf = KindFormat(params.PXM_Kind, source->PixelFormat());
  if (pf != source->PixelFormat()) {
    // The kind's pixels in a bitmap of their own, converted as SetPixelFormat converts.
    auto converted = std::make_unique<TVXBitmap>();
    if (!converted->Allocate(source->Width(), source->Height(), pf)) {
      CodecFail(p, converted->StorageFailure());
      return;
    }
    converted->ConvertRowsFrom(*source);
    holder = std::move(converted);
    source = holder.get();
  }
  TVXBitmap& b = *source;
  const int w = b.Width(), h = b.Height();
  if (w <= 0 || h <= 0) { CodecFail(p); return; }
  TPXMEncoder enc(s, w, h, pf, params);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = b.Scanline(y);
    enc.Rows(&row, 1);
    if (!CodecRowProgress(p, y, h)) return;
  }
  enc.Finish();
  params.BitsPerSample = pf == vx1g ? 1 : (pf == vx16g || pf == vx48RGB) ? 16 : 8;
  params.SamplesPerPixel = (pf == vx24RGB || pf == vx48RGB) ? 3 : 1;
  CodecProgress(p, 100);
}

// Rows of pf written as the kind params ask for: rows of another pixel format are converted a
// band at a time (through two bitmaps of the band's size), as the whole-image writer converts.
class TPXMRowWriter : public TVXRowWriter {
public:
  TPXMRowWriter(TStream& s, int w, int h, TVXPixelFormat pf, const TIOParams& params)
      : fEnc(s, w, h, KindFormat(params.PXM_Kind, pf), params), fFormat(pf),
        fTarget(KindFormat(params.PXM_Kind, pf)), fWidth(w) {}
  bool WriteRows(const std::uint8_t* const* rows, int count) override {
    if (fTarget == fFormat) {
      fEnc.Rows(rows, count);
      return true;
    }
    if (fFrom.Height() != count &&
        (!fFrom.Allocate(fWidth, count, fFormat) || !fTo.Allocate(fWidth, count, fTarget)))
      return false;
    const std::size_t bytes = VXRowBytes(fWidth, fFormat);
    for (int i = 0; i < count; ++i) std::memcpy(fFrom.Scanline(i), rows[i], bytes);
    fTo.ConvertRowsFrom(fFrom);
    fConverted.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) fConverted[std::size_t(i)] = fTo.Scanline(i);
    fEnc.Rows(fConverted.data(), count);
    return true;
  }
  bool Finish() override {
    fEnc.Finish();
    return true;
  }

private:
  TPXMEncoder fEnc;
  TVXPixelFormat fFormat, fTarget;
  int fWidth;
  TVXBitmap fFrom, fTo;
  std::vector<const std::uint8_t*> fConverted;
};

// PNM keeps no profile: an image with one goes through the whole-image path (into sRGB).
std::unique_ptr<TVXRowWriter> OpenPXMRowWriter(TStream& s, int w, int h, TVXPixelFormat pf,
                                               const TVXColorProfile& profile, TIOParams& params) {
  if (!profile.IsEmpty()) return nullptr;
  if (w <= 0 || h <= 0 || !kPXMFormat.Writes.Contains(pf)) return nullptr;
  return std::make_unique<TPXMRowWriter>(s, w, h, pf, params);
}

bool IsPortablePixmap(TVXProbe& p) {
  if (p.HeadSize() < 3 || p.At(0) != 'P' || p.At(1) < '1' || p.At(1) > '6') return false;
  const int c = p.At(2);
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

constexpr TVXProbeRule kProbes[] = {{850, IsPortablePixmap}};
constexpr std::string_view kForms[] = {"plain", "raw"};
constexpr TVXSaveOption kOptions[] = {
    VXSaveOption<&TIOParams::PXM_Raw>(VXEnumParam("pnm-form", kForms, 1), "portable pixmap data as text or binary"),
};

}  // namespace

extern const TVXFormat kPXMFormat = {
    .FileType = ioPXM, .Name = "PNM", .FullName = "Portable Pixmap", .Extensions = "PXM;PBM;PGM;PPM",
    .CanRead = true, .CanWrite = true,
    .Read = ReadPXM, .Write = WritePXM, .ReadHeader = ReadPXMHeaderOnly, .PrepareSave = ChooseKind,
    .OpenRowReader = OpenPXMRowReader, .OpenRowWriter = OpenPXMRowWriter,
    .Probes = kProbes,
    .Writes = {vx1g, vx8g, vx16g, vx24RGB, vx48RGB}, .SaveOptions = kOptions,
    .Picture = {"TVXPXMImage", "Portable Pixmap, Greymap, Bitmap", "PXM;PPM;PGM;PBM", &TVXImageOf<ioPXM>::ClassRec}};
