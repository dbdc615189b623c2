#include "suite/proc/tint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <tbb/parallel_for.h>

#include "suite/proc/intensity.h"
#include "suite/proc/vistrelproc.h"

namespace {

// The pixel arithmetic:
//   I = nearest((70r - 59g - 11b) / 100), Q = nearest((-30r - 59g + 89b) / 100),
//   Y = nearest((30r + 59g + 11b) / 100),
//   Q' = nearest((Q*C - I*S) / 256), I' = nearest((Q*S + I*C) / 256),
//   G' = nearest((-51 I' - 19 Q') / 100),
// with C and S the single-precision factors cos(a) * 256 and sin(a) * 256, every division in
// floating point and nearest rounding halves to even.

// nearest(n / 100) for an integer n with |n| < 6 000 000, in integers and without branches:
// the quotient n / 100.0 is correctly rounded and a half stays exactly a half, so this is the
// same value. t is n + 1/2 of the divisor, made positive so that / is a floor division.
inline int NearestDiv100(int n) {
  constexpr int kBias = 100 * 65536;
  const unsigned t = unsigned(n + 50 + kBias);
  const int q = int(t / 100) - 65536;
  const int tie = t % 100 == 0;
  return q - (tie & q & 1);  // a half rounded up to an odd number goes back down
}

// std::nearbyint for |x| < 2^51 under the default rounding mode: adding 1.5 * 2^52 leaves no
// fraction bits, so the hardware rounds to the nearest integer, halves to even.
inline int NearestSmall(double x) {
  constexpr double kShift = 6755399441055744.0;
  return int((x + kShift) - kShift);
}

// nearest(n / 100) for every numerator the pixel formula can produce.
constexpr int kNumLo = -22695, kNumHi = 25500;
struct TDiv100Table {
  std::array<std::int16_t, kNumHi - kNumLo + 1> v{};
  TDiv100Table() {
    for (int n = kNumLo; n <= kNumHi; ++n) v[std::size_t(n - kNumLo)] = std::int16_t(NearestDiv100(n));
  }
  int operator()(int n) const { return v[std::size_t(n - kNumLo)]; }
};
const TDiv100Table& Div100() {
  static const TDiv100Table table;
  return table;
}

constexpr int kMaxI = 179;  // |70r - 59g - 11b| / 100 <= 178.5
constexpr int kMaxQ = 227;  // |-30r - 59g + 89b| / 100 <= 226.95

// The products Q*C, Q*S, I*C and I*S, exact in double (an integer of at most 8 bits times a
// float), so that each rotated value costs one rounded addition as in the formula.
class TTintFactors {
public:
  explicit TTintFactors(int amount) {
    const float a = float(double(amount) * 3.14159 / 180);
    const double c = float(std::cos(double(a)) * 256);
    const double s = float(std::sin(double(a)) * 256);
    for (int q = -kMaxQ; q <= kMaxQ; ++q) {
      fQC[std::size_t(q + kMaxQ)] = q * c;
      fQS[std::size_t(q + kMaxQ)] = q * s;
    }
    for (int i = -kMaxI; i <= kMaxI; ++i) {
      fIC[std::size_t(i + kMaxI)] = i * c;
      fIS[std::size_t(i + kMaxI)] = i * s;
    }
  }
  // Q' and I' for the colour differences i and q.
  int RotQ(int i, int q) const { return NearestSmall((fQC[std::size_t(q + kMaxQ)] - fIS[std::size_t(i + kMaxI)]) / 256); }
  int RotI(int i, int q) const { return NearestSmall((fQS[std::size_t(q + kMaxQ)] + fIC[std::size_t(i + kMaxI)]) / 256); }

private:
  std::array<double, 2 * kMaxQ + 1> fQC{}, fQS{};
  std::array<double, 2 * kMaxI + 1> fIC{}, fIS{};
};

inline std::uint8_t Clamp255(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline bool Inside(const TTintFixedRange& f, int r, int g, int b) {
  return r >= f.Start.r && r <= f.End.r && g >= f.Start.g && g <= f.End.g && b >= f.Start.b && b <= f.End.b;
}

// I', Q' and G' for every pair (I, Q), packed as three 10-bit fields offset by 512: the
// rotation keeps the length of (I, Q), at most 290, and |G'| stays below 210.
class TRotTable {
public:
  // Entries are independent, so the table is filled on the pool, one I per task.
  TRotTable(const TTintFactors& t, const TDiv100Table& d) : fV(std::size_t((2 * kMaxI + 1) * (2 * kMaxQ + 1))) {
    tbb::parallel_for(-kMaxI, kMaxI + 1, [&](int i) {
      std::uint32_t* v = fV.data() + std::size_t(i + kMaxI) * (2 * kMaxQ + 1);
      for (int q = -kMaxQ; q <= kMaxQ; ++q) {
        const int q2 = t.RotQ(i, q), i2 = t.RotI(i, q), g2 = d(-51 * i2 - 19 * q2);
        *v++ = std::uint32_t(i2 + 512) | std::uint32_t(g2 + 512) << 10 | std::uint32_t(q2 + 512) << 20;
      }
    });
  }
  std::uint32_t operator()(int i, int q) const { return fV[std::size_t((i + kMaxI) * (2 * kMaxQ + 1) + q + kMaxQ)]; }

private:
  std::vector<std::uint32_t> fV;
};

// The three numerators of a pixel from one sum of three table entries: each entry holds a
// channel's share of 70r - 59g - 11b, -30r - 59g + 89b and 30r + 59g + 11b in 16-bit fields,
// shifted so that no share is negative (the fields then never carry into each other).
class TNumerators {
public:
  static constexpr int kBiasI = (59 + 11) * 255, kBiasQ = (30 + 59) * 255;
  TNumerators() {
    for (int v = 0; v < 256; ++v) {
      fR[std::size_t(v)] = Pack(70 * v, -30 * v + 30 * 255, 30 * v);
      fG[std::size_t(v)] = Pack(-59 * v + 59 * 255, -59 * v + 59 * 255, 59 * v);
      fB[std::size_t(v)] = Pack(-11 * v + 11 * 255, 89 * v, 11 * v);
    }
  }
  std::uint64_t operator()(int r, int g, int b) const {
    return fR[std::size_t(r)] + fG[std::size_t(g)] + fB[std::size_t(b)];
  }
  static int I(std::uint64_t n) { return int(n & 0xFFFF) - kBiasI; }
  static int Q(std::uint64_t n) { return int(n >> 16 & 0xFFFF) - kBiasQ; }
  static int Y(std::uint64_t n) { return int(n >> 32 & 0xFFFF); }

private:
  static std::uint64_t Pack(int i, int q, int y) {
    return std::uint64_t(i) | std::uint64_t(q) << 16 | std::uint64_t(y) << 32;
  }
  std::array<std::uint64_t, 256> fR{}, fG{}, fB{};
};

const TNumerators& Numerators() {
  static const TNumerators table;
  return table;
}

// One row of w pixels. Everything the loop reads is a parameter or local, so that the byte
// stores (which may alias anything) do not force reloads.
template <bool kHasFixed>
void TintRow(std::uint8_t* p, int w, const TRotTable& t, const TTintFixedRange* fixed) {
  const TDiv100Table& d = Div100();
  const TNumerators& num = Numerators();
  for (int x = 0; x < w; ++x, p += 3) {
    const int b = p[0], g = p[1], r = p[2];
    if constexpr (kHasFixed) {
      if (Inside(*fixed, r, g, b)) continue;
    }
    const std::uint64_t n = num(r, g, b);
    const int i = d(TNumerators::I(n)), q = d(TNumerators::Q(n)), y = d(TNumerators::Y(n));
    const std::uint32_t rot = t(i, q);
    p[2] = Clamp255(y + int(rot & 1023) - 512);
    p[1] = Clamp255(y + int(rot >> 10 & 1023) - 512);
    p[0] = Clamp255(y + int(rot >> 20 & 1023) - 512);
  }
}

// The tint without fixed colours as a point map.
class TTintMap : public TVXPointMap {
public:
  explicit TTintMap(int amount) : fTable(TTintFactors(amount), Div100()) {}
  void MapRow(std::uint8_t* row, int width) const override { TintRow<false>(row, width, fTable, nullptr); }

private:
  TRotTable fTable;
};

}  // namespace

void AdjustTintCore(TVXBitmap& bmp, int amount, const std::optional<TTintFixedRange>& fixed,
                    const TVXProgressEvent& onProgress, TObject* sender) {
  if (bmp.PixelFormat() != vx24RGB) return;
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) return;
  const TRotTable t(TTintFactors(amount), Div100());

  const TTintFixedRange* fixedRange = fixed ? &*fixed : nullptr;
  auto row = [&](int, std::uint8_t* p) {
    if (fixedRange)
      TintRow<true>(p, w, t, fixedRange);
    else
      TintRow<false>(p, w, t, nullptr);
  };
  int lastPer = -1;
  auto after = [&](int y) { ReportProgress(sender, int(double(y) / h * 100), lastPer, onProgress); };
  // A pixel costs several times a table lookup: weigh it so for the decision to go parallel.
  ForEachRowInOrder(bmp, 0, h - 1, std::int64_t(w) * 3 * 8, row, after);
}

namespace {

constexpr TFilterParam kParams[] = {
    {"Amount", true, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), false, kFilterParamRequired},
};

// The colour of the pixel at pos as both bounds; none for a position outside the bitmap, which
// names no colour (every pixel is tinted).
std::optional<TTintFixedRange> FixedAt(TVXBitmap& bmp, TPoint pos) {
  if (pos.X < 0 || pos.Y < 0 || pos.X >= bmp.Width() || pos.Y >= bmp.Height()) return std::nullopt;
  const std::uint8_t* p = bmp.Scanline(pos.Y) + std::size_t(pos.X) * 3;
  const TRGB c{p[0], p[1], p[2]};
  return TTintFixedRange{c, c};
}

}  // namespace

extern constexpr TFilterDescriptor kTintFilter = {
    .Name = "tint", .Summary = "turn the hue by Amount degrees", .Params = kParams, .Formats = {vx24RGB},
    .Operation = 8, .CaptionWord = vxmwAdjustTint,
    .Apply = [](TVistrelProc& p, std::span<const double> a) { p.AdjustTint(int(a[0])); },
    .PointMap = [](std::span<const double> a) -> std::unique_ptr<TVXPointMap> {
      return std::make_unique<TTintMap>(int(a[0]));
    },
};

void TVistrelProc::AdjustTint(int Amount) {
  RunFilter(kTintFilter, [&](TVXBitmap& bmp, const TRect&) { AdjustTintCore(bmp, Amount, {}, OnProgress, this); });
}

void TVistrelProc::AdjustTint(int Amount, TRGB FixedColorStart, TRGB FixedColorEnd) {
  RunFilter(kTintFilter, [&](TVXBitmap& bmp, const TRect&) {
    AdjustTintCore(bmp, Amount, TTintFixedRange{FixedColorStart, FixedColorEnd}, OnProgress, this);
  });
}

void TVistrelProc::AdjustTint(int Amount, TPoint FixedColorPos) {
  RunFilter(kTintFilter, [&](TVXBitmap& bmp, const TRect&) {
    AdjustTintCore(bmp, Amount, FixedAt(bmp, FixedColorPos), OnProgress, this);
  });
}
