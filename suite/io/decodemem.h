#pragma once
// The memory a decoder holds beside the bitmap it fills: an animation's canvas, component
// planes, a coefficient buffer, strip and tile buffers. A large bitmap goes to a temporary
// file; these buffers cannot, so a decoder estimates them from the header and reserves them
// before it allocates them. What does not fit in the memory this process may have
// (AvailableMemoryBytes, which a cgroup or ulimit narrows) is refused with a reason naming the
// size, instead of the kernel ending the process. Reservations of decoders that run at once
// (the batch tool's jobs) add up.
#include <cstdint>
#include <string>

#include "platform/core/sysmem.h"  // VXByteSizeText
#include "suite/bitmap/progress.h"

class TVXBitmap;

class TVXDecoderMemory {
public:
  // A refusal fails the codec call of failTo (when given) with its reason.
  explicit TVXDecoderMemory(TProgressRec* failTo = nullptr) : fFailTo(failTo) {}
  ~TVXDecoderMemory() { Release(); }
  TVXDecoderMemory(const TVXDecoderMemory&) = delete;
  TVXDecoderMemory& operator=(const TVXDecoderMemory&) = delete;

  // Reserves `bytes` more for `what` (words such as "the animation's canvas"). False when they
  // do not fit, with the reason in Why() (and in the call's record, as out of memory: decoders
  // that run beside it may hold what it lacks, so a caller may try the file again alone);
  // nothing is then added.
  bool Reserve(std::int64_t bytes, const std::string& what);
  // The same beside the w x h bitmap of bitsPerPixel (with an alpha plane when withAlpha)
  // that bmp is about to allocate for the decode, counted where it would be held in memory.
  // When the buffers fit only with the bitmap in a temporary file, bmp is sent there for this
  // decode (its MinFileSize is lowered until the reservation ends).
  bool Reserve(std::int64_t bytes, const std::string& what, TVXBitmap& bmp, std::int64_t w, std::int64_t h,
               int bitsPerPixel, bool withAlpha);
  // The bytes this reservation holds.
  std::int64_t Bytes() const { return fBytes; }
  // Why the latest reservation was refused, in plain words naming the sizes.
  const std::string& Why() const { return fWhy; }
  void Release();

private:
  bool Add(std::int64_t bytes, std::int64_t beside, const std::string& what, const TVXBitmap* replaced);
  std::int64_t fBytes = 0;
  TProgressRec* fFailTo = nullptr;
  std::string fWhy;
  TVXBitmap* fSentToFile = nullptr;  // the bitmap whose MinFileSize was lowered
  std::int64_t fMinFileSize = 0, fAlphaMinFileSize = 0;
};

// The bytes a decoder may still reserve: the budget less every reservation held now and the
// images held in memory (VXResidentBitmapBytes).
std::int64_t VXDecoderMemoryRoom();
// The budget of every reservation together: nine tenths of the memory this process may have.
std::int64_t VXDecoderMemoryBudget();
// Tests: the budget in bytes; <= 0 restores the process's own figure.
void SetVXDecoderMemoryBudget(std::int64_t bytes);

// The bytes a w x h bitmap of bitsPerPixel will hold in memory when bmp allocates it, with an
// alpha plane when withAlpha: 0 for a part that goes to a temporary file by its size.
std::int64_t VXBitmapMemoryBytes(const TVXBitmap& bmp, std::int64_t w, std::int64_t h, int bitsPerPixel,
                                 bool withAlpha = false);
