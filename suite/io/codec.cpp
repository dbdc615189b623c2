#include "suite/io/codec.h"

#include <string>
#include <utility>

#include <algorithm>
#include <atomic>

#include "platform/core/sysmem.h"

namespace {
std::atomic<std::int64_t> gMaxImageBytes{0};
}  // namespace

std::int64_t VXMaxImageBytes() {
  const std::int64_t set = gMaxImageBytes.load();
  if (set > 0) return set;
  const std::int64_t cap = std::int64_t(64) << 30;
  const std::uint64_t phys = AvailableMemoryBytes();
  if (phys == 0) return std::int64_t(4) << 30;
  // Large bitmaps go to temporary files, so allow up to twice the memory the process may have.
  return std::min<std::int64_t>(cap, std::int64_t(std::min<std::uint64_t>(phys, std::uint64_t(cap))) * 2);
}

void SetVXMaxImageBytes(std::int64_t bytes) { gMaxImageBytes.store(bytes > 0 ? bytes : 0); }

namespace {
// Says why a w x h header was refused; built only on that path, not for every image that fits.
bool RefuseSize(std::int64_t w, std::int64_t h, const std::string& detail, std::string* why) {
  if (why)
    *why = "the header claims an image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels" + detail;
  return false;
}
}  // namespace

bool VXImageDimensionsValid(std::int64_t w, std::int64_t h, std::string* why) {
  if (w <= 0 || h <= 0) return RefuseSize(w, h, "", why);
  if (w > VX_MAX_IMAGE_DIMENSION || h > VX_MAX_IMAGE_DIMENSION)
    return RefuseSize(w, h, ", larger than " + std::to_string(VX_MAX_IMAGE_DIMENSION) + " on a side", why);
  return true;
}

bool VXImageSizeAllowed(std::int64_t w, std::int64_t h, int bitsPerPixel, std::string* why) {
  if (bitsPerPixel <= 0) return RefuseSize(w, h, "", why);
  if (!VXImageDimensionsValid(w, h, why)) return false;
  // w, h <= 2^18 and bits <= 2^8 keep the product below 2^63.
  const std::int64_t rowBytes = ((w * bitsPerPixel + 31) / 32) * 4;
  if (rowBytes * h <= VXMaxImageBytes()) return true;
  return RefuseSize(w, h, ", more than the memory can hold", why);
}

bool VXCompressedSizePlausible(std::int64_t pixels, std::int64_t dataBytes, std::string* why) {
  if (pixels <= (std::int64_t(1) << 24) || (dataBytes > 0 && pixels / 2048 <= dataBytes)) return true;
  if (why)
    *why = "the header claims " + std::to_string(pixels) + " pixels, more than the file's " +
           std::to_string(dataBytes) + " bytes of data can hold";
  return false;
}
