// Bitmap: layout, allocation, fill, size changes, formats, alpha plane, copying.
#include <gtest/gtest.h>

#include <cstring>

#include "suite/bitmap/vxxBitmaps.h"

namespace {

// Works for vx24RGB only, at three bytes a pixel. Rows store blue, green, red, so the TRGB
// literals in these tests read in that order: {0, 0, 255} is red.
TRGB Px(TVXBitmap& b, int x, int y) {
  const std::uint8_t* r = b.Scanline(y);
  return TRGB{r[3 * x], r[3 * x + 1], r[3 * x + 2]};
}

// Fills a vx24RGB bitmap with a pattern that tells every pixel apart.
void Pattern(TVXBitmap& b) {
  // Column and row each get a byte of their own, so pixels stay distinct up to 256 x 256. The
  // third byte wraps modulo 256, so expected values need the same cast.
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      r[3 * x] = std::uint8_t(x);
      r[3 * x + 1] = std::uint8_t(y);
      r[3 * x + 2] = std::uint8_t(x * 7 + y * 13);
    }
  }
}

}  // namespace

TEST(Bitmap, NewBitmapIsEmptyAndZeroWidthAllocationFails) {
  TVXBitmap b;
  EXPECT_EQ(b.PixelFormat(), vxNull);
  EXPECT_TRUE(b.IsEmpty());
  // A refused size is reported by the return value, not by an exception, and leaves the bitmap
  // empty at 0 x 0.
  EXPECT_FALSE(b.Allocate(0, 10, vx24RGB, -1.0, 255));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(Bitmap, RowLengthIsPaddedToFourBytes) {
  // The row length is the pixel bits rounded up to whole 32-bit words. Three vx48RGB pixels take
  // 18 bytes and become 20; 33 one-bit pixels need a second word and become 8.
  struct Case { int w; TVXPixelFormat pf; std::int64_t rowlen; } cases[] = {
      {1, vx24RGB, 4}, {3, vx24RGB, 12}, {9, vx1g, 4}, {33, vx1g, 8}, {5, vx8g, 8},
      {3, vx16g, 8}, {3, vx48RGB, 20}, {2, vx32RGB, 8}, {7, vxCIELab, 24}};
  for (const Case& c : cases) {
    TVXBitmap b(c.w, 2, c.pf);
    EXPECT_EQ(b.RowLen(), c.rowlen) << "width " << c.w << " format " << c.pf;
  }
}

TEST(Bitmap, MemoryRowsAreBottomUpAndAligned) {
  TVXBitmap b(2, 2, vx24RGB);
  ASSERT_EQ(b.Location(), vxMemory);
  EXPECT_EQ(b.Scanline(1), b.Memory());
  // Two pixels take 6 bytes, padded to 8. The bottom row comes first in memory, so the top row
  // starts 8 bytes in.
  EXPECT_EQ(b.Scanline(0), b.Memory() + 8);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.Memory()) % 64, 0u);
  b.SetOrigin(vxboTOPLEFT);
  EXPECT_EQ(b.Scanline(0), b.Memory());
}

TEST(Bitmap, FillAndTransparentWhite) {
  TVXBitmap b(3, 2, vx24RGB, double(clRed));
  EXPECT_EQ(Px(b, 2, 1), (TRGB{0, 0, 255}));
  TVXBitmap t;
  // The special fill colour gives white pixels plus an alpha plane of 0, even though the alpha
  // argument is 255.
  ASSERT_TRUE(t.Allocate(4, 3, vx24RGB, VX_TRANSPARENT_WHITE, 255));
  EXPECT_EQ(Px(t, 3, 2), (TRGB{255, 255, 255}));
  ASSERT_NE(t.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(t.AlphaChannelOpt()->Scanline(2)[3], 0);
  TVXBitmap g(5, 1, vx1g, 7.0);
  // Five pixels occupy the top five bits, leftmost pixel highest. The mask leaves out the three
  // padding bits, whose value is not part of the check.
  EXPECT_EQ(g.Scanline(0)[0] & 0xF8, 0xF8);
}

TEST(Bitmap, AllocateKeepsPixelsWhenNothingChanges) {
  TVXBitmap b(4, 4, vx24RGB, double(clBlue));
  std::uint8_t* before = b.Scanline(0);
  b.Scanline(0)[0] = 17;
  // With the same size and format and a fill of -1.0, the call must keep both the storage and its
  // content: the row address and the 17 written above survive.
  ASSERT_TRUE(b.Allocate(4, 4, vx24RGB, -1.0, 255));
  EXPECT_EQ(b.Scanline(0), before);
  EXPECT_EQ(b.Scanline(0)[0], 17);
}

TEST(Bitmap, GrowingKeepsTopLeftContent) {
  TVXBitmap b(10, 10, vx24RGB);
  Pattern(b);
  // The row length grows from 32 to 60 bytes, so every row changes its place in memory and a plain
  // block copy would shear the picture.
  b.SetWidth(20);
  ASSERT_EQ(b.Width(), 20);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(Px(b, x, y), (TRGB{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x * 7 + y * 13)}));
  // Rows lie bottom-up, so cutting the height has to drop rows from the start of the memory block
  // to keep the top four.
  b.SetHeight(4);
  EXPECT_EQ(Px(b, 9, 3), (TRGB{9, 3, std::uint8_t(9 * 7 + 3 * 13)}));
}

TEST(Bitmap, ConversionsInto24Bit) {
  // Wide samples keep their high byte, so the little-endian word 0x1234 gives 0x12. The vx48RGB
  // words are stored red first and come out blue first. For vxCMYK, green is 200 * 128 div 255 =
  // 100. The fourth byte of vx32RGB is dropped.
  struct Case {
    TVXPixelFormat pf;
    std::vector<std::uint8_t> bytes;  // one pixel
    TRGB expect;
  } cases[] = {
      {vx8g, {200}, {200, 200, 200}},
      {vx16g, {0x34, 0x12}, {0x12, 0x12, 0x12}},
      {vx48RGB, {0x00, 0x10, 0x00, 0x20, 0x00, 0x30}, {0x30, 0x20, 0x10}},  // words r, g, b
      {vxCMYK, {255, 128, 0, 200}, {0, 100, 200}},                         // r = k*c div 255
      {vx32RGB, {1, 2, 3, 4}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    TVXBitmap b(1, 1, c.pf);
    std::memcpy(b.Scanline(0), c.bytes.data(), c.bytes.size());
    b.SetPixelFormat(vx24RGB);
    ASSERT_EQ(b.PixelFormat(), vx24RGB);
    EXPECT_EQ(Px(b, 0, 0), c.expect) << "from format " << c.pf;
  }
  TVXBitmap f(1, 1, vx32f);
  const float v = 0.5f;
  std::memcpy(f.Scanline(0), &v, 4);
  f.SetPixelFormat(vx24RGB);
  EXPECT_EQ(Px(f, 0, 0), (TRGB{127, 127, 127}));  // trunc(0.5 * 255)
  TVXBitmap one(9, 1, vx1g, 0.0);
  // Pixel 8 is the top bit of the second byte, so the checks on pixels 7 and 8 cover the step from
  // one byte to the next.
  one.Scanline(0)[1] = 0x80;  // pixel 8 white
  one.SetPixelFormat(vx24RGB);
  EXPECT_EQ(Px(one, 8, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(Px(one, 7, 0), (TRGB{0, 0, 0}));
}

TEST(Bitmap, GreyDisplayWindowIsAppliedThenReset) {
  TVXBitmap b(3, 1, vx8g);
  b.Scanline(0)[0] = 10;
  b.Scanline(0)[1] = 60;
  b.Scanline(0)[2] = 200;
  // The window 10 to 110 is stretched to 0 to 255, and 200, beyond its white end, is clamped.
  // Conversion writes the window into the pixels, so both values go back to 0 afterwards.
  b.SetBlackValue(10);
  b.SetWhiteValue(110);
  b.SetPixelFormat(vx24RGB);
  EXPECT_EQ(Px(b, 0, 0).r, 0);
  EXPECT_EQ(Px(b, 1, 0).r, 128);  // floor(50/100*255 + 0.5)
  EXPECT_EQ(Px(b, 2, 0).r, 255);
  EXPECT_EQ(b.BlackValue(), 0);
  EXPECT_EQ(b.WhiteValue(), 0);
}

TEST(Bitmap, CheckFormatPrefersTheListedFormat) {
  struct Case { TVXPixelFormat from; TVXPixelFormats allowed; TVXPixelFormat expect; } cases[] = {
      {vx8g, {vx24RGB, vx32RGB}, vx24RGB},
      {vx8p, {vx24RGB, vx32RGB}, vx24RGB},
      {vx32RGB, {vx24RGB}, vx24RGB},
      {vx1g, {vx16g, vx8g}, vx8g},
      {vx24RGB, {vx8g, vx16g}, vx16g},
      {vx48RGB, {vx8p}, vx8p},  // none listed: from vx32RGB downwards
  };
  for (const Case& c : cases) {
    TVXBitmap b(2, 2, c.from);
    EXPECT_TRUE(b.CheckFormat(c.allowed, true));
    EXPECT_EQ(b.PixelFormat(), c.expect) << "from " << c.from;
  }
  // With false as second argument the call only answers whether the format is allowed and converts
  // nothing. An empty set accepts the current format.
  TVXBitmap b(2, 2, vx8g);
  EXPECT_FALSE(b.CheckFormat({vx24RGB}, false));
  EXPECT_EQ(b.PixelFormat(), vx8g);
  EXPECT_TRUE(b.CheckFormat({}, false));
}

TEST(Bitmap, PalettedToRgbUsesThePalette) {
  TVXBitmap b(2, 1, vx8p);
  // Row bytes are palette indices, so the entry must be set before the conversion, which replaces
  // each index by its colour.
  b.SetPalette(5, TRGB{1, 2, 3});
  b.Scanline(0)[0] = 5;
  b.Scanline(0)[1] = 0;
  b.SetPixelFormat(vx24RGB);
  EXPECT_EQ(Px(b, 0, 0), (TRGB{1, 2, 3}));
}

TEST(Bitmap, RemoveAlphaMergesOntoBackground) {
  TVXBitmap b(3, 1, vx24RGB, double(clBlack));
  b.Scanline(0)[3 * 2 + 2] = 255;  // pixel 2: red 255
  // AlphaChannel() creates the plane when there is none, while AlphaChannelOpt() may return null.
  // Checks for a missing plane therefore have to use the latter.
  TVXBitmap* a = b.AlphaChannel();
  a->Scanline(0)[0] = 0;
  a->Scanline(0)[1] = 255;
  a->Scanline(0)[2] = 255;
  b.RemoveAlphaChannel(true, clWhite);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(Px(b, 0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{0, 0, 0}));
  // The results fit background + floor(alpha * (colour - background) / 256). Red is 100 +
  // floor(154.4) = 254, green 100 + floor(99.6) = 199, and blue 100 + floor(-99.6) = 0.
  TVXBitmap g(1, 1, vx24RGB, double(RGBColor(255, 200, 0)));
  g.AlphaChannel()->Scanline(0)[0] = 255;
  g.RemoveAlphaChannel(true, RGBColor(100, 100, 100));
  EXPECT_EQ(Px(g, 0, 0), (TRGB{0, 199, 254}));  // above the background: one lower; below: exact
}

TEST(Bitmap, ValidatingHasAlphaDropsOpaquePlane) {
  TVXBitmap b(4, 4, vx24RGB);
  b.AlphaChannel()->Fill(255);
  // Clearing the flag means the answer has to come from the pixels. All are 255, so the plane
  // carries no information and is removed; one value of 3 is enough to keep it.
  b.AlphaChannel()->SetFull(false);
  EXPECT_FALSE(b.HasAlphaChannel(true));
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  b.AlphaChannel()->Scanline(1)[1] = 3;
  EXPECT_TRUE(b.HasAlphaChannel(true));
}

TEST(Bitmap, AssignMakesAnIndependentCopy) {
  TVXBitmap src(5, 3, vx24RGB);
  Pattern(src);
  src.AlphaChannel()->Scanline(2)[4] = 9;
  src.Params().FileType = 3;
  TVXBitmap dst;
  dst.Assign(&src);
  ASSERT_EQ(dst.Width(), 5);
  EXPECT_EQ(Px(dst, 4, 2), Px(src, 4, 2));
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(dst.AlphaChannelOpt()->Scanline(2)[4], 9);
  EXPECT_EQ(dst.Params().FileType, 3);
  // Pattern left 0 in this byte, so a 99 showing up in dst would mean that the two bitmaps share
  // storage.
  src.Scanline(0)[0] = 99;
  EXPECT_NE(dst.Scanline(0)[0], 99);
  // a source without alpha removes ours
  TVXBitmap plain(2, 2, vx24RGB, 0.0);
  dst.Assign(&plain);
  EXPECT_EQ(dst.AlphaChannelOpt(), nullptr);
}

TEST(Bitmap, AssignOfNullAndUnsupportedSources) {
  TVXBitmap b(2, 2, vx24RGB, double(clRed));
  // A null source is ignored and the bitmap stays as it was, whereas an object of a foreign class
  // raises an exception.
  b.Assign(nullptr);
  EXPECT_EQ(b.Width(), 2);
  struct Other : TObject {} other;
  EXPECT_THROW(b.Assign(&other), EVXException);
  try {
    b.Assign(&other);
  } catch (const EVXException& e) {
    EXPECT_STREQ(e.what(), "Invalid Source");
  }
}

TEST(Bitmap, CopyRectClipsAndRefusesMixedFormats) {
  TVXBitmap src(10, 4, vx24RGB);
  Pattern(src);
  TVXBitmap dst(10, 4, vx24RGB, 0.0);
  // The arguments after the target are source x and y, target x and y, width and height. Five of
  // the eight columns fall left of the target, so source columns 7 to 9 land in 0 to 2.
  src.CopyRectTo(&dst, 2, 0, -5, 0, 8, 1);
  EXPECT_EQ(Px(dst, 0, 0), Px(src, 7, 0));  // DstX -5: from SrcX + 5
  EXPECT_EQ(Px(dst, 2, 0), Px(src, 9, 0));
  EXPECT_EQ(Px(dst, 3, 0), (TRGB{0, 0, 0}));  // only three columns fit in the source
  TVXBitmap grey(4, 4, vx8g, 200.0);
  TVXBitmap rgb(4, 4, vx24RGB, 0.0);
  // Differing formats are refused silently: no exception, and the target keeps its black pixels. A
  // 1-bit source is the exception and is expanded to 24 bits.
  grey.CopyRectTo(&rgb, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(Px(rgb, 1, 1), (TRGB{0, 0, 0}));
  TVXBitmap mono(4, 1, vx1g, 1.0);
  mono.CopyRectTo(&rgb, 0, 0, 0, 0, 4, 1);
  EXPECT_EQ(Px(rgb, 3, 0), (TRGB{255, 255, 255}));
}

TEST(Bitmap, ResizeAlignsOldContentAndFillsMargins) {
  TVXBitmap b(2, 2, vx24RGB, double(clRed));
  // Centred, the old columns start at (6 - 2) / 2 = 2; at the bottom, the old rows start at 4 - 2
  // = 2. The checks take pixels just inside and just outside that block.
  b.Resize(6, 4, double(clBlue), 255, vxhCenter, vxvBottom);
  ASSERT_EQ(b.Width(), 6);
  ASSERT_EQ(b.Height(), 4);
  EXPECT_EQ(Px(b, 2, 2), (TRGB{0, 0, 255}));
  EXPECT_EQ(Px(b, 3, 3), (TRGB{0, 0, 255}));
  EXPECT_EQ(Px(b, 1, 2), (TRGB{255, 0, 0}));
  EXPECT_EQ(Px(b, 2, 1), (TRGB{255, 0, 0}));
  // a transparent margin makes an alpha plane
  TVXBitmap t(2, 2, vx24RGB, double(clRed));
  t.Resize(4, 2, VX_TRANSPARENT_WHITE);
  ASSERT_NE(t.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(t.AlphaChannelOpt()->Scanline(0)[1], 255);
  EXPECT_EQ(t.AlphaChannelOpt()->Scanline(0)[3], 0);
  EXPECT_FALSE(t.AlphaChannelOpt()->Full());
  // shrinking keeps the aligned part
  TVXBitmap s(4, 1, vx24RGB);
  Pattern(s);
  // Right alignment drops columns 0 and 1, so the first pixel left is old column 2, whose blue
  // byte is 2.
  s.Resize(2, 1, 0, 255, vxhRight, vxvTop);
  EXPECT_EQ(Px(s, 0, 0).b, 2);
  EXPECT_THROW(s.Resize(-1, 1), EVXException);
}

TEST(Bitmap, ChangedFiresAndModifiedFollows) {
  TVXBitmap b(2, 2, vx24RGB, 0.0);
  EXPECT_FALSE(b.Modified());
  int calls = 0;
  // The handler runs when the flag is set, not when it is cleared, so the count stays at 1 below.
  b.OnChanged = [&](TObject* s) { EXPECT_EQ(s, &b); ++calls; };
  b.SetModified(true);
  EXPECT_EQ(calls, 1);
  b.SetModified(false);
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(calls, 1);
}

TEST(Bitmap, UpdateOwnerCallsTheViewAndSwallowsItsExceptions) {
  struct View : IVXBitmapOwner {
    std::vector<std::string> log;
    bool fail = false;
    void SetUpdateReason(TVXUpdateReason r) override { log.push_back("reason" + std::to_string(int(r))); }
    void Update() override { log.push_back("update"); if (fail) throw Exception("boom"); }
    void ImageChange(int s) override { log.push_back("change" + std::to_string(s)); }
  } view;
  TVXBitmap b(1, 1, vx24RGB);
  b.UpdateOwner(vxurImageEdited);  // no owner: nothing
  // The bitmap calls back through this pointer, so the owner has to outlive it; view is declared
  // first and destroyed last.
  b.SetOwner(&view);
  b.UpdateOwner(vxurImageEdited);
  // The order is part of the contract: the reason arrives before the update it explains. The
  // digits are numeric enum values, so renumbering the enum breaks this check.
  EXPECT_EQ(view.log, (std::vector<std::string>{"reason1", "update", "change2"}));
  view.fail = true;
  EXPECT_NO_THROW(b.UpdateOwner(vxurIO));
}

TEST(Bitmap, CanvasMovesPixelsIntoPlatformBitmap) {
  TVXBitmap b;
  b.Canvas();
  EXPECT_EQ(b.PixelFormat(), vx24RGB);
  EXPECT_EQ(b.Location(), vxTBitmap);
  TVXBitmap c(8, 6, vx24RGB);
  Pattern(c);
  // The pixel is copied by value because Canvas() moves the storage; a row pointer taken before it
  // must not be used afterwards.
  const TRGB before = Px(c, 5, 4);
  TDIBCanvas& cv = c.Canvas();
  EXPECT_EQ(c.Location(), vxTBitmap);
  EXPECT_EQ(Px(c, 5, 4), before);
  cv.BrushColor = clLime;
  // The right and bottom edges are exclusive, so this paints pixels 0 and 1 of the top row and
  // leaves pixel 2 alone.
  cv.FillRect(TRect{0, 0, 2, 1});
  EXPECT_EQ(Px(c, 1, 0), (TRGB{0, 255, 0}));
  EXPECT_NE(Px(c, 2, 0), (TRGB{0, 255, 0}));
}
