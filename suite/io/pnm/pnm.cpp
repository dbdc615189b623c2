// Portable bitmap, greymap and pixmap (PBM P1/P4, PGM P2/P5, PPM P3/P6), plain and raw.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "suite/io/codec.h"
#include "suite/io/codec_util.h"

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

void ReadPXM(TStream& s, TVXBitmap& bmp, TIOParams& params, TProgressRec& p) {
  TVXReader r(s);
  if (r.U8() != 'P') { CodecFail(p); return; }
  const int kind = r.U8() - '0';
  if (kind < 1 || kind > 6 || r.Eof()) { CodecFail(p); return; }
  std::vector<std::string> comments;
  Tokens t(r, &comments);
  std::int64_t w = 0, h = 0, maxval = 1;
  if (!t.Number(w, VX_MAX_IMAGE_DIMENSION) || !t.Number(h, VX_MAX_IMAGE_DIMENSION)) { CodecFail(p); return; }
  const bool bits = kind == 1 || kind == 4;
  if (!bits && (!t.Number(maxval, 65535) || maxval < 1)) { CodecFail(p); return; }
  const bool raw = kind >= 4;
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  const bool wide = maxval > 255;
  if (raw) {
    // exactly one white-space byte separates the header from the data
    if (!IsSpace(r.U8())) { CodecFail(p); return; }
  }
  const TVXPixelFormat pf = bits ? vx1g : channels == 3 ? (wide ? vx48RGB : vx24RGB) : (wide ? vx16g : vx8g);
  if (!VXImageSizeAllowed(w, h, PixelFormatBits(pf))) { CodecFail(p); return; }
  // the data must be there before the bitmap is allocated
  const std::int64_t samples = w * h * channels;
  const std::int64_t need = raw ? (bits ? (w + 7) / 8 * h : samples * (wide ? 2 : 1)) : samples;
  if (r.Remaining() < need) { CodecFail(p); return; }
  if (!DecoderAllocate(bmp, int(w), int(h), pf)) { CodecFail(p); return; }

  const std::size_t rowSamples = std::size_t(w) * std::size_t(channels);
  std::vector<std::uint8_t> raw8;
  if (raw) raw8.resize(bits ? std::size_t((w + 7) / 8) : rowSamples * (wide ? 2 : 1));
  for (int y = 0; y < int(h); ++y) {
    std::uint8_t* dst = bmp.Scanline(y);
    if (raw) {
      if (!r.Read(raw8.data(), raw8.size())) { CodecFail(p); return; }
      if (bits) {
        for (std::size_t i = 0; i < raw8.size(); ++i) dst[i] = std::uint8_t(~raw8[i]);  // PBM 1 is black
      } else if (!wide) {
        for (std::size_t i = 0; i < rowSamples; ++i) {
          const int v = Scale8(raw8[i], maxval);
          if (channels == 3) dst[(i / 3) * 3 + (2 - i % 3)] = std::uint8_t(v);
          else dst[i] = std::uint8_t(v);
        }
      } else {
        auto* d16 = reinterpret_cast<std::uint16_t*>(dst);
        for (std::size_t i = 0; i < rowSamples; ++i)
          d16[i] = std::uint16_t(Scale16((raw8[2 * i] << 8) | raw8[2 * i + 1], maxval));  // TRGB48 is r, g, b
      }
    } else {
      if (bits) {
        std::memset(dst, 0, std::size_t((w + 7) / 8));
        for (std::int64_t x = 0; x < w; ++x) {
          int v;
          if (!t.Bit(v)) { CodecFail(p); return; }
          if (!v) dst[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
        }
      } else {
        for (std::size_t i = 0; i < rowSamples; ++i) {
          std::int64_t v;
          if (!t.Number(v, 1 << 30)) { CodecFail(p); return; }
          if (wide) {
            reinterpret_cast<std::uint16_t*>(dst)[i] = std::uint16_t(Scale16(v, maxval));
          } else {
            const int s8 = Scale8(v, maxval);
            if (channels == 3) dst[(i / 3) * 3 + (2 - i % 3)] = std::uint8_t(s8);
            else dst[i] = std::uint8_t(s8);
          }
        }
      }
    }
    if (!CodecRowProgress(p, y, h)) return;
  }
  params.Width = int(w);
  params.Height = int(h);
  params.BitsPerSample = bits ? 1 : wide ? 16 : 8;
  params.SamplesPerPixel = channels;
  params.ImageCount = 1;
  params.DpiX = params.DpiY = 96;
  params.PXM_Raw = raw;
  params.PXM_Comments = comments;
  CodecProgress(p, 100);
}

void WritePXM(TStream& s, TVXBitmap& src, TIOParams& params, TProgressRec& p) {
  std::unique_ptr<TVXBitmap> holder;
  TVXBitmap& b = EncoderSource(src, {vx1g, vx8g, vx16g, vx24RGB, vx48RGB}, vx24RGB, holder);
  const int w = b.Width(), h = b.Height();
  if (w <= 0 || h <= 0) { CodecFail(p); return; }
  const TVXPixelFormat pf = b.PixelFormat();
  const bool raw = params.PXM_Raw;
  const bool bits = pf == vx1g;
  const int channels = (pf == vx24RGB || pf == vx48RGB) ? 3 : 1;
  const bool wide = pf == vx16g || pf == vx48RGB;
  const int kind = (bits ? 1 : channels == 1 ? 2 : 3) + (raw ? 3 : 0);
  TVXWriter out(s);
  out.Text("P" + std::to_string(kind) + "\n");
  for (const auto& c : params.PXM_Comments) {
    std::string line = c;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    out.Text("# " + line + "\n");
  }
  out.Text(std::to_string(w) + " " + std::to_string(h) + "\n");
  if (!bits) out.Text(wide ? "65535\n" : "255\n");
  std::vector<std::uint8_t> buf;
  std::string line;
  auto emit = [&](const std::string& tok) {
    if (line.size() + tok.size() + 1 > 70) {
      out.Text(line + "\n");
      line.clear();
    }
    if (!line.empty() && !bits) line += ' ';
    line += tok;
  };
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = b.Scanline(y);
    const std::size_t n = std::size_t(w) * std::size_t(channels);
    if (raw) {
      buf.clear();
      if (bits) {
        for (int i = 0; i < (w + 7) / 8; ++i) buf.push_back(std::uint8_t(~r[i]));
        if (w & 7) buf.back() &= std::uint8_t(0xFF << (8 - (w & 7)));
      } else if (!wide) {
        for (std::size_t i = 0; i < n; ++i) buf.push_back(channels == 3 ? r[(i / 3) * 3 + (2 - i % 3)] : r[i]);
      } else {
        const auto* r16 = reinterpret_cast<const std::uint16_t*>(r);
        for (std::size_t i = 0; i < n; ++i) {
          buf.push_back(std::uint8_t(r16[i] >> 8));
          buf.push_back(std::uint8_t(r16[i]));
        }
      }
      out.Write(buf.data(), buf.size());
    } else {
      for (std::size_t i = 0; i < (bits ? std::size_t(w) : n); ++i) {
        int v;
        if (bits) v = (r[i >> 3] & (0x80 >> (i & 7))) ? 0 : 1;
        else if (wide) v = reinterpret_cast<const std::uint16_t*>(r)[i];
        else v = channels == 3 ? r[(i / 3) * 3 + (2 - i % 3)] : r[i];
        emit(std::to_string(v));
      }
      out.Text(line + "\n");
      line.clear();
    }
    if (!CodecRowProgress(p, y, h)) return;
  }
  out.Flush();
  params.BitsPerSample = bits ? 1 : wide ? 16 : 8;
  params.SamplesPerPixel = channels;
  CodecProgress(p, 100);
}

}  // namespace

static const TVXCodecRegistrar kRegisterPXM{{ioPXM, "PNM", ReadPXM, WritePXM}};
