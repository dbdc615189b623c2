#pragma once
// The suite's picture classes: platform pictures that read and write through a TVistrelIO,
// one class per format code, and their registration with the platform's picture registry,
// so that the open and save picture dialogs list every format the suite reads. Which formats
// have a class, under which name, description and extensions, is in their declarations
// (the Picture column of format.h).
#include <memory>

#include "platform/core/graphic.h"
#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/vxxBitmaps.h"

class TVistrelIO;

class TVXGraphicBase : public TGraphic {
public:
  TVXGraphicBase();
  ~TVXGraphicBase() override;

  static TGraphicClass ClassRec();
  TGraphicClass ClassType() const override { return ClassRec(); }
  // The format this class reads and writes.
  virtual TIOFileType FileCode() const = 0;

  // Both raise Exception with the IO's reason when the codec fails.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  // Through the IO: the format of the name's extension, else of the content.
  void LoadFromFile(const std::string& FileName) override;
  // Renders the bitmap fitted to the rectangle with ResampleFilter.
  void Draw(TDIBCanvas& Canvas, const TRect& Rect) override;
  int Width() const override;
  int Height() const override;
  void SetWidth(int v) override;
  void SetHeight(int v) override;
  bool Empty() const override { return false; }
  // From another picture of this family: a copy of its bitmap; from a platform bitmap: its
  // pixels, as 24-bit colour unless the platform bitmap is 1-bit or 24-bit.
  void Assign(TGraphic* Source) override;
  bool AssignTo(TGraphic* Dest) override;

  TVXBitmap* VXBitmap() const { return fBitmap.get(); }
  TVistrelIO* IO() const { return fIO.get(); }
  TResampleFilter ResampleFilter() const { return fResampleFilter; }

private:
  std::unique_ptr<TVXBitmap> fBitmap;
  std::unique_ptr<TVistrelIO> fIO;  // works on fBitmap; declared after it so it goes first
  TResampleFilter fResampleFilter = rfNone;
};

// The class name a format's declaration gives its picture class.
const char* VXPictureClassName(TIOFileType code);

// The picture class of one format code; a declaration names it by &TVXImageOf<code>::ClassRec.
template <TIOFileType Code>
class TVXImageOf final : public TVXGraphicBase {
public:
  static TGraphicClass ClassRec() {
    static const TGraphicClassRec rec{VXPictureClassName(Code), TVXGraphicBase::ClassRec(),
                                      []() -> std::unique_ptr<TGraphic> { return std::make_unique<TVXImageOf>(); }};
    return &rec;
  }
  TGraphicClass ClassType() const override { return ClassRec(); }
  TIOFileType FileCode() const override { return Code; }
};

// The picture classes by name, as callers and the picture registry know them.
using TVXTIFFImage = TVXImageOf<ioTIFF>;
using TVXGIFImage = TVXImageOf<ioGIF>;
using TVXJpegImage = TVXImageOf<ioJPEG>;
using TVXPCXImage = TVXImageOf<ioPCX>;
using TVXBMPImage = TVXImageOf<ioBMP>;
using TVXPNGImage = TVXImageOf<ioPNG>;
using TVXTGAImage = TVXImageOf<ioTGA>;
using TVXPXMImage = TVXImageOf<ioPXM>;
using TVXJP2Image = TVXImageOf<ioJP2>;
using TVXJ2KImage = TVXImageOf<ioJ2K>;
using TVXPSDImage = TVXImageOf<ioPSD>;
using TVXPDFImage = TVXImageOf<ioPDF>;
using TVXNativeImage = TVXImageOf<ioVXN>;
// Formats added after the first picture table.
using TVXWebPImage = TVXImageOf<ioWEBP>;
using TVXHEIFImage = TVXImageOf<ioHEIF>;
using TVXRawImage = TVXImageOf<ioRAW>;

// Whether the PDF plug-in is there; it never is in this build, so no PDF class is listed.
bool PDFiumAvailable();

// Registers the declared picture classes with the platform's picture registry, in the order of
// the format list, those that need a plug-in last; "bmp" stays with the platform's own bitmap
// class.
void RegisterPictureFormats();
// Unregisters every declared class (registered or not); never raises.
void UnregisterPictureFormats() noexcept;
