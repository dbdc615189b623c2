// Colour profiles and their transforms to sRGB, through Little CMS.
#include "suite/bitmap/colorprofile.h"

#include <lcms2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "suite/bitmap/rowcursor.h"
#include "suite/bitmap/vxxBitmaps.h"

// Matrix/curve profiles in 8 bits, in fixed point with 14 fraction bits (the scheme of Little
// CMS's own 8-bit matrix/curve path, so that both agree to the level): each input level
// decoded to linear light once, a 3 x 3 matrix from the profile's colorants to sRGB's (both
// relative to the D50 of the connection space), and sRGB's curve as a table over the 16385
// steps of linear light.
struct TVXColorTransform::Tables {
  static constexpr int kOne = 1 << 14;
  std::int32_t in[3][256];  // red, green, blue levels to linear light
  std::int32_t m[3][3];     // linear source RGB to linear sRGB
  // The matrix folded into the levels: what a level of the source's red, green and blue adds
  // to sRGB's linear red, green and blue (the rounding half in the blue table's).
  struct alignas(16) Term {
    std::int32_t v[4];
  };
  Term terms[3][256];
  bool grey = false;
  std::uint8_t gray[256];  // grey levels straight to sRGB levels
  std::uint8_t out[kOne + 1];

  std::uint8_t Encode(std::int32_t v) const { return out[std::clamp(v, 0, kOne)]; }
};

namespace {

// Little CMS shares state between the handles of one profile while it builds a transform,
// and transforms are built rarely: one lock serialises every build.
std::mutex& BuildLock() {
  static std::mutex m;
  return m;
}

// ICC profiles found usable before in this process, and whether they are sRGB: the photographs
// of one camera or one batch carry the same profile, and the probe transform that proves a
// profile usable costs milliseconds each time. Only usable ones are kept (a failed probe may
// have been short of memory). Used with BuildLock held.
std::map<std::vector<std::uint8_t>, bool>& UsableProfiles() {
  static std::map<std::vector<std::uint8_t>, bool> seen;
  return seen;
}

// Profiles larger than this are not real ones (the largest printer profiles have a few MiB).
constexpr std::size_t kMaxProfileBytes = std::size_t(64) << 20;

// The ICC bytes of a profile we made. Little CMS stamps the header with the time of the call;
// a fixed date in its place keeps the files we write the same from run to run, as the same
// input and options must give the same output.
std::vector<std::uint8_t> SerializeMadeProfile(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  std::vector<std::uint8_t> b;
  if (!cmsSaveProfileToMem(h, nullptr, &n) || n < 128) return b;
  b.resize(n);
  if (!cmsSaveProfileToMem(h, b.data(), &n)) return {};
  // dateTimeNumber at byte 24: year, month, day, hours, minutes, seconds, big-endian words.
  const std::uint16_t date[6] = {2000, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    b[std::size_t(24 + 2 * i)] = std::uint8_t(date[i] >> 8);
    b[std::size_t(25 + 2 * i)] = std::uint8_t(date[i]);
  }
  // A profile ID (an MD5 over the header) would no longer match; all zeros means none.
  std::fill(b.begin() + 84, b.begin() + 100, std::uint8_t(0));
  return b;
}

cmsHPROFILE SRGBHandle() {
  static const cmsHPROFILE h = cmsCreate_sRGBProfile();
  return h;
}

cmsToneCurve* SRGBCurve() {
  const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// Grey with the sRGB curve and D50 white: where grey images without a profile live.
cmsHPROFILE SRGBGrayHandle() {
  static const cmsHPROFILE h = [] {
    cmsToneCurve* c = SRGBCurve();
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), c);
    cmsFreeToneCurve(c);
    return p;
  }();
  return h;
}

cmsUInt32Number LcmsFormat(TVXSampleLayout l) {
  switch (l) {
    case TVXSampleLayout::BGR8: return TYPE_BGR_8;
    case TVXSampleLayout::BGRA8: return TYPE_BGRA_8;
    case TVXSampleLayout::RGB16: return TYPE_RGB_16;
    case TVXSampleLayout::Gray8: return TYPE_GRAY_8;
    case TVXSampleLayout::Gray16: return TYPE_GRAY_16;
    case TVXSampleLayout::GrayFloat: return TYPE_GRAY_FLT;
    case TVXSampleLayout::Gray8In4: return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);
    case TVXSampleLayout::CMYK8: return TYPE_CMYK_8_REV;
  }
  return 0;
}

TVXColorModel LayoutModel(TVXSampleLayout l) {
  switch (l) {
    case TVXSampleLayout::BGR8: case TVXSampleLayout::BGRA8: case TVXSampleLayout::RGB16: return TVXColorModel::RGB;
    case TVXSampleLayout::CMYK8: return TVXColorModel::CMYK;
    default: return TVXColorModel::Gray;
  }
}

// ---- descriptions

struct Chromaticities {
  double wx, wy, rx, ry, gx, gy, bx, by;
};

constexpr Chromaticities kBT709{0.3127, 0.3290, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060};

std::optional<Chromaticities> PrimariesOf(const TVXColorDescription& d) {
  switch (d.Primaries) {
    case 1: return kBT709;
    case 2:
      if (d.HasChromaticities) return Chromaticities{d.WhiteX, d.WhiteY, d.RedX, d.RedY, d.GreenX, d.GreenY, d.BlueX, d.BlueY};
      return kBT709;
    case 4: return Chromaticities{0.310, 0.316, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08};
    case 5: return Chromaticities{0.3127, 0.3290, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06};
    case 6: case 7: return Chromaticities{0.3127, 0.3290, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070};
    case 8: return Chromaticities{0.310, 0.316, 0.681, 0.319, 0.243, 0.692, 0.145, 0.049};
    case 9: return Chromaticities{0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
    case 10: return Chromaticities{1.0 / 3, 1.0 / 3, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    case 11: return Chromaticities{0.314, 0.351, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    case 12: return Chromaticities{0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    case 22: return Chromaticities{0.3127, 0.3290, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077};
    default: return std::nullopt;
  }
}

double PQToLinear(double e) {  // SMPTE ST 2084, reference white (203 cd/m2) at 1
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
               c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(std::max(e, 0.0), 1 / m2);
  const double l = std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
  return l * 10000.0 / 203.0;
}

double HLGToLinear(double e) {  // BT.2100 inverse OETF, reference white (signal 0.75) at 1
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  const double l = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
  return l / 0.26496256;
}

// The decoding curve of a description; null when its transfer is not known.
cmsToneCurve* CurveOf(const TVXColorDescription& d) {
  auto parametric = [](int type, std::initializer_list<double> v) {
    std::array<cmsFloat64Number, 10> p{};
    std::copy(v.begin(), v.end(), p.begin());
    return cmsBuildParametricToneCurve(nullptr, type, p.data());
  };
  auto tabulated = [](double (*f)(double)) {
    std::vector<cmsFloat32Number> t(4096);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = cmsFloat32Number(std::min(1.0, f(double(i) / 4095)));
    return cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(t.size()), t.data());
  };
  switch (d.Transfer) {
    case 1: case 6: case 14: case 15: return parametric(4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081});
    case 4: return parametric(1, {2.2});
    case 5: return parametric(1, {2.8});
    case 8: return parametric(1, {1.0});
    case 13: return SRGBCurve();
    case 16: return tabulated(PQToLinear);
    case 18: return tabulated(HLGToLinear);
    case 2:
      if (d.Gamma > 0) return parametric(1, {1.0 / d.Gamma});
      return SRGBCurve();
    default: return nullptr;
  }
}

cmsHPROFILE BuildRGB(const TVXColorDescription& d) {
  const auto c = PrimariesOf(d);
  cmsToneCurve* curve = CurveOf(d);
  if (!c || !curve) {
    if (curve) cmsFreeToneCurve(curve);
    return nullptr;
  }
  const cmsCIExyY white{c->wx, c->wy, 1.0};
  const cmsCIExyYTRIPLE prim{{c->rx, c->ry, 1.0}, {c->gx, c->gy, 1.0}, {c->bx, c->by, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &prim, curves);
  cmsFreeToneCurve(curve);
  return h;
}

cmsHPROFILE BuildGray(const TVXColorDescription& d) {
  cmsToneCurve* curve = CurveOf(d);
  if (!curve) return nullptr;
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return h;
}

bool Near(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

bool IsSRGBDescription(const TVXColorDescription& d) {
  const auto c = PrimariesOf(d);
  if (!c) return false;
  const bool prim = Near(c->wx, kBT709.wx, 0.001) && Near(c->wy, kBT709.wy, 0.001) && Near(c->rx, kBT709.rx, 0.001) &&
                    Near(c->ry, kBT709.ry, 0.001) && Near(c->gx, kBT709.gx, 0.001) && Near(c->gy, kBT709.gy, 0.001) &&
                    Near(c->bx, kBT709.bx, 0.001) && Near(c->by, kBT709.by, 0.001);
  // A PNG gamma of about 1/2.2 is how most encoders label sRGB; readers take it as sRGB.
  const bool curve = d.Transfer == 13 || (d.Transfer == 2 && (d.Gamma == 0 || Near(d.Gamma, 1 / 2.2, 0.005)));
  return prim && curve;
}

std::string PrimariesName(const TVXColorDescription& d) {
  switch (d.Primaries) {
    case 1: return "BT.709";
    case 4: return "BT.470M";
    case 5: return "BT.470BG";
    case 6: return "SMPTE 170M";
    case 7: return "SMPTE 240M";
    case 8: return "generic film";
    case 9: return "BT.2020";
    case 10: return "XYZ";
    case 11: return "DCI-P3";
    case 12: return "Display P3";
    case 22: return "EBU 3213";
    case 2: return d.HasChromaticities ? "chromaticities" : "";
    default: return "primaries " + std::to_string(d.Primaries);
  }
}

std::string TransferName(const TVXColorDescription& d) {
  switch (d.Transfer) {
    case 1: case 6: case 14: case 15: return "BT.709";
    case 4: return "gamma 2.2";
    case 5: return "gamma 2.8";
    case 8: return "linear";
    case 13: return "sRGB";
    case 16: return "PQ";
    case 18: return "HLG";
    case 2: {
      if (d.Gamma <= 0) return "";
      char buf[32];
      std::snprintf(buf, sizeof buf, "gamma %.5f", d.Gamma);
      return buf;
    }
    default: return "transfer " + std::to_string(d.Transfer);
  }
}

// ---- ICC profiles that are sRGB in all but name

bool XYZNear(const cmsCIEXYZ* a, const cmsCIEXYZ* b) {
  return a && b && Near(a->X, b->X, 0.003) && Near(a->Y, b->Y, 0.003) && Near(a->Z, b->Z, 0.003);
}

bool CurveIsSRGB(const cmsToneCurve* c) {
  if (!c) return false;
  for (int i = 0; i <= 32; ++i) {
    const double v = i / 32.0;
    const double ref = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    if (!Near(cmsEvalToneCurveFloat(c, cmsFloat32Number(v)), ref, 0.002)) return false;
  }
  return true;
}

bool ICCIsSRGB(cmsHPROFILE h) {
  // Tables would take precedence over the matrix and curves: not known to be sRGB then.
  if (cmsIsTag(h, cmsSigAToB0Tag) || cmsIsTag(h, cmsSigAToB1Tag) || cmsIsTag(h, cmsSigAToB2Tag)) return false;
  const cmsColorSpaceSignature space = cmsGetColorSpace(h);
  if (space == cmsSigGrayData)
    return CurveIsSRGB(static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigGrayTRCTag)));
  if (space != cmsSigRgbData) return false;
  const cmsHPROFILE s = SRGBHandle();
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int i = 0; i < 3; ++i) {
    if (!XYZNear(static_cast<const cmsCIEXYZ*>(cmsReadTag(h, colorants[i])),
                 static_cast<const cmsCIEXYZ*>(cmsReadTag(s, colorants[i]))))
      return false;
    if (!CurveIsSRGB(static_cast<const cmsToneCurve*>(cmsReadTag(h, curves[i])))) return false;
  }
  return true;
}

// The colour space signature as the header stores it (a plain number: a damaged profile may
// hold any value, so it is never taken for Little CMS's enumeration).
TVXColorModel ModelOfSpace(std::uint32_t s) {
  switch (s) {
    case std::uint32_t(cmsSigRgbData): return TVXColorModel::RGB;
    case std::uint32_t(cmsSigGrayData): return TVXColorModel::Gray;
    case std::uint32_t(cmsSigCmykData): return TVXColorModel::CMYK;
    default: return TVXColorModel::None;
  }
}

bool IsEightBitRGB(TVXSampleLayout l) { return l == TVXSampleLayout::BGR8 || l == TVXSampleLayout::BGRA8; }

// The tables of a matrix/curve profile, or null when the transform needs Little CMS (tables
// for the intent, other layouts, a profile without colorants and curves).
std::unique_ptr<TVXColorTransform::Tables> BuildTables(cmsHPROFILE h, TVXSampleLayout in, TVXSampleLayout out,
                                                        TVXRenderingIntent intent) {
  if (!IsEightBitRGB(out) || !cmsIsMatrixShaper(h) || cmsIsCLUT(h, cmsUInt32Number(intent), LCMS_USED_AS_INPUT))
    return nullptr;
  using T = TVXColorTransform::Tables;
  auto t = std::make_unique<T>();
  auto fixed = [](double v) { return std::int32_t(std::floor(v * T::kOne + 0.5)); };
  // A curve value outside 0..1 (or not a number) is no display curve: Little CMS serves it.
  bool usable = true;
  auto level = [&](const cmsToneCurve* c, int v) {
    const double y = cmsEvalToneCurveFloat(c, cmsFloat32Number(v / 255.0));
    if (!(y >= 0.0 && y <= 1.0001)) usable = false;
    return usable ? fixed(y) : 0;
  };
  for (int i = 0; i <= T::kOne; ++i) {
    // Through 16 bits to 8, rounded as Little CMS rounds.
    const double l = double(i) / T::kOne;
    const double v = std::clamp(l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055, 0.0, 1.0);
    const std::uint32_t w = std::uint32_t(std::floor(v * 65535 + 0.5));
    t->out[i] = std::uint8_t((w * 65281u + 8388608u) >> 24);
  }
  const cmsColorSpaceSignature space = cmsGetColorSpace(h);
  if (space == cmsSigGrayData) {
    if (in != TVXSampleLayout::Gray8In4) return nullptr;
    const auto* c = static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigGrayTRCTag));
    if (!c) return nullptr;
    t->grey = true;
    for (int v = 0; v < 256; ++v) t->gray[v] = t->Encode(level(c, v));
    return usable ? std::move(t) : nullptr;
  }
  if (space != cmsSigRgbData || !IsEightBitRGB(in)) return nullptr;
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  double src[3][3], dst[3][3];  // columns: the colorants' XYZ
  for (int i = 0; i < 3; ++i) {
    const auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, colorants[i]));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(SRGBHandle(), colorants[i]));
    const auto* c = static_cast<const cmsToneCurve*>(cmsReadTag(h, curves[i]));
    if (!a || !b || !c) return nullptr;
    src[0][i] = a->X, src[1][i] = a->Y, src[2][i] = a->Z;
    dst[0][i] = b->X, dst[1][i] = b->Y, dst[2][i] = b->Z;
    for (int v = 0; v < 256; ++v) t->in[i][v] = level(c, v);
  }
  // inverse of dst by cofactors
  const auto& a = dst;
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (std::fabs(det) < 1e-12) return nullptr;
  const double inv[3][3] = {
      {(a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det,
       (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det},
      {(a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
       (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det},
      {(a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det,
       (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det}};
  if (!usable) return nullptr;
  for (int r = 0; r < 3; ++r) {
    double row = 0;
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += inv[r][k] * src[k][c];
      row += std::fabs(sum);
      // A row this large (far wider than any camera or display space, or not a number) could
      // take the fixed-point sums out of 32 bits.
      if (!(row <= 7.0)) return nullptr;
      t->m[r][c] = fixed(sum);
    }
  }
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      for (int r = 0; r < 4; ++r)
        t->terms[c][v].v[r] = r == 3 ? 0 : t->m[r][c] * t->in[c][v] + (c == 2 ? T::kOne / 2 : 0);
  return t;
}

std::string ReadDescription(cmsHPROFILE h) {
  const cmsUInt32Number n = cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", nullptr, 0);
  if (n == 0 || n > 4096) return {};
  std::string s(n, '\0');
  cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", s.data(), n);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// ---------------------------------------------------------------- transform

namespace {

// The table path for pixels of IS bytes to pixels of OS bytes (blue, green, red first); a
// fourth byte is carried over.
// index, when given, names the source pixel of each output pixel.
// Each source pixel as the view samples it: 0xffRRGGBB.
inline std::uint32_t SourceWord(const std::uint8_t* s) {
  return 0xff000000u | std::uint32_t(s[2]) << 16 | std::uint32_t(s[1]) << 8 | s[0];
}

template <std::size_t IS, std::size_t OS>
void ApplyRGB(const TVXColorTransform::Tables& t, const std::uint8_t* src, std::uint8_t* d, std::size_t pixels,
              const int* index = nullptr, std::uint32_t* gathered = nullptr) {
  using T = TVXColorTransform::Tables;
#if defined(__SSE2__)
  const __m128i lo = _mm_setzero_si128(), hi = _mm_set1_epi16(std::int16_t(T::kOne));
  for (std::size_t i = 0; i < pixels; ++i, d += OS) {
    const std::uint8_t* s = src + (index ? std::size_t(index[i]) : i) * IS;
    if (gathered) gathered[i] = SourceWord(s);
    __m128i v = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(t.terms[0][s[2]].v)),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(t.terms[1][s[1]].v)));
    v = _mm_add_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(t.terms[2][s[0]].v)));
    v = _mm_srai_epi32(v, 14);
    v = _mm_packs_epi32(v, v);  // to 16 bits, saturated
    v = _mm_min_epi16(_mm_max_epi16(v, lo), hi);
    const std::uint32_t r = t.out[_mm_extract_epi16(v, 0)], g = t.out[_mm_extract_epi16(v, 1)],
                        b = t.out[_mm_extract_epi16(v, 2)];
    if constexpr (OS == 4) {
      const std::uint32_t a = IS == 4 ? s[3] : 255;
      const std::uint32_t word = a << 24 | r << 16 | g << 8 | b;
      std::memcpy(d, &word, 4);
    } else {
      d[0] = std::uint8_t(b), d[1] = std::uint8_t(g), d[2] = std::uint8_t(r);
    }
  }
#else
  for (std::size_t i = 0; i < pixels; ++i, d += OS) {
    const std::uint8_t* s = src + (index ? std::size_t(index[i]) : i) * IS;
    if (gathered) gathered[i] = SourceWord(s);
    const auto &r = t.terms[0][s[2]].v, &g = t.terms[1][s[1]].v, &b = t.terms[2][s[0]].v;
    if constexpr (OS == 4) d[3] = IS == 4 ? s[3] : 255;
    d[2] = t.Encode((r[0] + g[0] + b[0]) >> 14);
    d[1] = t.Encode((r[1] + g[1] + b[1]) >> 14);
    d[0] = t.Encode((r[2] + g[2] + b[2]) >> 14);
  }
#endif
}

std::size_t LayoutBytes(TVXSampleLayout l) {
  switch (l) {
    case TVXSampleLayout::BGR8: return 3;
    case TVXSampleLayout::RGB16: return 6;
    case TVXSampleLayout::Gray8: return 1;
    case TVXSampleLayout::Gray16: return 2;
    default: return 4;
  }
}

}  // namespace

void TVXColorTransform::ApplyGather(const void* row, const int* index, void* out, std::size_t pixels,
                                    std::uint32_t* words) const {
  const auto* s = static_cast<const std::uint8_t*>(row);
  auto* d = static_cast<std::uint8_t*>(out);
  const std::size_t is = LayoutBytes(fIn);
  if (!IsEightBitRGB(fIn)) words = nullptr;
  if (fTables && !fTables->grey) {
    const std::size_t os = LayoutBytes(fOut);
    if (is == 3 && os == 3) ApplyRGB<3, 3>(*fTables, s, d, pixels, index, words);
    else if (is == 4 && os == 4) ApplyRGB<4, 4>(*fTables, s, d, pixels, index, words);
    else if (is == 3) ApplyRGB<3, 4>(*fTables, s, d, pixels, index, words);
    else ApplyRGB<4, 3>(*fTables, s, d, pixels, index, words);
    return;
  }
  // Gathered first, then transformed in place where the sizes allow, else through a copy.
  std::vector<std::uint8_t> gathered(pixels * is);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = s + std::size_t(index[i]) * is;
    std::memcpy(&gathered[i * is], p, is);
    if (words) words[i] = SourceWord(p);
  }
  Apply(gathered.data(), d, pixels);
  if (fOut == TVXSampleLayout::BGRA8 && fIn != TVXSampleLayout::BGRA8)
    for (std::size_t i = 0; i < pixels; ++i) d[4 * i + 3] = 255;
}

TVXColorTransform::TVXColorTransform(void* handle, std::unique_ptr<Tables> tables, TVXSampleLayout in,
                                     TVXSampleLayout out)
    : fHandle(handle), fTables(std::move(tables)), fIn(in), fOut(out) {}

TVXColorTransform::~TVXColorTransform() {
  if (fHandle) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fHandle));
}

void TVXColorTransform::Apply(const void* in, void* out, std::size_t pixels) const {
  if (!fTables) {
    // Rows and palettes are far below 2^32 pixels (decoders cap a side at 2^18).
    cmsDoTransform(static_cast<cmsHTRANSFORM>(fHandle), in, out, cmsUInt32Number(pixels));
    return;
  }
  const Tables& t = *fTables;
  const auto* s = static_cast<const std::uint8_t*>(in);
  auto* d = static_cast<std::uint8_t*>(out);
  const std::size_t is = LayoutBytes(fIn), os = LayoutBytes(fOut);
  if (t.grey) {
    for (std::size_t i = 0; i < pixels; ++i, s += is, d += os) {
      const std::uint8_t v = t.gray[s[0]];
      if (os == 4 && d != s) d[3] = s[3];
      d[0] = d[1] = d[2] = v;
    }
    return;
  }
  if (is == 3 && os == 3) ApplyRGB<3, 3>(t, s, d, pixels);
  else if (is == 4 && os == 4) ApplyRGB<4, 4>(t, s, d, pixels);
  else if (is == 3) ApplyRGB<3, 4>(t, s, d, pixels);
  else ApplyRGB<4, 3>(t, s, d, pixels);
}

// ---------------------------------------------------------------- profile data

struct TVXColorProfile::Data {
  std::vector<std::uint8_t> icc;
  std::optional<TVXColorDescription> desc;

  std::mutex lock;
  bool examined = false;
  cmsHPROFILE handle = nullptr;      // the ICC profile, or the RGB form of a description
  cmsHPROFILE grayHandle = nullptr;  // the grey form of a description
  bool valid = false, srgb = false;
  TVXColorModel model = TVXColorModel::None;
  std::string name;
  std::map<std::uint32_t, std::unique_ptr<TVXColorTransform>> transforms;

  ~Data() {
    transforms.clear();
    if (handle) cmsCloseProfile(handle);
    if (grayHandle) cmsCloseProfile(grayHandle);
  }

  // Opens the profile and learns what it is, once. Called with lock held.
  void Examine() {
    if (examined) return;
    examined = true;
    std::lock_guard<std::mutex> build(BuildLock());
    if (desc) {
      srgb = IsSRGBDescription(*desc);
      handle = BuildRGB(*desc);
      grayHandle = BuildGray(*desc);
      valid = handle != nullptr;
      model = valid ? TVXColorModel::RGB : TVXColorModel::None;
      const std::string p = PrimariesName(*desc), t = TransferName(*desc);
      if (srgb && (desc->Primaries == 1 || desc->Transfer == 13)) name = "sRGB";
      else name = p.empty() ? t : t.empty() ? p : p + " primaries, " + t + " transfer";
      if (name.empty()) name = "sRGB";
      return;
    }
    if (icc.size() < 132 || icc.size() > kMaxProfileBytes) return;
    // The size the header declares must be there (a cut profile, or one claiming more than
    // the file holds, is not used); trailing padding is allowed.
    const std::size_t declared = std::size_t(icc[0]) << 24 | std::size_t(icc[1]) << 16 | std::size_t(icc[2]) << 8 | icc[3];
    if (declared < 132 || declared > icc.size()) return;
    handle = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!handle) return;
    auto field = [&](std::size_t at) {
      return std::uint32_t(icc[at]) << 24 | std::uint32_t(icc[at + 1]) << 16 | std::uint32_t(icc[at + 2]) << 8 | icc[at + 3];
    };
    const std::uint32_t cls = field(12), pcs = field(20);
    model = ModelOfSpace(field(16));
    if (model == TVXColorModel::None || cls == std::uint32_t(cmsSigLinkClass) || cls == std::uint32_t(cmsSigAbstractClass) ||
        cls == std::uint32_t(cmsSigNamedColorClass) ||
        (pcs != std::uint32_t(cmsSigXYZData) && pcs != std::uint32_t(cmsSigLabData))) {
      model = TVXColorModel::None;
      return;
    }
    name = ReadDescription(handle);
    std::map<std::vector<std::uint8_t>, bool>& usable = UsableProfiles();
    if (const auto seen = usable.find(icc); seen != usable.end()) {
      valid = true;
      srgb = seen->second;
      return;
    }
    // A profile that opens but cannot be turned into a transform is as good as none.
    const cmsUInt32Number fmt = model == TVXColorModel::RGB    ? TYPE_BGR_8
                                : model == TVXColorModel::Gray ? TYPE_GRAY_8
                                                               : TYPE_CMYK_8_REV;
    cmsHTRANSFORM probe = cmsCreateTransform(handle, fmt, model == TVXColorModel::Gray ? SRGBGrayHandle() : SRGBHandle(),
                                             model == TVXColorModel::Gray ? TYPE_GRAY_8 : TYPE_BGR_8,
                                             INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!probe) {
      model = TVXColorModel::None;
      return;
    }
    cmsDeleteTransform(probe);
    valid = true;
    srgb = ICCIsSRGB(handle);
    if (usable.size() >= 64) usable.clear();
    usable.emplace(icc, srgb);
  }
};

TVXColorProfile TVXColorProfile::FromICC(std::vector<std::uint8_t> bytes) {
  TVXColorProfile p;
  if (bytes.empty()) return p;
  p.fData = std::make_shared<Data>();
  p.fData->icc = std::move(bytes);
  return p;
}

TVXColorProfile TVXColorProfile::FromDescription(const TVXColorDescription& d) {
  TVXColorProfile p;
  p.fData = std::make_shared<Data>();
  p.fData->desc = d;
  return p;
}

TVXColorProfile TVXColorProfile::SRGBICC() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::lock_guard<std::mutex> build(BuildLock());
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    std::vector<std::uint8_t> b = SerializeMadeProfile(h);
    cmsCloseProfile(h);
    return b;
  }();
  return FromICC(bytes);
}

bool TVXColorProfile::IsICC() const { return fData && !fData->desc; }
bool TVXColorProfile::IsDescription() const { return fData && fData->desc.has_value(); }

bool TVXColorProfile::IsSRGB() const {
  if (!fData) return true;
  std::lock_guard<std::mutex> g(fData->lock);
  fData->Examine();
  return fData->srgb;
}

bool TVXColorProfile::IsValid() const {
  if (!fData) return true;
  std::lock_guard<std::mutex> g(fData->lock);
  fData->Examine();
  return fData->valid;
}

TVXColorModel TVXColorProfile::Model() const {
  if (!fData) return TVXColorModel::None;
  std::lock_guard<std::mutex> g(fData->lock);
  fData->Examine();
  return fData->model;
}

const std::vector<std::uint8_t>& TVXColorProfile::ICC() const {
  static const std::vector<std::uint8_t> none;
  return fData && !fData->desc ? fData->icc : none;
}

const TVXColorDescription* TVXColorProfile::Description() const {
  return fData && fData->desc ? &*fData->desc : nullptr;
}

std::vector<std::uint8_t> TVXColorProfile::ToICC() const {
  if (!fData) return {};
  if (!fData->desc) return fData->icc;
  std::lock_guard<std::mutex> g(fData->lock);
  fData->Examine();
  if (!fData->handle) return {};
  std::lock_guard<std::mutex> build(BuildLock());
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", fData->name.c_str());
  cmsWriteTag(fData->handle, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  return SerializeMadeProfile(fData->handle);
}

std::string TVXColorProfile::Name() const {
  if (!fData) return {};
  std::lock_guard<std::mutex> g(fData->lock);
  fData->Examine();
  return fData->name;
}

const TVXColorTransform* TVXColorProfile::ToSRGB(TVXSampleLayout in, TVXSampleLayout out,
                                                 TVXRenderingIntent intent) const {
  if (!fData) return nullptr;
  std::lock_guard<std::mutex> g(fData->lock);
  Data& d = *fData;
  d.Examine();
  if (!d.valid || d.srgb) return nullptr;
  const TVXColorModel inModel = LayoutModel(in);
  cmsHPROFILE src = d.handle;
  if (d.desc && inModel == TVXColorModel::Gray) src = d.grayHandle;
  else if (inModel != d.model) return nullptr;
  if (!src) return nullptr;
  const std::uint32_t key = std::uint32_t(in) << 16 | std::uint32_t(out) << 8 | std::uint32_t(intent);
  auto it = d.transforms.find(key);
  if (it != d.transforms.end()) return it->second.get();
  const cmsUInt32Number fin = LcmsFormat(in), fout = LcmsFormat(out);
  cmsUInt32Number flags = cmsFLAGS_NOCACHE;
  if (T_EXTRA(fin) == T_EXTRA(fout) && T_EXTRA(fin) > 0) flags |= cmsFLAGS_COPY_ALPHA;
  cmsHTRANSFORM t = nullptr;
  std::unique_ptr<TVXColorTransform::Tables> tables;
  {
    std::lock_guard<std::mutex> build(BuildLock());
    tables = BuildTables(src, in, out, intent);
    if (!tables)
      t = cmsCreateTransform(src, fin, LayoutModel(out) == TVXColorModel::Gray ? SRGBGrayHandle() : SRGBHandle(), fout,
                             cmsUInt32Number(intent), flags);
  }
  auto& slot = d.transforms[key];
  if (t || tables) slot = std::make_unique<TVXColorTransform>(t, std::move(tables), in, out);
  return slot.get();
}

TVXColorProfile TVXColorProfile::CheckedFor(TVXColorModel model, std::string& warning) const {
  warning.clear();
  if (!fData) return *this;
  if (!IsValid()) {
    warning = IsICC() ? "the embedded colour profile is damaged or not a usable ICC profile; the colours are taken as sRGB"
                      : "the colour description is not one this program knows; the colours are taken as sRGB";
    return {};
  }
  const TVXColorModel own = Model();
  const bool fits = own == model || (IsDescription() && model == TVXColorModel::Gray);
  if (!fits) {
    auto label = [](TVXColorModel m) {
      return m == TVXColorModel::RGB ? "RGB" : m == TVXColorModel::Gray ? "grey" : m == TVXColorModel::CMYK ? "CMYK" : "other";
    };
    warning = std::string("the embedded colour profile is for ") + label(own) + " images, the image is " +
              label(model) + "; the colours are taken as sRGB";
    return {};
  }
  return *this;
}

bool operator==(const TVXColorProfile& a, const TVXColorProfile& b) {
  if (a.fData == b.fData) return true;
  if (!a.fData || !b.fData) return false;
  return a.fData->desc == b.fData->desc && a.fData->icc == b.fData->icc;
}

// ---------------------------------------------------------------- bitmaps

TVXColorModel ColorModelOf(int pixelFormat) {
  switch (TVXPixelFormat(pixelFormat)) {
    case vx1g: case vx8g: case vx16g: case vx32f: return TVXColorModel::Gray;
    case vx8p: case vx24RGB: case vx48RGB: case vx32RGB: return TVXColorModel::RGB;
    case vxCMYK: return TVXColorModel::CMYK;
    default: return TVXColorModel::None;
  }
}

void ConvertToSRGB(TVXBitmap& bmp) {
  const TVXColorProfile profile = bmp.ColorProfile();
  if (profile.IsEmpty()) return;
  const TVXPixelFormat pf = bmp.PixelFormat();
  if (pf == vxCMYK) {
    // The pixel format change converts through a CMYK profile (and drops it).
    if (profile.Model() == TVXColorModel::CMYK) bmp.SetPixelFormat(vx24RGB);
    bmp.SetColorProfile({});
    return;
  }
  TVXSampleLayout layout;
  switch (pf) {
    case vx24RGB: case vx8p: layout = TVXSampleLayout::BGR8; break;
    case vx32RGB: layout = TVXSampleLayout::BGRA8; break;
    case vx48RGB: layout = TVXSampleLayout::RGB16; break;
    case vx8g: layout = TVXSampleLayout::Gray8; break;
    case vx16g: layout = TVXSampleLayout::Gray16; break;
    case vx32f: layout = TVXSampleLayout::GrayFloat; break;
    default: bmp.SetColorProfile({}); return;
  }
  const TVXColorTransform* xf = profile.ToSRGB(layout, layout);
  bmp.SetColorProfile({});
  if (!xf || bmp.IsEmpty()) return;
  if (pf == vx8p) {
    TRGB* pal = bmp.GetPaletteBuffer();
    xf->Apply(pal, pal, std::size_t(bmp.GetPaletteLen()));
    bmp.Changed();
    return;
  }
  const int w = bmp.Width(), h = bmp.Height();
  TRowCursor rows(bmp, TRowUse::ReadWrite, 0, h - 1);
  int begin = 0, end = 0;
  while (rows.Next(begin, end)) {
    tbb::parallel_for(tbb::blocked_range<int>(begin, end, 8), [&](const tbb::blocked_range<int>& r) {
      for (int y = r.begin(); y < r.end(); ++y) xf->Apply(rows.Row(y), rows.Row(y), std::size_t(w));
    });
  }
  bmp.Changed();
}
