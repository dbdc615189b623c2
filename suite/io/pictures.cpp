#include "suite/io/pictures.h"

#include "platform/core/dib.h"
#include "suite/io/vistrelio.h"

namespace {

struct TPictureRegistration {
  const char* Extensions[6];
  const char* Description;
  TGraphicClass (*Class)();
};

// Registration order and texts of the suite's picture formats.
constexpr TPictureRegistration kPictureFormats[] = {
    {{"TIF", "TIFF", "FAX", "G3N", "G3F"}, "TIFF Image", &TVXTIFFImage::ClassRec},
    {{"GIF"}, "GIF Image", &TVXGIFImage::ClassRec},
    {{"JPG", "JPEG", "JPE"}, "JPEG Image", &TVXJpegImage::ClassRec},
    {{"PCX"}, "PaintBrush", &TVXPCXImage::ClassRec},
    {{"DIB", "RLE"}, "Windows Bitmap", &TVXBMPImage::ClassRec},
    {{"PNG"}, "Portable Network Graphics", &TVXPNGImage::ClassRec},
    {{"TGA", "TARGA", "VDA", "ICB", "VST", "PIX"}, "Targa Image", &TVXTGAImage::ClassRec},
    {{"PXM", "PPM", "PGM", "PBM"}, "Portable Pixmap, Greymap, Bitmap", &TVXPXMImage::ClassRec},
    {{"JP2"}, "JPEG2000", &TVXJP2Image::ClassRec},
    {{"J2K", "JPC", "J2C"}, "JPEG2000 Code Stream", &TVXJ2KImage::ClassRec},
    {{"PSD"}, "Adobe PSD", &TVXPSDImage::ClassRec},
    {{"VXN"}, "Vistrel Image", &TVXNativeImage::ClassRec},
    {{"PDF"}, "PDF Document", &TVXPDFImage::ClassRec},  // only with the PDF plug-in
};

const char* PictureClassName(TIOFileType code) {
  switch (code) {
    case ioTIFF: return "TVXTIFFImage";
    case ioGIF: return "TVXGIFImage";
    case ioJPEG: return "TVXJpegImage";
    case ioPCX: return "TVXPCXImage";
    case ioBMP: return "TVXBMPImage";
    case ioPNG: return "TVXPNGImage";
    case ioTGA: return "TVXTGAImage";
    case ioPXM: return "TVXPXMImage";
    case ioJP2: return "TVXJP2Image";
    case ioJ2K: return "TVXJ2KImage";
    case ioPSD: return "TVXPSDImage";
    case ioPDF: return "TVXPDFImage";
    case ioVXN: return "TVXNativeImage";
    default: return "TVXGraphicBase";
  }
}

}  // namespace

TGraphicClass TVXGraphicBase::ClassRec() {
  static const TGraphicClassRec rec{"TVXGraphicBase", TGraphic::ClassRec(), nullptr};
  return &rec;
}

template <TIOFileType Code>
TGraphicClass TVXImageOf<Code>::ClassRec() {
  static const TGraphicClassRec rec{PictureClassName(Code), TVXGraphicBase::ClassRec(),
                                    []() -> std::unique_ptr<TGraphic> { return std::make_unique<TVXImageOf>(); }};
  return &rec;
}

template class TVXImageOf<ioTIFF>;
template class TVXImageOf<ioGIF>;
template class TVXImageOf<ioJPEG>;
template class TVXImageOf<ioPCX>;
template class TVXImageOf<ioBMP>;
template class TVXImageOf<ioPNG>;
template class TVXImageOf<ioTGA>;
template class TVXImageOf<ioPXM>;
template class TVXImageOf<ioJP2>;
template class TVXImageOf<ioJ2K>;
template class TVXImageOf<ioPSD>;
template class TVXImageOf<ioPDF>;
template class TVXImageOf<ioVXN>;

TVXGraphicBase::TVXGraphicBase()
    : fBitmap(std::make_unique<TVXBitmap>()), fIO(std::make_unique<TVistrelIO>(fBitmap.get())) {}

TVXGraphicBase::~TVXGraphicBase() = default;

void TVXGraphicBase::LoadFromStream(TStream& Stream) {
  if (!fIO->LoadFromStream(Stream, FileCode()))
    throw Exception(fIO->LastError().empty() ? "The picture could not be read" : fIO->LastError());
}

void TVXGraphicBase::LoadFromFile(const std::string& FileName) {
  if (!fIO->LoadFromFile(FileName, true))
    throw Exception(fIO->LastError().empty() ? "The picture could not be read" : fIO->LastError());
}

void TVXGraphicBase::SaveToStream(TStream& Stream) {
  fIO->SaveToStream(Stream, FileCode());
  if (fIO->Aborting())
    throw Exception(fIO->LastError().empty() ? "The picture could not be written" : fIO->LastError());
}

void TVXGraphicBase::Draw(TDIBCanvas& Canvas, const TRect& Rect) {
  const int w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  if (w <= 0 || h <= 0 || fBitmap->Width() <= 0 || fBitmap->Height() <= 0) return;
  TVXBitmap fitted;
  fitted.Assign(fBitmap.get());
  if (fitted.PixelFormat() != vx24RGB) fitted.SetPixelFormat(vx24RGB);
  fitted.Resample(w, h, fResampleFilter);
  for (int y = 0; y < fitted.Height(); ++y) {
    const std::uint8_t* p = fitted.Scanline(y);
    for (int x = 0; x < fitted.Width(); ++x, p += 3)
      Canvas.SetPixel(Rect.Left + x, Rect.Top + y, RGBColor(p[2], p[1], p[0]));
  }
}

int TVXGraphicBase::Width() const { return fBitmap->Width(); }
int TVXGraphicBase::Height() const { return fBitmap->Height(); }
void TVXGraphicBase::SetWidth(int v) { fBitmap->Resize(v, fBitmap->Height()); }
void TVXGraphicBase::SetHeight(int v) { fBitmap->Resize(fBitmap->Width(), v); }

void TVXGraphicBase::Assign(TGraphic* Source) {
  if (auto* other = dynamic_cast<TVXGraphicBase*>(Source)) {
    if (other != this) fBitmap->Assign(other->fBitmap.get());
    return;
  }
  if (auto* platform = dynamic_cast<TBitmap*>(Source)) {
    TDIBitmap& dib = platform->DIB();
    fBitmap->Assign(&dib);
    if (dib.BitCount() != 1 && dib.BitCount() != 24) fBitmap->SetPixelFormat(vx24RGB);
    return;
  }
  TGraphic::Assign(Source);
}

bool TVXGraphicBase::AssignTo(TGraphic* Dest) {
  if (auto* other = dynamic_cast<TVXGraphicBase*>(Dest)) {
    if (other != this) other->fBitmap->Assign(fBitmap.get());
    return true;
  }
  if (auto* platform = dynamic_cast<TBitmap*>(Dest)) {
    fBitmap->AssignTo(&platform->DIB());
    return true;
  }
  return false;
}

bool PDFiumAvailable() { return false; }

void RegisterPictureFormats() {
  for (const TPictureRegistration& r : kPictureFormats) {
    if (r.Class == &TVXPDFImage::ClassRec && !PDFiumAvailable()) continue;
    for (const char* ext : r.Extensions)
      if (ext) TPicture::RegisterFileFormat(ext, r.Description, r.Class());
  }
}

void UnregisterPictureFormats() noexcept {
  for (const TPictureRegistration& r : kPictureFormats) {
    try {
      TPicture::UnregisterGraphicClass(r.Class());
    } catch (...) {
      // Unregistering is best effort; a failure leaves nothing to undo.
    }
  }
}
