#include "suite/io/decodemem.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/core/sysmem.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/codec.h"

namespace {

std::atomic<std::int64_t> gReserved{0};
std::atomic<std::int64_t> gBudget{0};  // 0: the process's own figure

std::int64_t RowBytes(std::int64_t w, int bits) { return ((w * bits + 31) / 32) * 4; }

}  // namespace

std::int64_t VXDecoderMemoryBudget() {
  if (const std::int64_t set = gBudget.load(); set > 0) return set;
  const std::uint64_t avail = AvailableMemoryBytes();
  // Nothing known about the machine: as much as the image cap assumes.
  if (avail == 0) return std::int64_t(4) << 30;
  // The rest is for the process itself: its code, its threads' stacks, the allocator's slack.
  return std::int64_t(std::min<std::uint64_t>(avail, std::uint64_t(1) << 62) / 10 * 9);
}

void SetVXDecoderMemoryBudget(std::int64_t bytes) { gBudget.store(bytes > 0 ? bytes : 0); }

namespace {
// What decoders may still take: the budget less their reservations and the images held in
// memory (less those that `replaced` holds now, which its next allocation releases).
std::int64_t Room(std::int64_t held, const TVXBitmap* replaced) {
  std::int64_t images = VXResidentBitmapBytes();
  if (replaced) {
    images -= replaced->ResidentBytes();
    if (const TVXBitmap* a = replaced->AlphaChannelOpt()) images -= a->ResidentBytes();
  }
  return VXDecoderMemoryBudget() - held - std::max<std::int64_t>(0, images);
}
}  // namespace

std::int64_t VXDecoderMemoryRoom() { return std::max<std::int64_t>(0, Room(gReserved.load(), nullptr)); }

bool TVXDecoderMemory::Add(std::int64_t bytes, std::int64_t beside, const std::string& what,
                           const TVXBitmap* replaced) {
  bytes = std::clamp<std::int64_t>(bytes, 0, std::int64_t(1) << 61);
  beside = std::clamp<std::int64_t>(beside, 0, std::int64_t(1) << 61);
  std::int64_t held = gReserved.load();
  for (;;) {
    const std::int64_t room = Room(held, replaced);
    if (bytes + beside > room) {
      if (!what.empty()) {
        std::string why = "decoding needs " + VXByteSizeText(bytes) + " of memory for " + what;
        if (beside > 0) why += " beside the image's " + VXByteSizeText(beside);
        fWhy = why + ", more than the " + VXByteSizeText(std::max<std::int64_t>(0, room)) + " available";
        if (fFailTo) fFailTo->Fail(TVXFailure::OutOfMemory, fWhy);
      }
      return false;
    }
    if (gReserved.compare_exchange_weak(held, held + bytes)) break;
  }
  fBytes += bytes;
  return true;
}

bool TVXDecoderMemory::Reserve(std::int64_t bytes, const std::string& what) { return Add(bytes, 0, what, nullptr); }

bool TVXDecoderMemory::Reserve(std::int64_t bytes, const std::string& what, TVXBitmap& bmp, std::int64_t w,
                               std::int64_t h, int bitsPerPixel, bool withAlpha) {
  const std::int64_t inMemory = VXBitmapMemoryBytes(bmp, w, h, bitsPerPixel, withAlpha);
  if (Add(bytes, inMemory, inMemory > 0 ? std::string() : what, &bmp)) return true;
  if (inMemory == 0 || !Add(bytes, 0, what, &bmp)) return false;
  // The buffers fit with the image in a temporary file: it goes there for this decode.
  if (!fSentToFile) {
    fSentToFile = &bmp;
    fMinFileSize = bmp.MinFileSize();
    TVXBitmap* alpha = bmp.AlphaChannelOpt();
    fAlphaMinFileSize = alpha ? alpha->MinFileSize() : fMinFileSize;
  }
  bmp.SetMinFileSize(0);
  if (TVXBitmap* alpha = bmp.AlphaChannelOpt()) alpha->SetMinFileSize(0);
  return true;
}

void TVXDecoderMemory::Release() {
  gReserved.fetch_sub(fBytes);
  fBytes = 0;
  if (fSentToFile) {
    fSentToFile->SetMinFileSize(fMinFileSize);
    if (TVXBitmap* alpha = fSentToFile->AlphaChannelOpt()) alpha->SetMinFileSize(fAlphaMinFileSize);
    fSentToFile = nullptr;
  }
}

std::int64_t VXBitmapMemoryBytes(const TVXBitmap& bmp, std::int64_t w, std::int64_t h, int bitsPerPixel,
                                 bool withAlpha) {
  if (w <= 0 || h <= 0 || bitsPerPixel <= 0 || w > VX_MAX_IMAGE_DIMENSION || h > VX_MAX_IMAGE_DIMENSION) return 0;
  // The placement rule of the bitmap's storage, for the image and then its alpha plane.
  const std::int64_t image = RowBytes(w, bitsPerPixel) * h, plane = RowBytes(w, 8) * h;
  const std::int64_t inMemory = bmp.WouldHoldInMemory(image) ? image : 0;
  if (!withAlpha) return inMemory;
  const TVXBitmap* alpha = bmp.AlphaChannelOpt();
  return inMemory + ((alpha ? *alpha : bmp).WouldHoldInMemory(inMemory + plane) ? plane : 0);
}
