/*
 * Gathers descriptors defined elsewhere into one constant pointer table, which both listing and
 * name lookup read, and derives a descriptor's caption and memory estimate from its fields.
 */
#include "suite/proc/filters.h"

#include "suite/proc/messages.h"

// Each descriptor lives in its filter's file.
extern const TFilterDescriptor kAutoEnhance1Filter, kAutoEnhance2Filter, kAutoEnhance3Filter, kTintFilter,
    kContrastFilter, kBrightnessFilter, kIntensityFilter, kSoftShadowFilter, kInnerShadowFilter, kGammaFilter;

namespace {

constexpr const TFilterDescriptor* kFilters[] = {
    &kAutoEnhance1Filter, &kAutoEnhance2Filter, &kAutoEnhance3Filter, &kTintFilter,       &kContrastFilter,
    &kBrightnessFilter,   &kIntensityFilter,    &kSoftShadowFilter,   &kInnerShadowFilter, &kGammaFilter,
};

}  // namespace

std::string TFilterDescriptor::Caption() const {
  return CaptionWord ? VXMessageWord(CaptionWord) : std::string(CaptionText);
}

double TFilterDescriptor::WorkBytes(double w, double h, std::span<const double> args) const {
  // Overwrites this call's own copies of w and h, before the area is taken: 6000 x 4000 doubled
  // each way counts as 96 megapixels, not 24.
  if (ResultSize) ResultSize(w, h, args);
  return w * h / 1e6 * (WorkBytesPerMegapixelFor ? WorkBytesPerMegapixelFor(args) : WorkBytesPerMegapixel);
}

std::span<const TFilterDescriptor* const> FilterDescriptors() { return kFilters; }

const TFilterDescriptor* FindFilter(std::string_view name) {
  // Case-sensitive; if two entries shared a name, the earlier would win.
  for (const TFilterDescriptor* d : kFilters)
    if (d->Name == name) return d;
  return nullptr;
}
