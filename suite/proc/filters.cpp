#include "suite/proc/filters.h"

#include <cstdio>

#include "suite/proc/messages.h"

// Each descriptor lives in its filter's file.
extern const TFilterDescriptor kAutoEnhance1Filter, kAutoEnhance2Filter, kAutoEnhance3Filter, kTintFilter,
    kContrastFilter, kBrightnessFilter, kIntensityFilter, kSoftShadowFilter, kInnerShadowFilter, kGammaFilter;

namespace {

constexpr const TFilterDescriptor* kFilters[] = {
    &kAutoEnhance1Filter, &kAutoEnhance2Filter, &kAutoEnhance3Filter, &kTintFilter,       &kContrastFilter,
    &kBrightnessFilter,   &kIntensityFilter,    &kSoftShadowFilter,   &kInnerShadowFilter, &kGammaFilter,
};

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

bool TFilterParam::Accepts(double v) const {
  if (!std::isfinite(v) || v < Min || v > Max || (MinExclusive && v <= Min)) return false;
  return !Integer || v == std::trunc(v);
}

std::string TFilterParam::Range() const {
  constexpr double kIntMin = std::numeric_limits<int>::min(), kIntMax = std::numeric_limits<int>::max();
  if (Integer && Min == kIntMin && Max == kIntMax) return "an integer";
  std::string r = Integer ? "an integer " : "a number ";
  r += MinExclusive ? "above " + Number(Min) + " up to " + Number(Max) : "from " + Number(Min) + " to " + Number(Max);
  return r;
}

std::string TFilterDescriptor::Caption() const {
  return CaptionWord ? VXMessageWord(CaptionWord) : std::string(CaptionText);
}

double TFilterDescriptor::WorkBytes(double w, double h, std::span<const double> args) const {
  if (ResultSize) ResultSize(w, h, args);
  return w * h / 1e6 * (WorkBytesPerMegapixelFor ? WorkBytesPerMegapixelFor(args) : WorkBytesPerMegapixel);
}

std::span<const TFilterDescriptor* const> FilterDescriptors() { return kFilters; }

const TFilterDescriptor* FindFilter(std::string_view name) {
  for (const TFilterDescriptor* d : kFilters)
    if (d->Name == name) return d;
  return nullptr;
}
