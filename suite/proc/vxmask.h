#pragma once
// The selection mask: a plane of the bitmap's size in which every pixel is selected (non-zero)
// or not. A 1-bit mask holds 0 or 255 per pixel; an 8-bit mask holds a degree of selection
// 0..255. The bounding box of the selected pixels is kept for region-of-interest work.
#include <cstdint>
#include <vector>

#include "platform/core/tobject.h"

class TVXBitmap;

class TVXMask : public TObject {
public:
  TVXMask() = default;
  TVXMask(int width, int height, int bitsPerPixel = 1) { Allocate(width, height, bitsPerPixel); }

  // Reallocates to width x height (negative sizes count as 0) with nothing selected.
  // bitsPerPixel is 1 or 8; any other value counts as 8.
  void Allocate(int width, int height, int bitsPerPixel = 1);
  // Changes the size, keeping the selection of the area both sizes share.
  void Resize(int width, int height);
  void Assign(const TVXMask& source);

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitsPerPixel() const { return fBitsPerPixel; }

  // Degree of selection 0..255; 0 outside the plane.
  std::uint8_t GetPixel(int x, int y) const;
  // Outside the plane nothing happens. A 1-bit mask stores any non-zero value as 255.
  void SetPixel(int x, int y, std::uint8_t value);
  // Sets every pixel of the inclusive rectangle, clipped to the plane.
  void SetRectangle(int x1, int y1, int x2, int y2, std::uint8_t value = 255);
  void Fill(std::uint8_t value);
  void Clear() { Fill(0); }
  const std::uint8_t* Scanline(int row) const { return fBits.data() + std::size_t(row) * std::size_t(fWidth); }

  bool IsEmpty() const;
  // Inclusive bounding box of the selected pixels; 0, 0, -1, -1 when nothing is selected.
  int X1() const { SyncBounds(); return fX1; }
  int Y1() const { SyncBounds(); return fY1; }
  int X2() const { SyncBounds(); return fX2; }
  int Y2() const { SyncBounds(); return fY2; }

  // Copies Source into Dest where the mask selects. With SrcOnlyMask the source covers only
  // the bounding box (its pixel (0, 0) is mask pixel (X1, Y1)), else the whole plane; the same
  // for Dest with DstOnlyMask. Pixels outside either bitmap are skipped. Both bitmaps must have
  // the same pixel format, else nothing is copied. In an 8-bit mask a partly selected pixel
  // blends the two bitmaps by the selection degree in formats with 8-bit channels and is copied
  // when at least half selected in the others. With UseAlphaChannel the alpha planes are copied
  // the same way when Source has one.
  void CopyVXBitmap(TVXBitmap* Dest, TVXBitmap* Source, bool DstOnlyMask, bool SrcOnlyMask,
                    bool UseAlphaChannel);

private:
  void SyncBounds() const;

  int fWidth = 0, fHeight = 0, fBitsPerPixel = 1;
  std::vector<std::uint8_t> fBits;
  mutable bool fBoundsValid = true;
  mutable int fX1 = 0, fY1 = 0, fX2 = -1, fY2 = -1;
};
