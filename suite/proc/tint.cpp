#include "suite/proc/tint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "suite/proc/intensity.h"
#include "suite/proc/vistrelproc.h"

namespace {

// The pixel arithmetic, with every rounding step folded into tables that are filled with the
// very expressions they stand for:
//   I = nearest((70r - 59g - 11b) / 100), Q = nearest((-30r - 59g + 89b) / 100),
//   Y = nearest((30r + 59g + 11b) / 100),
//   Q' = nearest((Q*C - I*S) / 256), I' = nearest((Q*S + I*C) / 256),
//   G' = nearest((-51 I' - 19 Q') / 100),
// C and S being the single-precision factors cos(a) * 256 and sin(a) * 256.
constexpr int kMaxI = 179;   // |70r - 59g - 11b| / 100 <= 178.5
constexpr int kMaxQ = 227;   // |-30r - 59g + 89b| / 100 <= 226.95
constexpr int kNumLo = -22695, kNumHi = 25500;  // range of every numerator over 100

class TTintTables {
public:
  explicit TTintTables(int amount) {
    const float a = float(double(amount) * 3.14159 / 180);
    const float c = float(std::cos(double(a)) * 256);
    const float s = float(std::sin(double(a)) * 256);
    fDiv100.resize(std::size_t(kNumHi - kNumLo + 1));
    for (int n = kNumLo; n <= kNumHi; ++n) fDiv100[std::size_t(n - kNumLo)] = std::int16_t(std::nearbyint(n / 100.0));
    fRot.resize(std::size_t((2 * kMaxI + 1) * (2 * kMaxQ + 1)));
    for (int i = -kMaxI; i <= kMaxI; ++i)
      for (int q = -kMaxQ; q <= kMaxQ; ++q) {
        TRot& r = fRot[Index(i, q)];
        r.q = std::int16_t(std::nearbyint((q * double(c) - i * double(s)) / 256));
        r.i = std::int16_t(std::nearbyint((q * double(s) + i * double(c)) / 256));
        r.g = std::int16_t(std::nearbyint((-51 * r.i - 19 * r.q) / 100.0));
      }
  }

  struct TRot {
    std::int16_t q, i, g;
  };

  int Div100(int n) const { return fDiv100[std::size_t(n - kNumLo)]; }
  const TRot& Rot(int i, int q) const { return fRot[Index(i, q)]; }

private:
  static std::size_t Index(int i, int q) { return std::size_t((i + kMaxI) * (2 * kMaxQ + 1) + (q + kMaxQ)); }
  std::vector<std::int16_t> fDiv100;
  std::vector<TRot> fRot;
};

inline std::uint8_t Clamp255(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline bool Inside(const TTintFixedRange& f, int r, int g, int b) {
  return r >= f.Start.r && r <= f.End.r && g >= f.Start.g && g <= f.End.g && b >= f.Start.b && b <= f.End.b;
}

}  // namespace

void AdjustTintCore(TVXBitmap& bmp, int amount, const std::optional<TTintFixedRange>& fixed,
                    const TVXProgressEvent& onProgress, TObject* sender) {
  if (bmp.PixelFormat() != vx24RGB) return;
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) return;
  const TTintTables t(amount);

  auto row = [&](int, std::uint8_t* p) {
    for (int x = 0; x < w; ++x, p += 3) {
      const int b = p[0], g = p[1], r = p[2];
      if (fixed && Inside(*fixed, r, g, b)) continue;
      const int i = t.Div100(70 * r - 59 * g - 11 * b);
      const int q = t.Div100(-30 * r - 59 * g + 89 * b);
      const int y = t.Div100(30 * r + 59 * g + 11 * b);
      const TTintTables::TRot& rot = t.Rot(i, q);
      p[2] = Clamp255(y + rot.i);
      p[1] = Clamp255(y + rot.g);
      p[0] = Clamp255(y + rot.q);
    }
  };
  int lastPer = -1;
  auto after = [&](int y) { ReportProgress(sender, int(double(y) / h * 100), lastPer, onProgress); };
  ForEachRowInOrder(bmp, 0, h - 1, std::int64_t(w) * 3, row, after);
}

namespace {

// The frame shared by the three forms; fixedFor gives the untouched colours for the bitmap
// that is processed.
template <class FixedFor>
void RunTint(TVistrelProc& proc, int amount, FixedFor&& fixedFor) {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TVXBitmap* bmp = nullptr;
  TVXMask* mask = nullptr;
  if (!proc.BeginImageProcessing(TVXPixelFormats{vx24RGB}, x1, y1, x2, y2, VXMessageWord(vxmwAdjustTint), bmp, mask,
                                 8, true))
    return;
  AdjustTintCore(*bmp, amount, fixedFor(*bmp), proc.OnProgress, &proc);
  proc.EndImageProcessing(bmp, mask);
  proc.NotifyFinishWork();
}

}  // namespace

void TVistrelProc::AdjustTint(int Amount) {
  RunTint(*this, Amount, [](TVXBitmap&) { return std::optional<TTintFixedRange>(); });
}

void TVistrelProc::AdjustTint(int Amount, TRGB FixedColorStart, TRGB FixedColorEnd) {
  RunTint(*this, Amount, [&](TVXBitmap&) { return std::optional<TTintFixedRange>({FixedColorStart, FixedColorEnd}); });
}

void TVistrelProc::AdjustTint(int Amount, TPoint FixedColorPos) {
  RunTint(*this, Amount, [&](TVXBitmap& bmp) {
    // A position outside the bitmap names no colour: every pixel is tinted.
    std::optional<TTintFixedRange> fixed;
    if (FixedColorPos.X >= 0 && FixedColorPos.Y >= 0 && FixedColorPos.X < bmp.Width() &&
        FixedColorPos.Y < bmp.Height()) {
      const std::uint8_t* p = bmp.Scanline(FixedColorPos.Y) + std::size_t(FixedColorPos.X) * 3;
      const TRGB c{p[0], p[1], p[2]};
      fixed = TTintFixedRange{c, c};
    }
    return fixed;
  });
}
