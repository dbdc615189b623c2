// TVXBitmap: construction, allocation, filling, size changes, the alpha plane, copying,
// the canvas and change notification. Storage lives in bitmap_storage.cpp, format
// conversions in bitmap_convert.cpp.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/core/sysmem.h"
#include "suite/bitmap/vxxBitmaps.h"

// TRGB is built blue first. That is the byte order of a vx24RGB row, so a TRGB can be copied into
// a row as three bytes.
TRGB TColor2TRGB(TColor c) { return TRGB{GetBValue(c), GetGValue(c), GetRValue(c)}; }
TColor TRGB2TColor(TRGB c) { return RGBColor(c.r, c.g, c.b); }

namespace {
// The value is worked out once, on the first call, and then kept for the life of the process.
// Later changes in available memory have no effect.
std::int64_t DerivedMinFileSize() {
  static const std::int64_t derived = [] {
    // What this process may really have, not only what the machine holds: a cgroup or an
    // address-space limit that is smaller must send large images to a temporary file.
    const std::uint64_t mem = AvailableMemoryBytes();
    // A reported 0 gives 33554432 bytes (32 MiB). Otherwise about 91 percent is used, so 1100 MB
    // available gives 1000 MB.
    return mem == 0 ? std::int64_t(33554432) : std::int64_t(double(mem) / 1.1);
  }();
  return derived;
}

std::int64_t DefaultMinFileSize() {
  // A negative setting means "derive it". Zero is a valid explicit value here and is passed on.
  const std::int64_t def = VXGlobalSettings().DefMinFileSize;
  return def >= 0 ? def : DerivedMinFileSize();
}
}  // namespace

std::int64_t VXResidentBitmapBudget() {
  const std::int64_t set = VXGlobalSettings().MaxResidentBitmapBytes;
  // Unlike DefMinFileSize, a setting of 0 also falls back to the derived size.
  return set > 0 ? set : DerivedMinFileSize();
}

// ---------------------------------------------------------------- construction

TVXBitmap::TVXBitmap() : fMinFileSize(DefaultMinFileSize()) { DeriveLayout(); }

// Allocate ends in Changed, so the modified flag is cleared afterwards and a new image starts
// unmodified. A failed allocation is not reported here; it shows as IsEmpty.
TVXBitmap::TVXBitmap(int w, int h, TVXPixelFormat pf, double fillValue, int alpha) : TVXBitmap() {
  Allocate(w, h, pf, fillValue, alpha);
  fModified = false;
}

TVXBitmap::TVXBitmap(int w, int h, TColor fillColor, int alpha) : TVXBitmap() {
  Allocate(w, h, fillColor, alpha);
  fModified = false;
}

TVXBitmap::TVXBitmap(TObject* image) : TVXBitmap() {
  Assign(image);
  fModified = false;
}

// The rectangle is inclusive: Left 10 and Right 19 give a width of 10. A null image gives an empty
// bitmap.
TVXBitmap::TVXBitmap(TVXBitmap* image, const TRect& r) : TVXBitmap() {
  if (image) {
    Allocate(r.Right - r.Left + 1, r.Bottom - r.Top + 1, image->PixelFormat());
    image->CopyRectTo(this, r.Left, r.Top, 0, 0, Width(), Height());
  }
  fModified = false;
}

TVXBitmap::~TVXBitmap() { ReleaseStorage(); }

bool TVXBitmap::IsEmpty() const { return Width() == 0 || Height() == 0 || RowLen() == 0 || BitCount() == 0; }

// Drops the pixels and resets size and format. Callers that want to record a size for the empty
// image must set it after this call, because it is zeroed here. With freeAlpha false the alpha
// plane stays attached with its own size.
void TVXBitmap::FreeImage(bool freeAlpha) {
  ReleaseStorage();
  if (freeAlpha) fAlphaChannel.reset();
  fWidth = fHeight = 0;
  fPixelFormat = vxNull;
  DeriveLayout();
  fFull = false;
  // Keeps the next Allocate from taking its shortcut for an unchanged size and format.
  fFullReallocate = true;
}

void TVXBitmap::SetBitAlignment(int a) {
  // An alignment that is not a positive multiple of 8 is ignored without an error.
  if (a == fBitAlignment || a <= 0 || a % 8 != 0) return;
  fBitAlignment = a;
  if (!IsEmpty()) {
    // A new alignment can change the row length, so the old rows are parked in tmp and copied into
    // freshly allocated storage. The palette goes with the storage and is put back at the end.
    TVXBitmap tmp;
    tmp.SwapStorage(*this);
    fWidth = tmp.fWidth; fHeight = tmp.fHeight; fPixelFormat = tmp.fPixelFormat;
    fOrigin = tmp.fOrigin; fLocation = tmp.fLocation; fBitAlignment = a;
    if (AllocateBits()) ConvertRowsFrom(tmp);
    fRGBPalette = tmp.fRGBPalette;
  }
}

// ---------------------------------------------------------------- allocation and fill

bool TVXBitmap::Allocate(int w, int h, TVXPixelFormat pf, double fillValue, int alpha) {
  // Storage is reused if size and format match and no reallocation is pending. With fillValue -1
  // and alpha 255 as well, the old pixels and any alpha plane are left untouched.
  const bool same = !fFullReallocate && w == Width() && h == Height() && pf == PixelFormat() && !IsEmpty();
  if (!same || fillValue != -1 || alpha != 255) {
    fWidth = w;
    fHeight = h;
    fPixelFormat = pf;
    // The size and format are tested first, so AllocateBits is not called for a non-positive size
    // or for vxNull.
    const bool ok = (w > 0 && h > 0 && pf != vxNull) && AllocateBits();
    fFullReallocate = false;
    // Failure leaves an empty image without an alpha plane, and listeners are told before false is
    // returned.
    if (!ok) {
      FreeImage(true);
      Changed();
      return false;
    }
    // An existing plane follows the image to its new size and becomes opaque again. An image that
    // is itself an alpha plane is skipped, since it carries no plane of its own.
    if (fAlphaChannel && !fIsAlpha) {
      fAlphaChannel->Allocate(w, h, vx8g, 255);
      fAlphaChannel->fFull = true;
    }
  }
  // Transparent white sets the colours to white and the alpha to 0, creating the plane if needed.
  // The alpha argument is then ignored.
  if (fillValue == VX_TRANSPARENT_WHITE) {
    Fill(VX_TRANSPARENT_WHITE);
    if (!fIsAlpha) {
      AlphaChannel()->Fill(0);
      fAlphaChannel->fFull = false;
    }
  } else if (fillValue != -1) {
    Fill(fillValue);
  }
  // A uniform alpha below 255 needs a plane, and AlphaChannel() creates it at the current size
  // when there is none.
  if (alpha < 255 && !fIsAlpha && fillValue != VX_TRANSPARENT_WHITE) {
    AlphaChannel()->Fill(alpha);
    fAlphaChannel->fFull = false;
  }
  Changed();
  return true;
}

bool TVXBitmap::Allocate(int w, int h, TColor fillColor, int alpha) {
  return Allocate(w, h, vx24RGB, double(fillColor), alpha);
}

// Turns the value into the bytes of one pixel, repeats them into one row and copies that row over
// the whole image. How the value is read depends on the format: a level for grey, an index for
// vx8p, a TColor for the RGB formats.
void TVXBitmap::Fill(double value) {
  if (IsEmpty()) return;
  const TVXPixelFormat pf = PixelFormat();
  const int w = Width(), h = Height();
  const std::int64_t rowlen = RowLen();
  // white for the transparent-white fill value in any format
  const bool white = value == VX_TRANSPARENT_WHITE;
  // The value is cut towards zero, so 127.9 fills like 127.
  const std::int64_t iv = white ? 0xFFFFFF : std::int64_t(std::trunc(value));
  std::vector<std::uint8_t> pattern;  // one pixel's bytes
  bool full = false;
  auto bytesOf = [&](const void* p, std::size_t n) {
    pattern.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
  };
  switch (pf) {
    // A pixel here is smaller than a byte, so it cannot go through the byte pattern. Any nonzero
    // value sets all bits, including the unused ones at the end of a row.
    case vx1g: {
      const std::uint8_t b = (white || iv != 0) ? 0xFF : 0x00;
      full = b == 0xFF;
      const TVXDataAccessSet a = Access();
      // Rows are overwritten in full, so write access is enough. The caller's access mode is saved
      // first and restored after the loop.
      SetAccess({vxdWrite});
      for (int y = 0; y < h; ++y) std::memset(Scanline(y), b, std::size_t(rowlen));
      SetAccess(a);
      fFull = full;
      return;
    }
    // The low byte of the value is kept, so 256 fills with 0.
    case vx8p: case vx8g: { const std::uint8_t b = white ? 255 : std::uint8_t(iv); full = b == 255; bytesOf(&b, 1); break; }
    case vx16g: { const std::uint16_t v = white ? 65535 : std::uint16_t(iv); full = v == 65535; bytesOf(&v, 2); break; }
    case vx24RGB: { const TRGB c = TColor2TRGB(TColor(iv)); full = iv == 0xFFFFFF; bytesOf(&c, 3); break; }
    case vx32f: { const float f = white ? 1.0f : float(iv); full = f == 1.0f; bytesOf(&f, 4); break; }
    // White is 255 in all four bytes, because the conversion to RGB multiplies the fourth byte by
    // the others: 255 * 255 / 255 = 255.
    case vxCMYK: { const std::uint32_t v = white ? 0xFFFFFFFFu : std::uint32_t(iv); bytesOf(&v, 4); break; }
    case vx48RGB: {
      const TColor c = TColor(iv);
      // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255 becomes
      // 65535.
      const TRGB48 v{std::uint16_t(GetRValue(c) * 257), std::uint16_t(GetGValue(c) * 257), std::uint16_t(GetBValue(c) * 257)};
      full = iv == 0xFFFFFF;
      bytesOf(&v, 6);
      break;
    }
    case vxCIELab: {
      // The value is packed with lightness in the low byte, then a, then b, the last two as signed
      // bytes.
      const TCIELab v = white ? TCIELab{255, 0, 0} : TCIELab{std::uint8_t(iv), std::int8_t(iv >> 8), std::int8_t(iv >> 16)};
      bytesOf(&v, 3);
      break;
    }
    case vx32RGB: {
      const TRGB c = TColor2TRGB(TColor(iv));
      const TRGBA v{c.b, c.g, c.r, 255};
      full = iv == 0xFFFFFF;
      bytesOf(&v, 4);
      break;
    }
    case vxNull: return;
  }
  // build one full row and copy it into every row
  std::vector<std::uint8_t> row(std::size_t(rowlen), 0);
  const std::size_t ps = pattern.size();
  for (int x = 0; x < w; ++x) std::memcpy(row.data() + std::size_t(x) * ps, pattern.data(), ps);
  const TVXDataAccessSet a = Access();
  SetAccess({vxdWrite});
  for (int y = 0; y < h; ++y) std::memcpy(Scanline(y), row.data(), row.size());
  SetAccess(a);
  fFull = full;
}

// ---------------------------------------------------------------- size changes

void TVXBitmap::SetWidth(int v) {
  if (v == Width()) return;
  if (fLocation == vxTBitmap && fBitmap) {
    // FreeImage zeroes both dimensions, so a width of 0 or less also loses the height. The alpha
    // plane is kept.
    if (v <= 0) { FreeImage(false); fWidth = std::max(v, 0); return; }
    fBitmap->SetSize(v, fBitmap->Height(), fBitmap->BitCount());
    SyncDIB();
    if (fAlphaChannel) fAlphaChannel->SetWidth(v);
    return;
  }
  ChangeSize(v, fHeight);
}

void TVXBitmap::SetHeight(int v) {
  if (v == Height()) return;
  if (fLocation == vxTBitmap && fBitmap) {
    if (v <= 0) { FreeImage(false); fHeight = std::max(v, 0); return; }
    fBitmap->SetSize(fBitmap->Width(), v, fBitmap->BitCount());
    SyncDIB();
    if (fAlphaChannel) fAlphaChannel->SetHeight(v);
    return;
  }
  ChangeSize(fWidth, v);
}

// Keeps the old content at the top left, cutting or extending at the right and bottom. Pixels
// beyond the old size are not filled here; Resize takes care of its margins itself.
void TVXBitmap::ChangeSize(int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (IsEmpty()) {
    // only the numbers are recorded
    fWidth = w;
    fHeight = h;
    DeriveLayout();
    if (fAlphaChannel) { fAlphaChannel->fWidth = w; fAlphaChannel->fHeight = h; }
    return;
  }
  if (w == 0 || h == 0) {
    // FreeImage clears the size, so the requested numbers are written back after it. A 0 x 50
    // image thus remembers its height of 50.
    FreeImage(true);
    fWidth = w;
    fHeight = h;
    return;
  }
  // tmp takes the old rows, so this bitmap can get storage with a new layout. The layout fields
  // must be set before AllocateBits, and tmp must live until the rows are copied.
  TVXBitmap tmp;
  tmp.SwapStorage(*this);
  fWidth = w;
  fHeight = h;
  fPixelFormat = tmp.fPixelFormat;
  fBitAlignment = tmp.fBitAlignment;
  fOrigin = tmp.fOrigin;
  fLocation = tmp.fLocation;
  fRGBPalette = tmp.fRGBPalette;
  // On failure the old pixels go away with tmp and the image ends up empty, so callers have to
  // check IsEmpty.
  if (!AllocateBits()) {
    FreeImage(true);
    return;
  }
  ConvertRowsFrom(tmp);
  if (fAlphaChannel) fAlphaChannel->ChangeSize(w, h);
  // The added area has unknown content, so the image can no longer be claimed to be full.
  fFull = false;
}

// ---------------------------------------------------------------- pixels and palette

TRGB TVXBitmap::Pixels(int x, int y) {
  const std::uint8_t* r = Scanline(y);
  switch (PixelFormat()) {
    case vx24RGB: return TRGB{r[3 * x], r[3 * x + 1], r[3 * x + 2]};
    case vx32RGB: return TRGB{r[4 * x], r[4 * x + 1], r[4 * x + 2]};
    case vx8g: return TRGB{r[x], r[x], r[x]};
    case vx8p: return GetPalette(r[x]);
    // The leftmost pixel is the highest bit. For x = 10 that is byte 1 with mask 0x20.
    case vx1g: { const std::uint8_t v = (r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0; return TRGB{v, v, v}; }
    // The remaining formats borrow the normal conversion: one pixel is copied into a 1 x 1 bitmap
    // and converted to vx24RGB. This builds a bitmap per call, so it is costly in loops over many
    // pixels.
    default: {
      TVXBitmap one(1, 1, PixelFormat());
      CopyRectTo(&one, x, y, 0, 0, 1, 1);
      one.SetPixelFormat(vx24RGB);
      const std::uint8_t* p = one.Scanline(0);
      return TRGB{p[0], p[1], p[2]};
    }
  }
}

// Writes directly into the row without calling Changed. Formats other than the three handled here
// are left unchanged.
void TVXBitmap::SetPixels(int x, int y, TRGB v) {
  std::uint8_t* r = Scanline(y);
  switch (PixelFormat()) {
    case vx24RGB: std::memcpy(r + 3 * x, &v, 3); break;
    // Three bytes are copied, so the fourth byte of the pixel keeps its value.
    case vx32RGB: std::memcpy(r + 4 * x, &v, 3); break;
    // Fixed weights that add up to 100, so white stays 255. Pure red gives 255 * 21 / 100 = 53.
    case vx8g: r[x] = std::uint8_t((v.r * 21 + v.g * 71 + v.b * 8) / 100); break;
    default: break;
  }
}

std::uint8_t TVXBitmap::Alpha(int x, int y) {
  // No plane means fully opaque.
  if (!fAlphaChannel) return 255;
  return fAlphaChannel->Scanline(y)[x];
}

void TVXBitmap::SetAlpha(int x, int y, std::uint8_t v) {
  // Creates an opaque plane on first use, so setting a single pixel allocates alpha for the whole
  // image.
  AlphaChannel()->Scanline(y)[x] = v;
  if (v != 255) fAlphaChannel->fFull = false;
}

TRGB TVXBitmap::GetPalette(int index) const {
  if (index < 0 || std::size_t(index) >= fRGBPalette.size()) return TRGB{0, 0, 0};
  return fRGBPalette[std::size_t(index)];
}

void TVXBitmap::SetPalette(int index, TRGB value) {
  if (index < 0 || index > 255) return;
  // The first write extends a short palette to 256 black entries, so any index from 0 to 255 can
  // be stored.
  if (fRGBPalette.size() < 256) fRGBPalette.resize(256, TRGB{0, 0, 0});
  fRGBPalette[std::size_t(index)] = value;
  // The platform bitmap has its own palette, which must change together with this one or drawing
  // would show the old colour.
  if (fLocation == vxTBitmap && fBitmap) fBitmap->Palette()[std::size_t(index)] = TRGBQuad{value.b, value.g, value.r, 0};
}

void TVXBitmap::CopyPaletteTo(TVXBaseBitmap* dest) const {
  auto* d = dynamic_cast<TVXBitmap*>(dest);
  if (!d || d == this) return;
  d->fRGBPalette = fRGBPalette;
  d->fPaletteUsed = fPaletteUsed;
}

// ---------------------------------------------------------------- alpha plane

TVXBitmap* TVXBitmap::AlphaChannel() {
  fAlphaLocation = iaAlphaChannel;
  if (!fAlphaChannel) {
    auto a = std::make_unique<TVXBitmap>();
    // This mark stops the plane from being given an alpha plane of its own in Allocate, AssignEx
    // and Resize.
    a->fIsAlpha = true;
    // The plane of a platform bitmap lives in ordinary memory; otherwise it uses the same kind of
    // storage as the image.
    a->fLocation = fLocation == vxTBitmap ? vxMemory : fLocation;
    a->fMinFileSize = fMinFileSize;
    if (Width() > 0 && Height() > 0) {
      a->Allocate(Width(), Height(), vx8g, 255);
    } else {
      // an empty image gets an empty plane that already has its format, so that a later
      // size change allocates it
      a->fPixelFormat = vx8g;
      a->fWidth = Width();
      a->fHeight = Height();
      a->DeriveLayout();
    }
    a->fFull = true;
    a->fModified = false;
    fAlphaChannel = std::move(a);
  }
  return fAlphaChannel.get();
}

// With validate set this also changes the image: a plane whose samples are all 255 is deleted. The
// scan ends at the first other value. A plane without rows counts as opaque and is deleted too.
bool TVXBitmap::HasAlphaChannel(bool validate) {
  if (!fAlphaChannel) return false;
  if (validate) {
    // rows written through Scanline do not clear Full, so the samples are always looked at
    bool all = true;
    {
      TVXBitmap& a = *fAlphaChannel;
      const int w = a.Width();
      for (int y = 0; y < a.Height() && all; ++y) {
        const std::uint8_t* r = a.Scanline(y);
        for (int x = 0; x < w; ++x)
          if (r[x] != 255) { all = false; break; }
      }
    }
    if (all) fAlphaChannel.reset();
  }
  return fAlphaChannel != nullptr;
}

// Merging blends the pixels with the background before the plane goes, and applies to vx24RGB; in
// other formats the plane is dropped without blending. Without a plane nothing happens and no
// change is reported.
void TVXBitmap::RemoveAlphaChannel(bool merge, TColor backgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  if (merge && PixelFormat() == vx24RGB) {
    const TRGB bg = TColor2TRGB(backgroundColor);
    // Blue first, to match the byte order within a pixel.
    const int bgc[3] = {bg.b, bg.g, bg.r};
    TVXBitmap& a = *fAlphaChannel;
    const int w = Width();
    std::vector<std::uint8_t> arow(std::size_t(std::max(w, 1)));
    for (int y = 0; y < Height(); ++y) {
      std::memcpy(arow.data(), a.Scanline(y), std::size_t(w));
      std::uint8_t* p = Scanline(y);
      for (int x = 0; x < w; ++x) {
        const int al = arow[std::size_t(x)] * 1024;
        for (int c = 0; c < 3; ++c) {
          // The scaling by 1024 and the shift by 18 together divide by 256. With background 100,
          // pixel 200 and alpha 128 this is 100 + ((100 * 131072) >> 18) = 150. Alpha 0 gives
          // exactly the background.
          const int v = bgc[c] + (((p[3 * x + c] - bgc[c]) * al) >> 18);
          p[3 * x + c] = std::uint8_t(v & 0xFF);
        }
      }
    }
  }
  fAlphaChannel.reset();
  Changed();
}

// Takes ownership of the plane; null removes the present one. The size is not compared with the
// image, which is the job of SyncAlphaChannel.
void TVXBitmap::ReplaceAlphaChannel(std::unique_ptr<TVXBitmap> value) {
  fAlphaChannel = std::move(value);
  if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
}

// Hands the plane to the caller and leaves the image without one. The result is null when there
// was no plane and none was to be created.
std::unique_ptr<TVXBitmap> TVXBitmap::DetachAlphaChannel(bool createIfNotExists) {
  if (!fAlphaChannel && createIfNotExists) AlphaChannel();
  return std::move(fAlphaChannel);
}

void TVXBitmap::SyncAlphaChannel() {
  if (!fAlphaChannel) return;
  if (fAlphaChannel->Width() != Width() || fAlphaChannel->Height() != Height()) {
    // A plane without pixels has nothing to scale, so it is allocated as opaque; one with content
    // is resampled to the image size.
    if (fAlphaChannel->IsEmpty()) {
      fAlphaChannel->Allocate(Width(), Height(), vx8g, 255);
      fAlphaChannel->fFull = true;
    } else {
      fAlphaChannel->Resample(Width(), Height(), rfNone, false, false);
    }
  }
}

// ---------------------------------------------------------------- copying

void TVXBitmap::CopyDescriptiveFrom(const TVXBitmap& s) {
  fRGBPalette = s.fRGBPalette;
  fPaletteUsed = s.fPaletteUsed;
  fDefaultDitherMethod = s.fDefaultDitherMethod;
  fBlackValue = s.fBlackValue;
  fWhiteValue = s.fWhiteValue;
  fContrast = s.fContrast;
  fColorProfile = s.fColorProfile;
}

const TVXColorProfile& TVXBitmap::RenderColorProfile() {
  static const TVXColorProfile srgb = TVXColorProfile::SRGBICC();
  return srgb;
}

// Copies bytes without converting them, so both bitmaps must already have the same pixel format
// and this one must have its storage. The caller's access modes are in force again at the end.
void TVXBitmap::CopyPixelsFrom(TVXBitmap& src) {
  const TVXDataAccessSet sa = src.Access(), da = Access();
  // When both images are in files with the same layout, the data is copied as one block instead of
  // row by row.
  if (fLocation == vxFile && src.fLocation == vxFile && fRowLen == src.fRowLen && fHeight == src.fHeight &&
      fOrigin == src.fOrigin) {
    // A row still held in a working buffer has to reach its file first, or the block copy would
    // move old data.
    FlushWorkingRow();
    src.FlushWorkingRow();
    // Cleared so that the error text cannot come from an earlier, unrelated failure.
    errno = 0;
    if (!src.fMemMap.CopyTo(fMemMap, fRowLen * fHeight, 0))
      throw EFileError("Cannot copy the image between temporary files: " +
                       std::string(errno ? std::strerror(errno) : "the file could not take it"));
    return;
  }
  src.SetAccess({vxdRead});
  SetAccess({vxdWrite});
  const std::int64_t n = std::min(fRowLen, src.RowLen());
  const int h = std::min(fHeight, src.Height());
  for (int y = 0; y < h; ++y) std::memcpy(Scanline(y), src.Scanline(y), std::size_t(n));
  src.SetAccess(sa);
  SetAccess(da);
}

// Makes this image a copy of the source while keeping its own storage location. A null source or
// the image itself is ignored, and an object of a foreign type raises an exception.
void TVXBitmap::AssignEx(TObject* source, bool assignParams) {
  if (!source || source == this) return;
  if (auto* dib = dynamic_cast<TDIBitmap*>(source)) {
    CopyFromDIB(*dib);
    return;
  }
  auto* src = dynamic_cast<TVXBitmap*>(source);
  if (!src) throw EVXException("Invalid Source");

  fFullReallocate = true;
  // A platform bitmap is not emptied by an empty source; it keeps its pixels.
  if (fLocation == vxTBitmap && src->IsEmpty()) return;
  const int w = src->Width(), h = src->Height();
  const TVXPixelFormat pf = src->PixelFormat();
  // Alignment and origin are taken over before AllocateBits, so that the new storage is laid out
  // like the source and its rows can be copied as bytes.
  fBitAlignment = src->fBitAlignment;
  fAlphaLocation = src->fAlphaLocation;
  fOrigin = src->fOrigin;
  if (src->IsEmpty()) {
    // The size and format of the empty source are recorded after this call, since it resets them.
    FreeImage(false);
    fWidth = w;
    fHeight = h;
    fPixelFormat = pf;
    DeriveLayout();
  } else {
    fWidth = w;
    fHeight = h;
    fPixelFormat = pf;
    if (!AllocateBits()) {
      FreeImage(true);
      Changed();
      return;
    }
    fFullReallocate = false;
    CopyPixelsFrom(*src);
  }
  fFull = src->fFull;
  if (!fIsAlpha) {
    if (src->fAlphaChannel) {
      // The plane is copied by the same method, without parameters. Because the plane is marked
      // fIsAlpha, the recursion ends there.
      AlphaChannel()->AssignEx(src->fAlphaChannel.get(), false);
      fAlphaChannel->fIsAlpha = true;
      fAlphaChannel->fFull = src->fAlphaChannel->fFull;
    } else {
      fAlphaChannel.reset();
    }
    // Set a second time because AlphaChannel() has just changed it to iaAlphaChannel.
    fAlphaLocation = src->fAlphaLocation;
  }
  CopyDescriptiveFrom(*src);
  if (assignParams && src->fIOParams) Params() = *src->fIOParams;
  Changed();
}

// Does the work of an assignment by exchanging storage instead of copying pixels. Afterwards the
// other bitmap no longer holds its image or its alpha plane, so the caller should treat it as used
// up.
void TVXBitmap::TakeOver(TVXBitmap& other) {
  if (&other == this) return;
  // Assign's rules for an empty source (a platform bitmap keeps its pixels, say).
  if (other.IsEmpty()) {
    AssignEx(&other, true);
    return;
  }
  // The descriptive fields first: taking the storage swaps the palettes.
  CopyDescriptiveFrom(other);
  SwitchStorage(other);
  fFullReallocate = true;
  fAlphaLocation = other.fAlphaLocation;
  if (!fIsAlpha) fAlphaChannel = std::move(other.fAlphaChannel);
  if (other.fIOParams) Params() = *other.fIOParams;
  Changed();
}

// Chooses the format from the bit depth, allocates, then copies the rows. An 8-bit bitmap counts
// as grey when entry i of its palette is (i, i, i) for all 256 entries; otherwise it becomes vx8p.
void TVXBitmap::CopyFromDIB(TDIBitmap& dib) {
  TVXPixelFormat pf = vx24RGB;
  switch (dib.BitCount()) {
    case 1: pf = vx1g; break;
    case 8: {
      bool grey = true;
      for (int i = 0; i < 256 && grey; ++i) {
        const auto& q = dib.Palette()[std::size_t(i)];
        grey = q.r == i && q.g == i && q.b == i;
      }
      pf = grey ? vx8g : vx8p;
      break;
    }
    case 24: pf = vx24RGB; break;
    default: pf = vx24RGB; break;  // 32-bit: colour into the pixels, the fourth byte into alpha
  }
  fFullReallocate = true;
  fColorProfile = {};  // a platform bitmap's pixels are sRGB
  if (!Allocate(dib.Width(), dib.Height(), pf)) return;
  if (pf == vx8p)
    for (int i = 0; i < 256; ++i) {
      const auto& q = dib.Palette()[std::size_t(i)];
      // Entries are written by index, so this depends on the palette having its 256 entries after
      // Allocate.
      fRGBPalette[std::size_t(i)] = TRGB{q.b, q.g, q.r};
    }
  const int w = dib.Width();
  if (dib.BitCount() == 32) {
    TVXBitmap* a = AlphaChannel();
    for (int y = 0; y < dib.Height(); ++y) {
      const std::uint8_t* s = dib.Scanline(y);
      std::uint8_t* d = Scanline(y);
      std::uint8_t* ar = a->Scanline(y);
      for (int x = 0; x < w; ++x) {
        d[3 * x] = s[4 * x]; d[3 * x + 1] = s[4 * x + 1]; d[3 * x + 2] = s[4 * x + 2];
        ar[x] = s[4 * x + 3];
      }
    }
    // Drops the plane again if the fourth bytes were all 255.
    HasAlphaChannel(true);
  } else {
    const std::int64_t n = std::min(RowLen(), dib.RowLen());
    for (int y = 0; y < dib.Height(); ++y) std::memcpy(Scanline(y), dib.Scanline(y), std::size_t(n));
    // The other depths carry no alpha, so a plane left from the previous image must not survive.
    fAlphaChannel.reset();
  }
  Changed();
}

// Takes over pixels, palette and colour profile, but not alpha, grey window or parameters. An
// empty source is ignored, unlike in AssignEx. An existing alpha plane keeps its old size until
// SyncAlphaChannel is called.
void TVXBitmap::AssignImage(TVXBaseBitmap* source) {
  auto* src = dynamic_cast<TVXBitmap*>(source);
  if (!src || src == this || src->IsEmpty()) return;
  fFullReallocate = true;
  fWidth = src->Width();
  fHeight = src->Height();
  fPixelFormat = src->PixelFormat();
  fBitAlignment = src->fBitAlignment;
  fOrigin = src->fOrigin;
  if (!AllocateBits()) {
    FreeImage(true);
    Changed();
    return;
  }
  fFullReallocate = false;
  CopyPixelsFrom(*src);
  fRGBPalette = src->fRGBPalette;
  fPaletteUsed = src->fPaletteUsed;
  fColorProfile = src->fColorProfile;
  Changed();
}

void TVXBitmap::CopyRectTo(TVXBitmap* dest, int srcX, int srcY, int dstX, int dstY, int rectWidth, int rectHeight,
                           bool copyAlpha) {
  CopyToEx(dest, srcX, srcY, dstX, dstY, rectWidth, rectHeight, copyAlpha, vxmmReplaceWithSrc, false);
}

// Copies a clipped rectangle without scaling. Pixels are copied between equal formats and from
// vx1g to vx24RGB; for other pairs the destination pixels stay as they are. The destination is
// notified once the sizes have passed the first checks.
void TVXBitmap::CopyToEx(TVXBitmap* dest, int srcX, int srcY, int dstX, int dstY, int rectWidth, int rectHeight,
                         bool copyAlpha, TVXMergeMethod alphaMerge, bool /*ellipticalCopy*/) {
  if (!dest || rectWidth < 1 || rectHeight < 1) return;
  if (dest->IsEmpty() || IsEmpty()) return;
  if (copyAlpha && fAlphaChannel && !fIsAlpha) {
    TVXBitmap* da = dest->AlphaChannel();
    // Read before the copy, because the destination plane stays full only if both planes were
    // full.
    const bool bothFull = fAlphaChannel->fFull && da->fFull;
    fAlphaChannel->CopyToEx(da, srcX, srcY, dstX, dstY, rectWidth, rectHeight, false, alphaMerge, false);
    da->fFull = bothFull;
  }
  const int W = Width(), H = Height(), DW = dest->Width(), DH = dest->Height();
  const int dx = std::min(std::max(dstX, 0), DW - 1);
  const int dy = std::min(std::max(dstY, 0), DH - 1);
  // A negative destination shifts the source start and shortens the rectangle. With dstX -5, srcX
  // 0 and width 20, the copy starts at source column 5, goes to column 0 and is 15 wide.
  const int sx = std::min(std::max(dstX < 0 ? srcX - dstX : srcX, 0), W - 1);
  const int sy = std::min(std::max(dstY < 0 ? srcY - dstY : srcY, 0), H - 1);
  int w = rectWidth + (dstX < 0 ? dstX : 0);
  // The size is limited by what remains in the source and in the destination. A rectangle lying
  // wholly left of or above the destination ends up at zero or less and copies nothing.
  w = std::min({w, W - sx, DW - dx});
  int h = rectHeight + (dstY < 0 ? dstY : 0);
  h = std::min({h, H - sy, DH - dy});
  if (w > 0 && h > 0) {
    const TVXPixelFormat sf = PixelFormat(), df = dest->PixelFormat();
    if (sf == df) {
      const int bits = BitCount();
      std::vector<std::uint8_t> tmp;
      for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = Scanline(sy + y);
        // within one bitmap the next Scanline may move (file storage) or overlap the row
        if (dest == this) { tmp.assign(s, s + RowLen()); s = tmp.data(); }
        std::uint8_t* d = dest->Scanline(dy + y);
        if (bits >= 8) {
          const int bpp = bits / 8;
          std::memmove(d + std::size_t(dx) * bpp, s + std::size_t(sx) * bpp, std::size_t(w) * bpp);
        } else {
          // Source and destination may start at different bits of a byte, so pixels are moved
          // singly and the neighbouring bits are preserved.
          for (int x = 0; x < w; ++x) {
            const int si = sx + x, di = dx + x;
            const bool on = s[si >> 3] & (0x80 >> (si & 7));
            const std::uint8_t m = std::uint8_t(0x80 >> (di & 7));
            if (on) d[di >> 3] |= m; else d[di >> 3] &= std::uint8_t(~m);
          }
        }
      }
      if (sf == vx8p) {
        const bool whole = dx == 0 && dy == 0 && w == DW && h == DH;
        bool zero = true;
        for (const TRGB& c : dest->fRGBPalette) if (c.r || c.g || c.b) { zero = false; break; }
        // The palette is taken over when the whole destination was replaced or its palette is
        // still empty or black. After a partial copy into a coloured palette, the indexes refer to
        // the destination's own colours.
        if (whole || zero) dest->fRGBPalette = fRGBPalette;
      }
    } else if (sf == vx1g && df == vx24RGB) {
      std::vector<std::uint8_t> tmp;
      for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = Scanline(sy + y);
        tmp.assign(s, s + RowLen());
        std::uint8_t* d = dest->Scanline(dy + y);
        for (int x = 0; x < w; ++x) {
          const int si = sx + x;
          const std::uint8_t v = (tmp[std::size_t(si >> 3)] & (0x80 >> (si & 7))) ? 255 : 0;
          std::memset(d + 3 * (dx + x), v, 3);
        }
      }
    }
  }
  dest->Changed();
}

// The corners are inclusive. The region is saved in tmp before anything is written, so source and
// target may overlap.
void TVXBitmap::MoveRegion(int x1, int y1, int x2, int y2, int dstX, int dstY, double backgroundValue, bool fillSource) {
  if (x2 < x1 || y2 < y1 || IsEmpty()) return;
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  TVXBitmap tmp(w, h, PixelFormat());
  tmp.fRGBPalette = fRGBPalette;
  CopyRectTo(&tmp, x1, y1, 0, 0, w, h);
  if (fillSource) {
    // fill the source rectangle (clipped) with the background
    TVXBitmap bg(w, h, PixelFormat());
    bg.Fill(backgroundValue);
    bg.fRGBPalette = fRGBPalette;
    // The background goes in before the saved region, so where the two overlap the moved pixels
    // win.
    bg.CopyRectTo(this, 0, 0, x1, y1, w, h);
  }
  tmp.CopyRectTo(this, 0, 0, dstX, dstY, w, h);
  Changed();
}

// Changes the canvas size without scaling; the alignments decide which edges are cut or extended.
// An unchanged size returns without a notification.
void TVXBitmap::Resize(int newWidth, int newHeight, double backgroundValue, int fillAlpha, TVXHAlign horizAlign,
                       TVXVAlign vertAlign) {
  if (newWidth < 0 || newHeight < 0) throw EVXException("Invalid size");
  if (backgroundValue == VX_TRANSPARENT_WHITE) fillAlpha = 0;
  const int ow = Width(), oh = Height();
  if (newWidth == ow && newHeight == oh) return;
  const bool grows = newWidth > ow || newHeight > oh;
  // Growing with a margin that is not opaque needs a plane, which must exist before the planes are
  // treated one by one below.
  if (grows && fillAlpha <= 254 && !fIsAlpha) AlphaChannel();
  auto pos = [](int nw, int old, int align) {  // 0 left/top, 1 centre, 2 right/bottom
    return align == 0 ? 0 : align == 1 ? (nw - old) / 2 : nw - old;
  };
  // Negative when the image shrinks: from 100 to 60 the offset is 0, -20 or -40 for left, centre
  // and right. It then tells how much is cut at the left or top.
  const int px = pos(newWidth, ow, int(horizAlign)), py = pos(newHeight, oh, int(vertAlign));
  const bool alphaFull = fAlphaChannel && fAlphaChannel->fFull;
  // The part common to both sizes. Going from 100 x 50 to 60 x 80, centred, the image is first cut
  // to 60 x 50, losing 20 columns on each side, and then grown with the content placed at (0, 15).
  const int cw = std::min(ow, newWidth), ch = std::min(oh, newHeight);
  // One plane: where it shrinks, what stays moves to the top-left and the rest is cut; where it
  // grows, it gets storage of the new size, filled, with the old content at its place. Returns
  // the plane as it was before it grew (to undo that), or null when it did not grow. Throws
  // EOutOfMemory when the plane cannot get its storage; it is then as it was before it grew.
  auto apply = [&](TVXBitmap& b, double fill) -> std::unique_ptr<TVXBitmap> {
    const int sx = px < 0 ? -px : 0, sy = py < 0 ? -py : 0;
    if (sx > 0 || sy > 0) b.MoveRegion(sx, sy, ow - 1, oh - 1, 0, 0, fill, false);
    if (cw != b.Width() || ch != b.Height()) b.ChangeSize(cw, ch);
    const auto fail = [&](const std::string& why) {
      throw EOutOfMemory("Cannot enlarge the image to " + std::to_string(newWidth) + " x " + std::to_string(newHeight) +
                         ": " + why);
    };
    // ChangeSize reports failure by leaving the plane empty.
    if (b.IsEmpty() && cw > 0 && ch > 0) fail(b.fStorageFailure);
    if (newWidth <= cw && newHeight <= ch) return nullptr;
    auto old = std::make_unique<TVXBitmap>();
    // A full copy is kept, both as the source for the enlarged plane and as the means to undo the
    // growth.
    old->AssignEx(&b, false);
    if (old->IsEmpty() && !b.IsEmpty()) fail(old->fStorageFailure);
    b.fFullReallocate = true;
    b.fWidth = newWidth;
    b.fHeight = newHeight;
    if (!b.AllocateBits()) {
      const std::string why = b.fStorageFailure;
      b.SwitchStorage(*old);
      fail(why);
    }
    b.fFullReallocate = false;
    // The whole plane is filled first and the old content laid over it, which leaves the fill
    // visible in the margin.
    b.Fill(fill);
    b.fRGBPalette = old->fRGBPalette;
    old->CopyRectTo(&b, 0, 0, std::max(px, 0), std::max(py, 0), cw, ch);
    return old;
  };
  // The alpha plane is taken out and treated on its own with its fill value; when it cannot
  // grow, the image is put back as it was before it grew, so both keep one size.
  std::unique_ptr<TVXBitmap> alpha = std::move(fAlphaChannel);
  std::unique_ptr<TVXBitmap> before;
  try {
    before = apply(*this, backgroundValue);
    if (alpha) apply(*alpha, double(fillAlpha));
  } catch (...) {
    if (before) SwitchStorage(*before);
    if (alpha) alpha->fIsAlpha = true;
    if (alpha && alpha->IsEmpty() && !IsEmpty()) alpha.reset();  // a plane that never got storage
    fAlphaChannel = std::move(alpha);
    Changed();
    throw;
  }
  if (alpha) {
    const bool margin = (newWidth > ow || newHeight > oh) && fillAlpha < 255;
    // The plane stays full if it was full and no margin with alpha below 255 was added.
    alpha->fFull = alphaFull && !margin;
    alpha->fIsAlpha = true;
    fAlphaChannel = std::move(alpha);
  }
  Changed();
}

void TVXBitmap::AssignTo(TObject* dest, int maxW, int maxH, TResampleFilter filter) {
  auto fit = [&](TVXBitmap& b) {
    if (maxW > 0 && maxH > 0 && !b.IsEmpty() && (b.Width() > maxW || b.Height() > maxH)) {
      // One factor for both directions keeps the proportions: 4000 x 3000 into 800 x 800 gives 0.2
      // and 800 x 600. The result is kept at 1 pixel or more for very thin images. Images that
      // already fit are not enlarged.
      const double s = std::min(double(maxW) / b.Width(), double(maxH) / b.Height());
      b.Resample(std::max(1, int(std::nearbyint(b.Width() * s))), std::max(1, int(std::nearbyint(b.Height() * s))),
                 filter, false, false);
    }
  };
  if (auto* d = dynamic_cast<TVXBitmap*>(dest)) {
    d->Assign(this);
    fit(*d);
    return;
  }
  if (auto* dib = dynamic_cast<TDIBitmap*>(dest)) {
    // The work is done on a copy, because fitting, format conversion and the move to a platform
    // bitmap would otherwise alter this image.
    TVXBitmap tmp;
    tmp.Assign(this);
    fit(tmp);
    tmp.CheckFormat({vx1g, vx8p, vx8g, vx24RGB, vx32RGB}, true);
    TDIBitmap* src = tmp.VclBitmap();
    dib->SetSize(src->Width(), src->Height(), src->BitCount());
    dib->Palette() = src->Palette();
    for (int y = 0; y < src->Height(); ++y) std::memcpy(dib->Scanline(y), src->Scanline(y), std::size_t(src->RowLen()));
    return;
  }
  throw EVXException("Invalid Destination");
}

// ---------------------------------------------------------------- canvas and notification

TDIBitmap* TVXBitmap::VclBitmap() {
  if (PixelFormat() == vxNull) {
    // A platform bitmap needs a bit depth, so an image without a format becomes vx24RGB.
    fPixelFormat = vx24RGB;
    DeriveLayout();
    if (fWidth > 0 && fHeight > 0) AllocateBits();
  }
  if (fLocation != vxTBitmap) {
    if (IsEmpty()) {
      fLocation = vxTBitmap;
      fBitmap = std::make_unique<TDIBitmap>();
      fBitmap->SetSize(std::max(fWidth, 0), std::max(fHeight, 0), PixelFormatBits(fPixelFormat) == 1 ? 1 : 24);
      SyncDIB();
    } else {
      SetLocation(vxTBitmap);
    }
  }
  if (!fBitmap) {
    fBitmap = std::make_unique<TDIBitmap>();
    fBitmap->SetSize(0, 0, 24);
    SyncDIB();
  }
  // The palette is written again on each call, so direct changes to fRGBPalette reach the platform
  // bitmap.
  if (fPixelFormat == vx8p)
    for (int i = 0; i < 256 && std::size_t(i) < fRGBPalette.size(); ++i)
      fBitmap->Palette()[std::size_t(i)] = TRGBQuad{fRGBPalette[std::size_t(i)].b, fRGBPalette[std::size_t(i)].g,
                                                    fRGBPalette[std::size_t(i)].r, 0};
  return fBitmap.get();
}

TDIBCanvas& TVXBitmap::Canvas() {
  TDIBitmap* d = VclBitmap();
  // Set on each call, since the origin may have changed since the last one.
  d->Canvas().FlipY = fOrigin == vxboTOPLEFT;
  return d->Canvas();
}

// The flags are set before the handler runs, so the handler already sees the image as modified.
void TVXBitmap::Changed() {
  fModified = true;
  fModified_UpdateLayer = true;
  CallEvent(OnChanged, this);
}

void TVXBitmap::UpdateOwner(TVXUpdateReason reason) {
  if (!fOwner) return;
  try {
    fOwner->SetUpdateReason(reason);
    fOwner->Update();
    fOwner->ImageChange(2);
  } catch (...) {
    // a failing view must not break the operation that changed the image
  }
}

TIOParams& TVXBitmap::Params() {
  if (!fIOParams) fIOParams = std::make_unique<TIOParams>();
  return *fIOParams;
}
