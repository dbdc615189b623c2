// TVistrelIO::DoPreviews: the frame around the save options dialog, which the view layer
// supplies through the factory of iopreviews_link.h.
#include "suite/io/vistrelio.h"

namespace {

// The function-local static is built on first use, so a factory registered during another file's
// static initialization still has an object to land in.
TVXPreviewsDialogFactory& Factory() {
  static TVXPreviewsDialogFactory f;
  return f;
}

}  // namespace

void SetVXPreviewsDialogFactory(TVXPreviewsDialogFactory factory) { Factory() = std::move(factory); }
const TVXPreviewsDialogFactory& VXPreviewsDialogFactory() { return Factory(); }

// On false, for an unknown code or a format without a page, page keeps the caller's value.
bool PreviewPageOfFileType(TIOFileType code, TPreviewParam& page) {
  const TVXFormat* f = FindFormat(code);
  if (!f || !f->Page) return false;
  page = *f->Page;
  return true;
}

bool TVistrelIO::DoPreviews(TPreviewParams pp) {
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  const TVXPreviewsDialogFactory& make = VXPreviewsDialogFactory();
  // The order matters: the bitmap is dereferenced only after PrepareBitmapForIO has succeeded.
  if (!make || !PrepareBitmapForIO(false) || fVXBitmap->IsEmpty()) return false;
  // The dialog encodes 1-bit and 24-bit pixels; the bitmap itself (the view's image) changes.
  const TVXPixelFormat have = fVXBitmap->PixelFormat();
  // This conversion stays even when the dialog is cancelled, so Update below runs for either
  // result.
  if (have != vx1g && have != vx24RGB) fVXBitmap->SetPixelFormat(vx24RGB);
  if (pp.Empty()) pp = TPreviewParams{ppALL};

  TVXPreviewsSetup setup;
  setup.IO = this;
  setup.Params = fParams.get();
  setup.Bitmap = fVXBitmap;
  setup.View = fVistrelView;
  setup.PixelFormat = fVXBitmap->PixelFormat();
  setup.DefaultLockPreview = fPreviewsParams.Contains(ioppDefaultLockPreview);
  setup.ApplyButton = fPreviewsParams.Contains(ioppApplyButton);
  setup.Simplified = fSimplifiedParamsDialogs;
  setup.DitherMethod = fDefaultDitherMethod;
  setup.FontEnabled = fPreviewFontEnabled;
  setup.FontName = fPreviewFontName;
  setup.FontHeight = fPreviewFontHeight;

  bool result = false;
  {
    // The inner block destroys the dialog before Update runs.
    std::unique_ptr<IVXPreviewsDialog> dialog = make(setup);
    if (dialog && dialog->SetPreviewParams(pp)) {
      if (OnIOPreview) OnIOPreview(this, dialog.get());
      result = dialog->Execute();
      const TVXPixelFormat want = dialog->ResultPixelFormat();
      // With a vx24RGB bitmap, an accepted vx1g converts it, while vx24RGB or vxNull leaves it
      // alone and saves no undo step.
      if (result && want != vxNull && VXGlobalSettings().AutoSetBitDepth && want != fVXBitmap->PixelFormat()) {
        // Undo has to be saved first, or it would hold the already converted pixels.
        if (fVistrelView) fVistrelView->SaveUndoBeforeIOChange();
        fVXBitmap->SetPixelFormat(want);
      }
    }
  }
  Update();
  return result;
}
