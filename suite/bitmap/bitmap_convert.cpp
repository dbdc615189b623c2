// Pixel format conversions. Conversions into vx24RGB follow fixed rules (every filter works
// in that format); the other pairs go through 16-bit RGB, or 16-bit grey when both sides are
// grey, so that no precision is lost needlessly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"

namespace {

struct Px16 {
  std::uint16_t r, g, b;
};

bool IsGrey(TVXPixelFormat f) { return f == vx1g || f == vx8g || f == vx16g || f == vx32f; }

// Limits the value before the cast, because casting an out-of-range double to a byte is undefined.
// The fraction is cut, not rounded.
std::uint8_t Clamp8(double v) { return std::uint8_t(std::clamp(v, 0.0, 255.0)); }

// CIE L*a*b* (D65) to sRGB, 8 bits per channel.
TRGB LabToRGB(const TCIELab& p) {
  const double L = p.l * 100.0 / 255.0, a = p.a, b = p.b;
  const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  const double X = 0.95047 * finv(fx), Y = 1.0 * finv(fy), Z = 1.08883 * finv(fz);
  double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
  double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
  double bb = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
  auto comp = [](double c) {
    // Colours outside the sRGB range are cut to it, which also keeps pow away from negative
    // values.
    c = std::clamp(c, 0.0, 1.0);
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return std::uint8_t(std::nearbyint(c * 255.0));
  };
  return TRGB{comp(bb), comp(g), comp(r)};
}

// The reverse of LabToRGB, with the same white point. Lightness is stretched to 0..255, while a
// and b are rounded and limited to what a signed byte holds.
TCIELab RGBToLab(double r, double g, double b) {  // channels 0..1
  auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  r = lin(r); g = lin(g); b = lin(b);
  const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double Y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / 1.0;
  const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  const double fx = f(X), fy = f(Y), fz = f(Z);
  const double L = 116.0 * fy - 16.0, A = 500.0 * (fx - fy), B = 200.0 * (fy - fz);
  return TCIELab{std::uint8_t(std::clamp(std::nearbyint(L * 255.0 / 100.0), 0.0, 255.0)),
                 std::int8_t(std::clamp(std::nearbyint(A), -128.0, 127.0)),
                 std::int8_t(std::clamp(std::nearbyint(B), -128.0, 127.0))};
}

// The display window of grey formats: levels <= black give 0, above white give 255.
std::uint8_t Window8(double v, double black, double white) {
  if (v <= black) return 0;
  if (v > white) return 255;
  return std::uint8_t(std::floor((v - black) / (white - black) * 255.0 + 0.5));
}

// Converts single pixels between two fixed formats. It holds references to the source palette and
// pointers to the colour index, so it must not outlive them, and the source palette must not
// change while it is in use.
struct Converter {
  TVXPixelFormat from, to;
  const std::vector<TRGB>& srcPal;
  double black, white;
  int cr, cg, cb;  // grey weights
  std::vector<TRGB>* dstPal;  // palette being built for vx8p targets
  const std::map<std::uint32_t, std::uint8_t>* palIndex;

  // One source pixel into vx24RGB by the fixed rules.
  TRGB To24(const std::uint8_t* row, int x) const {
    switch (from) {
      case vx1g: { const bool w = row[x >> 3] & (0x80 >> (x & 7)); const std::uint8_t v = w ? 255 : 0; return {v, v, v}; }
      // Without a palette the index itself is used as a grey level. A palette that is present has
      // to cover each index found in the rows.
      case vx8p: return srcPal.empty() ? TRGB{row[x], row[x], row[x]} : srcPal[row[x]];
      // Equal black and white values mean that no display window is set, and the level passes
      // unchanged.
      case vx8g: { std::uint8_t v = white == black ? row[x] : Window8(row[x], black, white); return {v, v, v}; }
      case vx16g: {
        // Samples wider than a byte are read with memcpy, since a row pointer need not be aligned
        // for them.
        std::uint16_t w; std::memcpy(&w, row + 2 * x, 2);
        std::uint8_t v = white == black ? std::uint8_t(w >> 8) : Window8(w, black, white);
        return {v, v, v};
      }
      case vx24RGB: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      // Levels are cut, not rounded, so 0.5 becomes 127.
      case vx32f: { float f; std::memcpy(&f, row + 4 * x, 4); std::uint8_t v = Clamp8(std::trunc(double(f) * 255.0)); return {v, v, v}; }
      case vxCMYK: {
        const std::uint8_t* p = row + 4 * x;
        const int k = p[3];
        // The bytes count light, not ink: 255 leaves the colour untouched. With k = 200 and a byte
        // of 128 the result is 200 * 128 / 255 = 100.
        return {std::uint8_t(k * p[2] / 255), std::uint8_t(k * p[1] / 255), std::uint8_t(k * p[0] / 255)};
      }
      case vx48RGB: {
        TRGB48 w; std::memcpy(&w, row + 6 * x, 6);
        return {std::uint8_t(w.b >> 8), std::uint8_t(w.g >> 8), std::uint8_t(w.r >> 8)};
      }
      case vxCIELab: { TCIELab l; std::memcpy(&l, row + 3 * x, 3); return LabToRGB(l); }
      case vx32RGB: return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
      case vxNull: break;
    }
    return {0, 0, 0};
  }

  // Grey level 0..65535 of a grey source pixel.
  std::uint16_t Grey16(const std::uint8_t* row, int x) const {
    switch (from) {
      case vx1g: return (row[x >> 3] & (0x80 >> (x & 7))) ? 65535 : 0;
      case vx8g: return std::uint16_t(row[x] * 257);
      case vx16g: { std::uint16_t w; std::memcpy(&w, row + 2 * x, 2); return w; }
      case vx32f: { float f; std::memcpy(&f, row + 4 * x, 4); return std::uint16_t(std::nearbyint(std::clamp(double(f), 0.0, 1.0) * 65535.0)); }
      default: return 0;
    }
  }

  // Sources with 16-bit or grey samples keep their precision. The others go through 8-bit RGB and
  // are spread by 257, so 255 becomes 65535.
  Px16 To48(const std::uint8_t* row, int x) const {
    if (from == vx48RGB) { TRGB48 w; std::memcpy(&w, row + 6 * x, 6); return {w.r, w.g, w.b}; }
    if (IsGrey(from)) { const std::uint16_t v = Grey16(row, x); return {v, v, v}; }
    const TRGB c = To24(row, x);
    return {std::uint16_t(c.r * 257), std::uint16_t(c.g * 257), std::uint16_t(c.b * 257)};
  }

  // Writes one target pixel from one source pixel. The target format decides the path: To24, To48
  // or GreyOf.
  void Put(std::uint8_t* row, int x, const std::uint8_t* srow, int sx) const {
    switch (to) {
      case vx24RGB: { const TRGB c = To24(srow, sx); std::memcpy(row + 3 * x, &c, 3); return; }
      case vx32RGB: { const TRGB c = To24(srow, sx); std::memcpy(row + 4 * x, &c, 3); row[4 * x + 3] = 255; return; }
      case vx48RGB: { const Px16 p = To48(srow, sx); const TRGB48 w{p.r, p.g, p.b}; std::memcpy(row + 6 * x, &w, 6); return; }
      case vx1g: {
        const std::uint16_t g = GreyOf(srow, sx);
        const std::uint8_t m = std::uint8_t(0x80 >> (x & 7));
        // The threshold is half the range: a vx8g level of 128 gives 32896 and sets the bit, 127
        // gives 32639 and clears it. The other bits of the byte are preserved.
        if (g >= 32768) row[x >> 3] |= m; else row[x >> 3] &= std::uint8_t(~m);
        return;
      }
      // The high byte exactly reverses the multiplication by 257: 200 becomes 51400 and returns as
      // 200.
      case vx8g: row[x] = std::uint8_t(GreyOf(srow, sx) >> 8); return;
      case vx16g: { const std::uint16_t g = GreyOf(srow, sx); std::memcpy(row + 2 * x, &g, 2); return; }
      case vx32f: { const float f = float(GreyOf(srow, sx) / 65535.0); std::memcpy(row + 4 * x, &f, 4); return; }
      case vxCMYK: {
        const TRGB c = To24(srow, sx);
        // The largest channel becomes the fourth byte and the others are stored relative to it,
        // rounded. RGB 200, 100, 50 gives 255, 128, 64, 200, which To24 turns back into 200, 100,
        // 50.
        const int k = std::max({c.r, c.g, c.b});
        std::uint8_t* p = row + 4 * x;
        // Black is handled separately because the division below would be by zero.
        if (k == 0) { p[0] = p[1] = p[2] = p[3] = 0; return; }
        p[0] = std::uint8_t((c.r * 255 + k / 2) / k);
        p[1] = std::uint8_t((c.g * 255 + k / 2) / k);
        p[2] = std::uint8_t((c.b * 255 + k / 2) / k);
        p[3] = std::uint8_t(k);
        return;
      }
      case vxCIELab: {
        const TRGB c = To24(srow, sx);
        const TCIELab l = RGBToLab(c.r / 255.0, c.g / 255.0, c.b / 255.0);
        std::memcpy(row + 3 * x, &l, 3);
        return;
      }
      case vx8p: {
        const TRGB c = To24(srow, sx);
        const std::uint32_t key = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
        if (palIndex) {
          // at() throws for an unknown colour. This cannot occur as long as the same pixels were
          // scanned by ConvertRowsFrom through the same To24.
          row[x] = palIndex->at(key);
        } else {  // 3-3-2 levels
          // Keeps the top three bits of red and green and the top two of blue. RGB 200, 100, 50
          // gives 0xC0 | 0x0C | 0 = 0xCC.
          row[x] = std::uint8_t((c.r & 0xE0) | ((c.g & 0xE0) >> 3) | (c.b >> 6));
        }
        return;
      }
      case vxNull: return;
    }
  }

  // Grey 0..65535: the level itself for grey sources, the weighted sum for colour ones.
  std::uint16_t GreyOf(const std::uint8_t* row, int x) const {
    if (IsGrey(from)) return Grey16(row, x);
    if (from == vx48RGB) {
      const Px16 p = To48(row, x);
      return std::uint16_t((std::uint32_t(p.r) * cr + std::uint32_t(p.g) * cg + std::uint32_t(p.b) * cb) / 100);
    }
    const TRGB c = To24(row, x);
    return std::uint16_t(((c.r * cr + c.g * cg + c.b * cb) / 100) * 257);
  }
};

}  // namespace

// Fills this bitmap from src over the area they share, converting if the formats differ. Size,
// format and storage of this bitmap must be set up first, as ConvertTo and ChangeSize do.
void TVXBitmap::ConvertRowsFrom(TVXBitmap& src) {
  const int w = std::min(fWidth, src.Width());
  const int h = std::min(fHeight, src.Height());
  const TVXPixelFormat from = src.PixelFormat(), to = fPixelFormat;
  const TVXDataAccessSet sa = src.Access(), da = Access();
  src.SetAccess({vxdRead});
  SetAccess({vxdWrite});
  if (from == to) {
    const std::int64_t n = std::min(fRowLen, src.RowLen());
    for (int y = 0; y < h; ++y) std::memcpy(Scanline(y), src.Scanline(y), std::size_t(n));
    src.SetAccess(sa);
    SetAccess(da);
    return;
  }
  auto& gs = VXGlobalSettings();
  // The grey window is read from src, not from this bitmap, which is why ConvertTo copies it to
  // its temporary.
  Converter cv{from, to, src.fRGBPalette, src.fBlackValue, src.fWhiteValue,
               gs.RedToGrayCoef, gs.GreenToGrayCoef, gs.BlueToGrayCoef, &fRGBPalette, nullptr};
  std::map<std::uint32_t, std::uint8_t> index;
  if (to == vx8p) {
    // an exact palette when the image has at most 256 colours, else 3-3-2 levels
    bool fits = true;
    for (int y = 0; y < h && fits; ++y) {
      const std::uint8_t* s = src.Scanline(y);
      for (int x = 0; x < w; ++x) {
        const TRGB c = cv.To24(s, x);
        const std::uint32_t key = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
        if (index.count(key)) continue;
        // Meeting a 257th distinct colour ends the scan and selects the fixed levels.
        if (index.size() == 256) { fits = false; break; }
        // The number is taken before the colour is inserted, so the first colour gets index 0 and
        // the last possible one 255.
        const auto i = std::uint8_t(index.size());
        index[key] = i;
      }
    }
    fRGBPalette.assign(256, TRGB{0, 0, 0});
    if (fits) {
      // The low byte of the key is blue, which is also the first member of TRGB.
      for (auto& [key, i] : index) fRGBPalette[i] = TRGB{std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16)};
      cv.palIndex = &index;
    } else {
      for (int i = 0; i < 256; ++i) {
        // Unpacks the index in the way Put packs it, then stretches the top level to 255. Index
        // 0xCC gives red 192 * 255 / 224 = 218, green 96 * 255 / 224 = 109 and blue 0.
        const int r = i & 0xE0, g = (i << 3) & 0xE0, b = (i << 6) & 0xC0;
        fRGBPalette[std::size_t(i)] = TRGB{std::uint8_t(b * 255 / 192), std::uint8_t(g * 255 / 224), std::uint8_t(r * 255 / 224)};
      }
    }
    fPaletteUsed = 256;
  }
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = src.Scanline(y);  // src is another bitmap: s stays valid below
    std::uint8_t* d = Scanline(y);
    for (int x = 0; x < w; ++x) cv.Put(d, x, s, x);
  }
  src.SetAccess(sa);
  SetAccess(da);
}

// Replaces the pixels by their converted form without notifying anyone; SetPixelFormat does that.
// The old storage waits in tmp until the conversion is done.
void TVXBitmap::ConvertTo(TVXPixelFormat pf) {
  // leaving vx32RGB with alpha in the fourth byte: move it to the alpha plane first
  if (fPixelFormat == vx32RGB && fAlphaLocation == iaRGBA && !fIsAlpha) {
    TVXBitmap* a = AlphaChannel();
    for (int y = 0; y < fHeight; ++y) {
      std::vector<std::uint8_t> row(Scanline(y), Scanline(y) + fRowLen);
      std::uint8_t* ar = a->Scanline(y);
      for (int x = 0; x < fWidth; ++x) ar[x] = row[std::size_t(4 * x + 3)];
    }
    a->SetFull(false);
    fAlphaLocation = iaAlphaChannel;
  }
  TVXBitmap tmp;
  tmp.SwapStorage(*this);
  // The converter takes the grey window from its source bitmap, so tmp needs these values.
  tmp.fBlackValue = fBlackValue;
  tmp.fWhiteValue = fWhiteValue;
  fWidth = tmp.fWidth;
  fHeight = tmp.fHeight;
  fPixelFormat = pf;
  fBitAlignment = tmp.fBitAlignment;
  fOrigin = tmp.fOrigin;
  fLocation = tmp.fLocation;
  if (!AllocateBits()) {
    // The image stays as it was, and the change fails rather than seem to have happened.
    const std::string why = fStorageFailure;
    ReleaseStorage();
    SwapStorage(tmp);
    throw EOutOfMemory("Cannot convert the image to another pixel format: " + why);
  }
  const TVXColorTransform* cmyk = nullptr;
  // ToSRGB may return null; the conversion then uses the plain formula in the else branch.
  if (tmp.fPixelFormat == vxCMYK && pf == vx24RGB && fColorProfile.Model() == TVXColorModel::CMYK)
    cmyk = fColorProfile.ToSRGB(TVXSampleLayout::CMYK8, TVXSampleLayout::BGR8);
  if (cmyk) {
    // CMYK with its profile: the colour-managed transform in place of the formula; the
    // result is sRGB.
    TRowCursor in(tmp, TRowUse::Read, 0, fHeight - 1);
    TRowCursor out(*this, TRowUse::Write, 0, fHeight - 1);
    int b = 0, e = 0, ob = 0, oe = 0;
    // Both cursors advance by the smaller block size, so that input and output cover the same rows
    // at any time. For this reason out.Next has to follow each successful in.Next.
    const int block = std::min(in.BlockRows(), out.BlockRows());
    while (in.Next(b, e, block)) {
      out.Next(ob, oe, block);
      // Rows do not depend on each other, so the rows of a block can be converted in parallel.
      tbb::parallel_for(tbb::blocked_range<int>(b, e, 8), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) cmyk->Apply(in.Row(y), out.Row(y), std::size_t(fWidth));
      });
    }
    out.Finish();
    fColorProfile = {};
  } else {
    ConvertRowsFrom(tmp);
  }
  // The display window is now part of the pixel values. It is reset so that it is not applied a
  // second time if the image becomes grey again.
  if ((tmp.fPixelFormat == vx8g || tmp.fPixelFormat == vx16g) && pf == vx24RGB) {
    fBlackValue = 0;
    fWhiteValue = 0;
  }
}

void TVXBitmap::SetPixelFormat(TVXPixelFormat pf) {
  if (pf == PixelFormat()) return;
  // Without pixels there is nothing to convert: the format is recorded, and storage is allocated
  // if a size is already known. Changing to vxNull discards the pixels and keeps the alpha plane.
  if (IsEmpty() || pf == vxNull) {
    if (pf == vxNull) FreeImage(false);
    fPixelFormat = pf;
    DeriveLayout();
    if (fWidth > 0 && fHeight > 0 && pf != vxNull) AllocateBits();
    Changed();
    return;
  }
  // refused before the pixels move, so a failed change keeps the image
  if (fLocation == vxTBitmap) CheckPlatformFormat(pf);
  if (!fColorProfile.IsEmpty() && ColorModelOf(pf) != ColorModelOf(fPixelFormat)) {
    // The new samples could not keep the profile's meaning (CMYK or grey to RGB, RGB to
    // grey): the colours go through the profile to sRGB first.
    if (fPixelFormat == vxCMYK && fColorProfile.Model() == TVXColorModel::CMYK) {
      ConvertTo(vx24RGB);  // through the profile
      // Clears the profile also when the formula was used in place of the transform, because the
      // pixels are no longer CMYK.
      fColorProfile = {};
      if (pf != vx24RGB) ConvertTo(pf);
      Changed();
      return;
    }
    ConvertToSRGB(*this);
  }
  ConvertTo(pf);
  Changed();
}

// Tells whether the format is allowed and, if asked, converts to a permitted one. An empty set
// allows any format. Conversion may throw if storage cannot be obtained.
bool TVXBitmap::CheckFormat(TVXPixelFormats allowed, bool autoConvert) {
  const TVXPixelFormat cur = PixelFormat();
  if (allowed.Empty() || allowed.Contains(cur)) return true;
  if (!autoConvert) return false;
  // Replacements for each format in order of preference. A vx16g image with vx8g and vx24RGB
  // allowed becomes vx8g, because that comes first in its list.
  static const std::map<TVXPixelFormat, std::vector<TVXPixelFormat>> prefs = {
      {vx1g, {vx8g, vx16g, vx32f, vx24RGB}},
      {vx8p, {vx24RGB, vxCMYK, vx48RGB, vxCIELab}},
      {vx8g, {vx16g, vx32f, vx24RGB, vxCMYK, vx48RGB}},
      {vx16g, {vx32f, vx8g, vx48RGB, vx24RGB, vxCMYK}},
      {vx24RGB, {vxCMYK, vxCIELab, vx48RGB, vx8p, vx16g, vx8g}},
      {vx32f, {vx16g, vx8g, vx24RGB, vx48RGB, vxCIELab}},
      {vxCMYK, {vx24RGB, vx48RGB, vxCIELab, vx8g}},
      {vx48RGB, {vx24RGB, vxCMYK, vxCIELab, vx16g}},
      {vxCIELab, {vx24RGB, vxCMYK, vx48RGB, vx8g}},
      {vx32RGB, {vx24RGB, vxCMYK, vx48RGB, vx8g}},
  };
  TVXPixelFormat target = vxNull;
  if (auto it = prefs.find(cur); it != prefs.end()) {
    for (TVXPixelFormat f : it->second)
      if (allowed.Contains(f)) { target = f; break; }
  }
  if (target == vxNull) {
    // If no preferred format is allowed, the permitted one with the highest enum value is used.
    // The loop depends on vxNull lying below the real formats and vx32RGB being the last.
    for (int f = vx32RGB; f > vxNull; --f)
      if (allowed.Contains(TVXPixelFormat(f))) { target = TVXPixelFormat(f); break; }
  }
  if (target == vxNull) return false;
  SetPixelFormat(target);
  return PixelFormat() == target;
}
