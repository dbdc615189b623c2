#pragma once
// ICC profiles made with Little CMS for the colour tests, and an independent reference for
// matrix/curve RGB profiles (primaries and white to XYZ, then to sRGB), so that a fault in
// how the suite calls Little CMS (channel order, layouts, intent) shows.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace colortest {

struct Primaries {
  double wx, wy, rx, ry, gx, gy, bx, by;
};
constexpr Primaries kSRGB{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
constexpr Primaries kAdobeRGB{0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
constexpr Primaries kDisplayP3{0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};

// The profile's bytes, with a fixed creation date in the header: Little CMS stamps it with the
// clock, so that two profiles made a second apart would differ.
inline std::vector<std::uint8_t> Save(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<std::uint8_t> b(n);
  cmsSaveProfileToMem(h, b.data(), &n);
  cmsCloseProfile(h);
  static const std::uint8_t kDate[12] = {0x07, 0xE4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2020-01-01 00:00:00
  if (b.size() >= 36) std::copy(std::begin(kDate), std::end(kDate), b.begin() + 24);
  return b;
}

inline void Describe(cmsHPROFILE h, const char* name) {
  cmsMLU* m = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(m, "en", "US", name);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, m);
  cmsMLUfree(m);
}

// gamma > 0: a plain power curve; 0: the sRGB curve.
inline std::vector<std::uint8_t> RGBProfile(const Primaries& p, double gamma, const char* name,
                                            std::size_t curvePoints = 0) {
  cmsToneCurve* cs[3];
  for (int i = 0; i < 3; ++i) {
    if (curvePoints > 0) {  // tabulated curves, each its own: makes a large profile
      std::vector<cmsUInt16Number> t(curvePoints);
      for (std::size_t k = 0; k < t.size(); ++k)
        t[k] = cmsUInt16Number(std::lround(65535 * std::pow(double(k) / double(t.size() - 1), gamma + 0.001 * i)));
      cs[i] = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(t.size()), t.data());
    } else if (gamma > 0) {
      cs[i] = cmsBuildGamma(nullptr, gamma);
    } else {
      const cmsFloat64Number s[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      cs[i] = cmsBuildParametricToneCurve(nullptr, 4, s);
    }
  }
  const cmsCIExyY w{p.wx, p.wy, 1};
  const cmsCIExyYTRIPLE t{{p.rx, p.ry, 1}, {p.gx, p.gy, 1}, {p.bx, p.by, 1}};
  cmsHPROFILE h = cmsCreateRGBProfile(&w, &t, cs);
  for (cmsToneCurve* c : cs) cmsFreeToneCurve(c);
  Describe(h, name);
  return Save(h);
}

inline std::vector<std::uint8_t> DisplayP3() { return RGBProfile(kDisplayP3, 0, "Display P3 (test)"); }

inline std::vector<std::uint8_t> GrayProfile(double gamma) {
  cmsToneCurve* c = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), c);
  cmsFreeToneCurve(c);
  Describe(h, "Grey (test)");
  return Save(h);
}

// A CMYK printer profile: ink to Lab by a simple subtractive model, and back.
inline std::vector<std::uint8_t> CMYKProfile() {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  struct Ctx {
    cmsHTRANSFORM toLab, fromLab;
  } ctx{toLab, fromLab};
  // A to B: C, M, Y, K (0..1 ink) -> Lab.
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        auto* c = static_cast<Ctx*>(cargo);
        const double k = in[3] / 65535.0;
        double rgb[3];
        for (int i = 0; i < 3; ++i) rgb[i] = (1 - in[i] / 65535.0) * (1 - k);
        cmsCIELab l;
        cmsDoTransform(c->toLab, rgb, &l, 1);
        cmsFloat2LabEncoded(out, &l);
        return TRUE;
      },
      &ctx, 0);
  cmsPipelineInsertStage(a2b, cmsAT_BEGIN, clut);
  cmsWriteTag(h, cmsSigAToB0Tag, a2b);
  cmsWriteTag(h, cmsSigAToB1Tag, a2b);
  // B to A: Lab -> CMY with no black.
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* back = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
  cmsStageSampleCLut16bit(
      back,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        auto* c = static_cast<Ctx*>(cargo);
        cmsCIELab l;
        cmsLabEncoded2Float(&l, in);
        double rgb[3];
        cmsDoTransform(c->fromLab, &l, rgb, 1);
        for (int i = 0; i < 3; ++i) out[i] = cmsUInt16Number(std::lround(65535 * (1 - std::clamp(rgb[i], 0.0, 1.0))));
        out[3] = 0;
        return TRUE;
      },
      &ctx, 0);
  cmsPipelineInsertStage(b2a, cmsAT_BEGIN, back);
  cmsWriteTag(h, cmsSigBToA0Tag, b2a);
  cmsWriteTag(h, cmsSigBToA1Tag, b2a);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  Describe(h, "CMYK (test)");
  cmsDeleteTransform(toLab);
  cmsDeleteTransform(fromLab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return Save(h);
}

// ---- the reference: RGB of a matrix profile to sRGB, by the textbook formulas

using M3 = std::array<std::array<double, 3>, 3>;

inline M3 Inverse(const M3& m) {
  const double d = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  M3 r;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
  return r;
}

// Linear RGB to XYZ for the primaries and white.
inline M3 ToXYZ(const Primaries& p) {
  auto col = [](double x, double y) { return std::array<double, 3>{x / y, 1.0, (1 - x - y) / y}; };
  const auto r = col(p.rx, p.ry), g = col(p.gx, p.gy), b = col(p.bx, p.by), w = col(p.wx, p.wy);
  const M3 m{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  const M3 inv = Inverse(m);
  double s[3];
  for (int i = 0; i < 3; ++i) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
  M3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = m[i][j] * s[j];
  return out;
}

inline double SRGBDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double SRGBEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// r, g, b in 0..255 of a profile with primaries p and curve gamma (0: sRGB's) to sRGB
// 0..255 (unrounded), relative colorimetric with both whites D65.
inline std::array<double, 3> ToSRGB(const Primaries& p, double gamma, std::array<double, 3> rgb) {
  double lin[3];
  for (int i = 0; i < 3; ++i) lin[i] = gamma > 0 ? std::pow(rgb[i] / 255, gamma) : SRGBDecode(rgb[i] / 255);
  const M3 a = ToXYZ(p), b = Inverse(ToXYZ(kSRGB));
  double xyz[3];
  for (int i = 0; i < 3; ++i) xyz[i] = a[i][0] * lin[0] + a[i][1] * lin[1] + a[i][2] * lin[2];
  std::array<double, 3> out;
  for (int i = 0; i < 3; ++i) {
    const double l = b[i][0] * xyz[0] + b[i][1] * xyz[1] + b[i][2] * xyz[2];
    out[std::size_t(i)] = 255 * SRGBEncode(std::clamp(l, 0.0, 1.0));
  }
  return out;
}

}  // namespace colortest
