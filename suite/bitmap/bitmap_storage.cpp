// Where a bitmap's rows live: one aligned memory block, fragments, a temporary file with a
// working row, or a platform bitmap; and how a row index becomes a row pointer.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include <tbb/parallel_for.h>

#include "platform/core/sysmem.h"
#include "platform/core/tempfile.h"
#include "suite/bitmap/largeblock.h"
#include "suite/bitmap/poolthreads.h"
#include "suite/bitmap/vxxBitmaps.h"

namespace {

// Blocks of at least this size get their pages before they are handed out, by the pool's
// threads together: the kernel clears a fresh page on its first touch, and for a 72 MB image
// read by one thread that clearing alone took about 55 ms. Spread over the pool it costs a few
// milliseconds of waiting; the CPU time is the same, and every such block is written in full.
constexpr std::size_t kPrefaultBytes = std::size_t(16) << 20;

void PrefaultInParallel(void* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kChunk = std::size_t(4) << 20;  // two huge pages a task
  const std::size_t chunks = (bytes + kChunk - 1) / kChunk;
  tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t i) {
    // A failure (an old kernel, no memory left for the pages now) leaves the pages to their
    // first touch, as without this.
    (void)::madvise(static_cast<char*>(block) + i * kChunk, std::min(kChunk, bytes - i * kChunk), MADV_POPULATE_WRITE);
  });
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace

void* VXMapLargeBlock(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  if (bytes >= kPrefaultBytes && VXPoolThreads() > 1) PrefaultInParallel(p, bytes);
  return p;
}

void VXUnmapLargeBlock(void* block, std::size_t bytes) {
  if (block) ::munmap(block, bytes);
}

// One shared instance, built on first use. It is returned by reference, so a changed limit applies
// from the next allocation on.
TVXGlobalSettings& VXGlobalSettings() {
  static TVXGlobalSettings settings;
  return settings;
}

namespace {

constexpr std::int64_t kOneMiB = 1048576;
constexpr std::int64_t kTenMiB = 10485760;
constexpr std::size_t kTagSpace = 16;  // the allocator tag sits in front of the usable area

enum : std::uint8_t { kTagHeap = 1, kTagGlobal = 2, kTagMapped = 3 };

// Blocks this large are mapped directly, with transparent huge pages (largeblock.h).
constexpr std::int64_t kMapThreshold = 4 * kOneMiB;

// The length sits at bytes 8 to 15 of the block and the tag at byte 0, so both fit in the 16 bytes
// of kTagSpace.
std::uint8_t* MappedAlloc(std::size_t n) {
  auto* raw = static_cast<std::uint8_t*>(VXMapLargeBlock(n));
  if (!raw) return nullptr;
  std::memcpy(raw + 8, &n, sizeof n);  // the length, for munmap
  return raw;
}

// Measured at the first call only; later calls return that same figure, however much memory is in
// use by then.
std::uint64_t CachedAvailableMemory() {
  static const std::uint64_t mem = AvailableMemoryBytes();
  return mem;
}

std::atomic<std::int64_t> gResidentBytes{0};

// A cap of 0 or less means no limit. AllocateBits passes its size with 128 bytes of slack
// included, so with a cap of 1000 a 900-byte image is refused as a single block (1028 > 1000).
bool BlockTooLarge(std::int64_t size) {
  const std::int64_t cap = VXGlobalSettings().MaxMemoryBlock;
  return cap > 0 && size > cap;
}

// A zero-filled block from the "global" allocator (calloc: large blocks come as fresh pages).
std::uint8_t* GlobalAlloc(std::int64_t size) {
  if (size <= 0 || BlockTooLarge(size)) return nullptr;
  return static_cast<std::uint8_t*>(std::calloc(1, std::size_t(size)));
}

// A tagged block of size bytes of usable space: [tag][pad...][usable].
std::uint8_t* TaggedAlloc(std::int64_t size, TVXMemoryAllocator alloc) {
  if (size <= 0 || BlockTooLarge(size)) return nullptr;
  const std::size_t n = std::size_t(size) + kTagSpace;
  std::uint8_t* raw = nullptr;
  std::uint8_t tag = kTagHeap;
  // vxmaVCL never takes this path. When the mapping fails, control falls through to the switch and
  // the ordinary allocators get their try.
  if (alloc != vxmaVCL && size >= kMapThreshold) {
    // zero-filled like the global allocator's blocks
    raw = MappedAlloc(n);
    if (raw) {
      raw[0] = kTagMapped;
      return raw;
    }
  }
  switch (alloc) {
    case vxmaVCL:
      raw = static_cast<std::uint8_t*>(std::malloc(n));
      break;
    case vxmaSystem:
      raw = static_cast<std::uint8_t*>(std::calloc(1, n));
      tag = kTagGlobal;
      break;
    case vxmaAuto:
      if (size >= kOneMiB) {
        raw = static_cast<std::uint8_t*>(std::calloc(1, n));
        tag = kTagGlobal;
      } else {
        // Unlike the mapped and calloc blocks, a malloc block is not cleared, so new pixels hold
        // arbitrary values until they are written.
        raw = static_cast<std::uint8_t*>(std::malloc(n));
        if (!raw) {
          raw = static_cast<std::uint8_t*>(std::calloc(1, n));
          tag = kTagGlobal;
        }
      }
      break;
  }
  if (raw) raw[0] = tag;
  return raw;
}

// Takes the raw pointer that TaggedAlloc returned, not the aligned one, because the tag that
// selects the way to free is in the first byte.
void TaggedFree(std::uint8_t* raw) {
  if (!raw) return;
  if (raw[0] == kTagMapped) {
    std::size_t n;
    // The length is copied out first, since it lies inside the mapping that is about to go away.
    std::memcpy(&n, raw + 8, sizeof n);
    VXUnmapLargeBlock(raw, n);
    return;
  }
  std::free(raw);  // heap and global blocks both come from malloc/calloc
}

// Skips the tag space and rounds up to a multiple of 64. A raw address of 0x1000 gives 0x1010,
// then 0x104F, then 0x1040. The result lies at most 79 bytes after raw, so the caller must have
// asked for that much slack.
std::uint8_t* AlignedStart(std::uint8_t* raw) {
  auto p = reinterpret_cast<std::uintptr_t>(raw + kTagSpace);
  p = (p + 63) & ~std::uintptr_t(63);
  return reinterpret_cast<std::uint8_t*>(p);
}

}  // namespace

// ---------------------------------------------------------------- TVXFileBuffer

bool TVXFileBuffer::AllocateFile(const std::string& descriptor, bool useDisk, std::int64_t inSize) {
  // Any earlier content goes first, so after a failure the buffer counts as unallocated with size
  // 0, and Read, CopyFrom and Map all refuse to work.
  DeAllocate();
  if (inSize < 0) return false;
  fUseDisk = useDisk;
  if (useDisk) {
    if (!fFile.Create(descriptor.empty() ? "~vxtemp" : descriptor, VXGlobalSettings().TempPath)) return false;
    // The space is reserved now where the file system can do that, so that a full disk
    // is found here (and the image goes elsewhere) rather than row by row later.
    if (!fFile.SetSize(inSize) || !fFile.Reserve(inSize)) {
      fFile.Close();
      return false;
    }
  } else {
    try {
      fMemStream.assign(std::size_t(inSize), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  fSize = inSize;
  fAllocated = true;
  return true;
}

void TVXFileBuffer::DeAllocate() {
  fRegions.clear();  // the file goes away: nothing to write back
  fFile.Close();  // the file was unlinked when created; closing releases its space
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(fMemStream);
  fSize = 0;
  fAllocated = false;
}

// A range that reaches past fSize is refused as a whole; nothing is copied for the part that would
// fit.
bool TVXFileBuffer::Read(void* dst, std::int64_t size, std::int64_t pos) const {
  if (!fAllocated || pos < 0 || size < 0 || pos + size > fSize) return false;
  if (!fUseDisk) {
    std::memcpy(dst, fMemStream.data() + pos, std::size_t(size));
    return true;
  }
  return fFile.ReadAt(dst, std::size_t(size), pos);
}

bool TVXFileBuffer::CopyFrom(const void* source, std::int64_t size, std::int64_t destPos) {
  if (!fAllocated || destPos < 0 || size < 0 || destPos + size > fSize) return false;
  if (!fUseDisk) {
    std::memcpy(fMemStream.data() + destPos, source, std::size_t(size));
    return true;
  }
  return fFile.WriteAt(source, std::size_t(size), destPos);
}

// Returns a private copy of the range, not a view of the file. Two regions over the same bytes do
// not see each other's changes, and the one unmapped last wins. Without vxdRead the buffer starts
// uninitialised, and with vxdWrite all of it is written back, so the caller must then fill every
// byte.
std::uint8_t* TVXFileBuffer::Map(TVXDataAccessSet access, std::int64_t inSize, std::int64_t inPos) {
  if (!fAllocated || inSize <= 0) return nullptr;
  std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[std::size_t(inSize)]);
  if (!buf) return nullptr;
  if (access.Contains(vxdRead)) {
    if (!Read(buf.get(), inSize, inPos)) return nullptr;
  }
  std::uint8_t* p = buf.get();
  // Growing fRegions moves the Region records but not the buffers they own, so pointers handed out
  // earlier stay valid.
  fRegions.push_back(Region{inPos, inSize, std::move(buf), access});
  return p;
}

// The region is erased even when writing back fails, so ptr is dead after this call whatever it
// returns. Null and unknown pointers count as success.
bool TVXFileBuffer::UnMap(std::uint8_t* ptr) {
  if (!ptr) return true;
  for (auto it = fRegions.end(); it != fRegions.begin();) {
    --it;
    if (it->buffer.get() == ptr) {
      const bool ok = !it->access.Contains(vxdWrite) || CopyFrom(ptr, it->size, it->pos);
      fRegions.erase(it);
      return ok;
    }
  }
  return true;
}

// UnMap stands on the left of && so that it still runs after an earlier failure. The loop ends
// because each call erases the region it was given.
bool TVXFileBuffer::UnMapAll() {
  bool ok = true;
  while (!fRegions.empty()) ok = UnMap(fRegions.back().buffer.get()) && ok;
  return ok;
}

// Copies to the same offset in dest, in steps of at most 1 MiB: 2.5 MiB takes three rounds. Both
// buffers are unmapped first so that pending changes are included, which invalidates every pointer
// Map gave out for either of them.
bool TVXFileBuffer::CopyTo(TVXFileBuffer& dest, std::int64_t inSize, std::int64_t inPos) {
  if (!fAllocated || !dest.fAllocated) return false;
  if (!UnMapAll() || !dest.UnMapAll()) return false;
  std::vector<std::uint8_t> chunk(std::size_t(std::min<std::int64_t>(kOneMiB, std::max<std::int64_t>(inSize, 1))));
  for (std::int64_t done = 0; done < inSize;) {
    const std::int64_t n = std::min<std::int64_t>(kOneMiB, inSize - done);
    if (!Read(chunk.data(), n, inPos + done) || !dest.CopyFrom(chunk.data(), n, inPos + done)) return false;
    done += n;
  }
  return true;
}

// The regions travel with the file, so a pointer obtained from Map stays valid but must now be
// unmapped through the other object.
void TVXFileBuffer::Swap(TVXFileBuffer& o) noexcept {
  std::swap(fAllocated, o.fAllocated);
  std::swap(fUseDisk, o.fUseDisk);
  std::swap(fFile, o.fFile);
  fMemStream.swap(o.fMemStream);
  std::swap(fSize, o.fSize);
  fRegions.swap(o.fRegions);
}

// ---------------------------------------------------------------- layout and storage

int PixelFormatBits(TVXPixelFormat f) {
  switch (f) {
    case vxNull: return 0;
    case vx1g: return 1;
    case vx8p: case vx8g: return 8;
    case vx16g: return 16;
    case vx24RGB: case vxCIELab: return 24;
    case vx32f: case vxCMYK: case vx32RGB: return 32;
    case vx48RGB: return 48;
  }
  return 0;
}

int PixelFormatChannels(TVXPixelFormat f) {
  switch (f) {
    case vxNull: return 0;
    case vx1g: case vx8p: case vx8g: case vx16g: case vx32f: return 1;
    case vx24RGB: case vx48RGB: case vxCIELab: return 3;
    case vxCMYK: case vx32RGB: return 4;
  }
  return 0;
}

// Rounds the row up to whole alignment units, in 64-bit arithmetic. Five vx24RGB pixels at 32-bit
// alignment are 120 bits, hence 4 units and 16 bytes. An alignment of 0 or less counts as 32.
void TVXBitmap::DeriveLayout() {
  fBitCount = PixelFormatBits(fPixelFormat);
  fChannelCount = PixelFormatChannels(fPixelFormat);
  const std::int64_t a = fBitAlignment > 0 ? fBitAlignment : 32;
  fRowLen = ((std::int64_t(fWidth) * fBitCount + a - 1) / a) * (a / 8);
}

// The platform bitmap can be resized through its own interface, so its size and depth are taken
// over whenever they differ from the cached fields.
void TVXBitmap::SyncDIB() const {
  if (fLocation != vxTBitmap || !fBitmap) return;
  const TDIBitmap& d = *fBitmap;
  if (d.Width() == fWidth && d.Height() == fHeight && d.BitCount() == fBitCount) return;
  fWidth = d.Width();
  fHeight = d.Height();
  switch (d.BitCount()) {
    case 1: fPixelFormat = vx1g; break;
    // A depth of 8 cannot tell palette from gray, so an existing vx8p is kept.
    case 8: if (fPixelFormat != vx8p) fPixelFormat = vx8g; break;
    case 24: fPixelFormat = vx24RGB; break;
    default: fPixelFormat = vx32RGB; break;
  }
  fBitCount = PixelFormatBits(fPixelFormat);
  fChannelCount = PixelFormatChannels(fPixelFormat);
  // The platform bitmap decides its own row padding, so its figure is used instead of
  // DeriveLayout's.
  fRowLen = d.RowLen();
}

namespace {

// "an image of 9000 x 7000 pixels (180 MiB)"
std::string ImageSizeText(int w, int h, std::int64_t bytes) {
  return "an image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels (" + VXByteSizeText(bytes) + ")";
}

// Why the temporary folder did not take a file: full, or another reason.
std::string TemporaryFolderFailure(int err) {
  const std::string folder = "\"" + TemporaryDirectory(VXGlobalSettings().TempPath).string() + "\"";
  if (err == ENOSPC || err == EDQUOT) return "the temporary folder " + folder + " is full (" + FileErrorText(err) + ")";
  return "the temporary folder " + folder + " cannot take it (" + FileErrorText(err ? err : EIO) + ")";
}

[[noreturn]] void ThrowTemporaryFileError(const TVXFileBuffer& file, const char* what) {
  const int err = errno;
  throw EFileError(std::string(what) + " temporary file \"" + file.FileName().string() + "\": " +
                   (err ? FileErrorText(err) : std::string("the file could not take the image")));
}
}  // namespace

void TVXBitmap::FlushWorkingRow() {
  // Both fields are reset before UnMap, because the buffer is gone even if the write fails and an
  // exception must not leave a dangling pointer behind.
  fWorkingRow = -1;
  if (std::uint8_t* row = std::exchange(fWorkingMap, nullptr)) {
    errno = 0;
    if (!fMemMap.UnMap(row)) ThrowTemporaryFileError(fMemMap, "Write error on");
  }
}

void TVXBitmap::DropWorkingRow() noexcept {
  fWorkingRow = -1;
  fWorkingMap = nullptr;  // its buffer goes with the file buffer's regions
}

std::int64_t VXResidentBitmapBytes() { return gResidentBytes.load(std::memory_order_relaxed); }

bool TVXBitmap::WouldHoldInMemory(std::int64_t bytes) const {
  return bytes <= fMinFileSize && VXResidentBitmapBytes() - fResidentBytes + bytes <= VXResidentBitmapBudget();
}

void TVXBitmap::ReleaseStorage() {
  gResidentBytes.fetch_sub(fResidentBytes, std::memory_order_relaxed);
  fResidentBytes = 0;
  DropWorkingRow();
  fScanlinesToUnMapPtr.clear();
  fScanlinesToUnMapRow.clear();
  fMemMap.DeAllocate();
  if (!fEncapsulatedFromMemory) TaggedFree(fRealMemory);
  fRealMemory = nullptr;
  fMemory = nullptr;
  for (auto* f : fFragments) std::free(f);
  fFragments.clear();
  fRowsPerFragment = 0;
  if (!fEncapsulatedFromTBitmap) fBitmap.reset();
  else fBitmap.release();
  fEncapsulatedFromTBitmap = fEncapsulatedFromMemory = false;
}

// vx16g passes this check because AllocateBits turns it into vx8g for the platform bitmap.
void TVXBitmap::CheckPlatformFormat(TVXPixelFormat pf) {
  switch (pf) {
    case vx32f: throw EVXException("vx32f pixel format not allowed when VXBitmap.Location=vxTBitmap");
    case vxCMYK: throw EVXException("vxCMYK pixel format not allowed when VXBitmap.Location=vxTBitmap");
    case vx48RGB: throw EVXException("vxRGB48 pixel format not allowed when VXBitmap.Location=vxTBitmap");
    case vxCIELab: throw EVXException("vxCIELab pixel format not allowed when VXBitmap.Location=vxTBitmap");
    default: return;
  }
}

bool TVXBitmap::AllocateBits() {
  // a format the platform bitmap cannot hold is refused before any storage is released
  if (fLocation == vxTBitmap) CheckPlatformFormat(fPixelFormat);
  ReleaseStorage();
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == vxNull) return false;
  if (fPixelFormat == vx8p) fRGBPalette.resize(256);
  DeriveLayout();
  const std::int64_t size = fRowLen * fHeight;
  auto& gs = VXGlobalSettings();

  const bool inMemory = WouldHoldInMemory(size);
  if (fLocation == vxFile && inMemory) fLocation = vxMemory;
  else if (fLocation == vxMemory && !inMemory) fLocation = vxFile;
  auto resident = [this](std::int64_t n) {
    fResidentBytes = n;
    gResidentBytes.fetch_add(n, std::memory_order_relaxed);
  };

  fStorageFailure.clear();
  if (fLocation == vxFile) {
    errno = 0;
    if (fMemMap.AllocateFile("IMG", true, size)) {
      fFull = false;
      return true;
    }
    // Images go to a file by their size: in memory this one must still fit what the process may
    // have (a tenth left for the rest), or the kernel would end the process for it later.
    const int fileErr = errno;
    const std::uint64_t avail = AvailableMemoryBytes();
    if (avail > 0 && std::uint64_t(size) > avail / 10 * 9) {
      fStorageFailure = "Cannot hold " + ImageSizeText(fWidth, fHeight, size) + ": " + TemporaryFolderFailure(fileErr) +
                        ", and it does not fit in the memory this process may use (" +
                        VXByteSizeText(std::int64_t(std::min<std::uint64_t>(avail, std::uint64_t(1) << 62))) + ")";
      return false;
    }
    fLocation = vxMemory;
  }

  // A temporary file for an image that memory cannot hold (where the settings allow); else the
  // reason that no storage could be had.
  const auto InFileOrFail = [&] {
    errno = 0;
    if (gs.AutoLocateOnDisk && fMemMap.AllocateFile("IMG", true, size)) {
      fLocation = vxFile;
      fFull = false;
      return true;
    }
    fStorageFailure = "Not enough memory for " + ImageSizeText(fWidth, fHeight, size);
    if (gs.AutoLocateOnDisk) fStorageFailure += ", and " + TemporaryFolderFailure(errno);
    return false;
  };

  if (fLocation == vxMemory) {
    fRealMemory = TaggedAlloc(size + 128, fMemoryAllocator);
    if (fRealMemory) {
      resident(size + 128);
      fMemory = AlignedStart(fRealMemory);
      fFull = false;
      return true;
    }
    if (gs.AutoFragmentBitmap) {
      for (int count = 4; count < fHeight; count *= 2) {
        const int rpf = int((std::int64_t(fHeight) + count - 1) / count);
        const std::int64_t fragSize = fRowLen * rpf;
        if (fragSize < kTenMiB && count > 4) break;
        const int n = int((std::int64_t(fHeight) + rpf - 1) / rpf);
        std::vector<std::uint8_t*> frags;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
          std::uint8_t* f = GlobalAlloc(fragSize);
          if (f) frags.push_back(f); else ok = false;
        }
        if (ok) {
          resident(fragSize * n);
          fFragments = std::move(frags);
          fRowsPerFragment = rpf;
          fFull = false;
          return true;
        }
        for (auto* f : frags) std::free(f);
      }
    }
    return InFileOrFail();
  }

  // vxTBitmap. A platform bitmap lives in memory: one that the images held there cannot take
  // beside them goes to a temporary file instead, as any image would, rather than exhausting
  // the memory (a view keeps a huge image that way, and paints it from the file).
  if (CachedAvailableMemory() < std::uint64_t(size) || VXResidentBitmapBytes() + size > VXResidentBitmapBudget()) {
    return InFileOrFail();
  }
  int bits = 0;
  switch (fPixelFormat) {
    case vx1g: bits = 1; break;
    case vx8p: case vx8g: bits = 8; break;
    case vx16g: bits = 8; fPixelFormat = vx8g; break;
    case vx24RGB: bits = 24; break;
    case vx32RGB: bits = 32; break;
    default: return false;  // refused by CheckPlatformFormat before anything was released
  }
  auto dib = std::make_unique<TDIBitmap>();
  if (!dib->SetSize(1, 1, bits) || !dib->SetSize(fWidth, fHeight, bits)) return false;
  if (fPixelFormat == vx8g) dib->SetGrayPalette();
  fBitmap = std::move(dib);
  resident(size);
  DeriveLayout();
  fRowLen = fBitmap->RowLen();
  fFull = false;
  return true;
}

// After the flip, row counts from the bottom. The single block stores the top row first, while
// fragments and the file store the bottom row first. For a file, the pointer is good only until
// another row is requested or the working row is flushed.
std::uint8_t* TVXBitmap::ScanlineSlow(int row) {
  SyncDIB();
  if (fOrigin == vxboTOPLEFT) row = fHeight - 1 - row;
  switch (fLocation) {
    case vxMemory:
      // With 250 rows per fragment, row 600 is row 100 of fragment 2.
      if (!fFragments.empty())
        return fFragments[std::size_t(row / fRowsPerFragment)] + std::int64_t(row % fRowsPerFragment) * fRowLen;
      return fMemory + std::int64_t(fHeight - 1 - row) * fRowLen;
    case vxFile:
      if (row == fWorkingRow && fWorkingMap) return fWorkingMap;
      FlushWorkingRow();
      errno = 0;
      fWorkingMap = fMemMap.Map(fAccess, fRowLen, std::int64_t(row) * fRowLen);
      // A row that cannot be read (or no buffer for it) must not come back as a null
      // pointer that every caller would write through.
      if (!fWorkingMap) ThrowTemporaryFileError(fMemMap, "Read error on");
      // Set only after a successful mapping; on failure it keeps the -1 that FlushWorkingRow left.
      fWorkingRow = row;
      return fWorkingMap;
    case vxTBitmap:
      return fBitmap ? fBitmap->Scanline(row) : nullptr;
  }
  return nullptr;
}

// For a file, each call maps its own buffer, so several rows can be held at once, and each call
// needs a matching FreeRow for its changes to be written back. Elsewhere it is the same as
// Scanline.
std::uint8_t* TVXBitmap::GetRow(int row) {
  if (fLocation != vxFile) return Scanline(row);
  FlushWorkingRow();  // the fresh buffer must see what the working row holds
  const int r = fOrigin == vxboTOPLEFT ? fHeight - 1 - row : row;
  errno = 0;
  std::uint8_t* p = fMemMap.Map(fAccess, fRowLen, std::int64_t(r) * fRowLen);
  if (!p) ThrowTemporaryFileError(fMemMap, "Read error on");
  fScanlinesToUnMapPtr.push_back(p);
  // The caller's row number is stored, not the flipped one, because FreeRow compares against what
  // the caller passes.
  fScanlinesToUnMapRow.push_back(row);
  return p;
}

void TVXBitmap::FreeRow(int row) {
  if (fLocation != vxFile) return;
  FlushWorkingRow();  // a cached working row would hide what this row writes back
  // Searches from the newest entry and frees one mapping per call, so a row fetched twice must be
  // freed twice. A row that was not fetched is ignored.
  for (std::size_t i = fScanlinesToUnMapRow.size(); i-- > 0;) {
    if (fScanlinesToUnMapRow[i] == row) {
      errno = 0;
      const bool ok = fMemMap.UnMap(fScanlinesToUnMapPtr[i]);
      // Both lists drop the entry before any throw, since UnMap has already destroyed the buffer.
      fScanlinesToUnMapPtr.erase(fScanlinesToUnMapPtr.begin() + std::ptrdiff_t(i));
      fScanlinesToUnMapRow.erase(fScanlinesToUnMapRow.begin() + std::ptrdiff_t(i));
      if (!ok) ThrowTemporaryFileError(fMemMap, "Write error on");
      return;
    }
  }
}

// Column 10 of a vx24RGB row starts 30 bytes in. The pointer lives no longer than the one from
// Scanline.
std::uint8_t* TVXBitmap::GetSegment(int row, int col, int /*width*/) {
  std::uint8_t* p = Scanline(row);
  return p ? p + std::int64_t(col) * (BitCount() / 8) : nullptr;
}

// Rows already handed out by GetRow keep the access they were mapped with.
void TVXBitmap::SetAccess(TVXDataAccessSet a) {
  if (a == fAccess) return;
  FlushWorkingRow();  // the working row was mapped with the old access
  fAccess = a;
}

void TVXBitmap::SwapStorage(TVXBitmap& o) noexcept {
  fMemMap.Swap(o.fMemMap);
  std::swap(fWorkingMap, o.fWorkingMap);
  std::swap(fWorkingRow, o.fWorkingRow);
  std::swap(fMemory, o.fMemory);
  std::swap(fRealMemory, o.fRealMemory);
  std::swap(fBitmap, o.fBitmap);
  fScanlinesToUnMapPtr.swap(o.fScanlinesToUnMapPtr);
  fScanlinesToUnMapRow.swap(o.fScanlinesToUnMapRow);
  std::swap(fLocation, o.fLocation);
  std::swap(fWidth, o.fWidth);
  std::swap(fHeight, o.fHeight);
  std::swap(fBitCount, o.fBitCount);
  std::swap(fChannelCount, o.fChannelCount);
  std::swap(fRowLen, o.fRowLen);
  std::swap(fPixelFormat, o.fPixelFormat);
  std::swap(fBitAlignment, o.fBitAlignment);
  std::swap(fOrigin, o.fOrigin);
  std::swap(fFull, o.fFull);
  std::swap(fEncapsulatedFromTBitmap, o.fEncapsulatedFromTBitmap);
  std::swap(fEncapsulatedFromMemory, o.fEncapsulatedFromMemory);
  fFragments.swap(o.fFragments);
  std::swap(fRowsPerFragment, o.fRowsPerFragment);
  std::swap(fResidentBytes, o.fResidentBytes);
  fRGBPalette.swap(o.fRGBPalette);
}

void TVXBitmap::SwitchStorage(TVXBitmap& other) {
  // Without this test, ReleaseStorage would destroy the very pixels that are to be taken over.
  if (&other == this) return;
  ReleaseStorage();
  const TVXLocation keep = fLocation;
  SwapStorage(other);
  // other has received this bitmap's old dimensions but no storage, so it is made a proper empty
  // bitmap.
  other.fWidth = other.fHeight = 0;
  other.fPixelFormat = vxNull;
  other.DeriveLayout();
  other.fLocation = keep;
}

void TVXBitmap::SetLocation(TVXLocation loc) {
  if (loc == fLocation) return;
  fFullReallocate = true;
  // With no pixels to move, only the wish is recorded, and the next AllocateBits acts on it.
  if (IsEmpty()) {
    fLocation = loc;
    return;
  }
  TVXBitmap tmp;
  tmp.SwapStorage(*this);  // this is now empty, with tmp's (empty) layout
  const TVXLocation from = tmp.fLocation;
  fWidth = tmp.fWidth;
  fHeight = tmp.fHeight;
  fPixelFormat = tmp.fPixelFormat;
  fBitAlignment = tmp.fBitAlignment;
  fOrigin = tmp.fOrigin;
  fRGBPalette = tmp.fRGBPalette;
  fLocation = loc;
  bool ok;
  try {
    ok = AllocateBits();
  } catch (...) {
    ReleaseStorage();
    SwapStorage(tmp);  // a format the new place does not allow: keep the pixels where they were
    throw;
  }
  // The second case arises, for example, when an image no larger than fMinFileSize is sent from
  // memory to a file: AllocateBits puts it back in memory, and the fresh block is not needed.
  if (!ok || fLocation == from) {
    // could not move (or the placement rule put it back): keep the old storage
    ReleaseStorage();
    SwapStorage(tmp);
    if (!ok) return;
    fLocation = from;
    return;
  }
  ConvertRowsFrom(tmp);
  fRGBPalette = tmp.fRGBPalette;
  // The alpha channel follows to memory or a file, but is left where it is when the image goes to
  // a platform bitmap.
  if (fAlphaChannel && loc != vxTBitmap) fAlphaChannel->SetLocation(loc);
}

void TVXBitmap::SetMemoryAllocator(TVXMemoryAllocator a) {
  // This runs before the new choice is stored, which then affects only single blocks allocated
  // later; fragments and files do not consult it.
  FreeImage(true);
  fMemoryAllocator = a;
}
