// An embedded ICC profile from arbitrary bytes: opening it, checking it against each kind of
// image, naming it, and building and running its transforms must fail cleanly or work, never
// crash or hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "suite/bitmap/colorprofile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TVXColorProfile p = TVXColorProfile::FromICC(std::vector<std::uint8_t>(data, data + size));
  std::string why;
  for (TVXColorModel m : {TVXColorModel::RGB, TVXColorModel::Gray, TVXColorModel::CMYK}) (void)p.CheckedFor(m, why);
  (void)p.Name();
  (void)p.IsSRGB();
  std::uint8_t pixels[4 * 64 * 4];
  for (std::size_t i = 0; i < sizeof pixels; ++i) pixels[i] = std::uint8_t(i * 37 + (size ? data[i % size] : 0));
  const TVXSampleLayout layouts[] = {TVXSampleLayout::BGR8,  TVXSampleLayout::BGRA8,  TVXSampleLayout::RGB16,
                                     TVXSampleLayout::Gray8, TVXSampleLayout::Gray16, TVXSampleLayout::Gray8In4,
                                     TVXSampleLayout::CMYK8};
  for (TVXSampleLayout in : layouts)
    for (TVXSampleLayout out : {TVXSampleLayout::BGR8, TVXSampleLayout::BGRA8, TVXSampleLayout::Gray8}) {
      const TVXColorTransform* xf = p.ToSRGB(in, out);
      if (!xf) continue;
      std::uint8_t result[8 * 64];
      xf->Apply(pixels, result, 64);
      const int index[4] = {3, 0, 63, 7};
      xf->ApplyGather(pixels, index, result, 4);
    }
  return 0;
}
