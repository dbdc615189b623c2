/*
 * Connects the platform's picture classes to the suite's codecs. Each picture owns a bitmap and a
 * TVistrelIO working on it: loading and saving go through the IO with the subclass's FileCode,
 * while drawing, sizing and assigning act on the bitmap directly. IO failures are turned into
 * exceptions, as picture callers expect. The registration functions walk the format declarations
 * and add or remove their picture classes.
 */
#include "suite/io/pictures.h"

#include "platform/core/dib.h"
#include "suite/io/vistrelio.h"

const char* VXPictureClassName(TIOFileType code) {
  const TVXFormat* f = FindFormat(code);
  return f && f->Picture.ClassName ? f->Picture.ClassName : "TVXGraphicBase";
}

TGraphicClass TVXGraphicBase::ClassRec() {
  // The record is static, so each call returns the same address. It has no creator function,
  // because the class is abstract.
  static const TGraphicClassRec rec{"TVXGraphicBase", TGraphic::ClassRec(), nullptr};
  return &rec;
}

TVXGraphicBase::TVXGraphicBase()
    : fBitmap(std::make_unique<TVXBitmap>()), fIO(std::make_unique<TVistrelIO>(fBitmap.get())) {
  // A picture is read upright, as the application shows it.
  fIO->Params().EnableAdjustOrientation = true;
}

// Defined here because the header only forward-declares TVistrelIO, and unique_ptr needs the
// complete type to delete it.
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
  // Failure of a save is read from the IO's abort state, not from a return value.
  if (fIO->Aborting())
    throw Exception(fIO->LastError().empty() ? "The picture could not be written" : fIO->LastError());
}

void TVXGraphicBase::Draw(TDIBCanvas& Canvas, const TRect& Rect) {
  const int w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  if (w <= 0 || h <= 0 || fBitmap->Width() <= 0 || fBitmap->Height() <= 0) return;
  TVXBitmap fitted;
  // Works on a copy, so drawing never changes the picture's own pixels or size.
  fitted.Assign(fBitmap.get());
  // The loop below reads three bytes per pixel, blue first, so the copy must be 24-bit.
  if (fitted.PixelFormat() != vx24RGB) fitted.SetPixelFormat(vx24RGB);
  fitted.Resample(w, h, fResampleFilter);
  ConvertToSRGB(fitted);  // the canvas is sRGB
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
  // The first table's classes, then the later formats', then the plug-ins'.
  for (const int pass : {0, 1, 2}) {
    for (const TVXFormat* f : FormatDeclarations()) {
      const TVXPictureDecl& pic = f->Picture;
      // A class with an Available test goes in the last pass even if it is also marked Later; an
      // unmarked one goes in the first.
      if (!pic.Class || (pic.Available ? 2 : pic.Later ? 1 : 0) != pass) continue;
      if (pic.Available && !pic.Available()) continue;
      for (const std::string& ext : SplitExtensions(pic.Extensions)) TPicture::RegisterFileFormat(ext, pic.Description, pic.Class());
    }
  }
}

void UnregisterPictureFormats() noexcept {
  for (const TVXFormat* f : FormatDeclarations()) {
    if (!f->Picture.Class) continue;
    // Catching inside the loop lets the remaining classes still be unregistered, and nothing may
    // escape a noexcept function.
    try {
      TPicture::UnregisterGraphicClass(f->Picture.Class());
    } catch (...) {
      // Unregistering is best effort; a failure leaves nothing to undo.
    }
  }
}
