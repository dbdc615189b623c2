#pragma once
// How the IO reaches the save options dialog without depending on the GUI toolkit: the view
// layer installs a factory, and TVistrelIO::DoPreviews creates one dialog per call through it.
#include <functional>
#include <memory>
#include <string>

#include "platform/core/tobject.h"
#include "platform/core/tset.h"
#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/vxxBitmaps.h"

// The option pages a dialog may show (as numbers: ppJPEG 4, ppTIFF 8, ... ppPDF 256). The
// pages after ppPDF are built from their formats' declared save options.
enum TPreviewParam { ppALL, ppAUTO, ppJPEG, ppTIFF, ppGIF, ppBMP, ppPNG, ppJ2000, ppPDF, ppWebP, ppHEIF };
using TPreviewParams = TSet<TPreviewParam>;

enum TIOPreviewsParam { ioppDefaultLockPreview, ioppApplyButton };
using TIOPreviewsParams = TSet<TIOPreviewsParam>;

class TVistrelIO;
class IVXIOView;

// What DoPreviews hands to a new dialog.
struct TVXPreviewsSetup {
  TVistrelIO* IO = nullptr;
  TIOParams* Params = nullptr;      // the IO's parameters: written on OK and Apply
  TVXBitmap* Bitmap = nullptr;      // the IO's bitmap, shown (not copied) as the source
  IVXIOView* View = nullptr;        // the IO's attached view, or null
  TVXPixelFormat PixelFormat = vxNull;
  bool DefaultLockPreview = false;
  bool ApplyButton = false;
  bool Simplified = true;
  TVXDitherMethod DitherMethod = vxThreshold;
  bool FontEnabled = false;         // false: the platform's default dialog font
  std::string FontName;
  int FontHeight = 0;               // pixels
};

// One save options dialog, as the IO sees it.
class IVXPreviewsDialog : public TObject {
public:
  // Chooses the pages; false only when pp is exactly [ppAUTO].
  virtual bool SetPreviewParams(TPreviewParams xpp) = 0;
  // Shows the dialog modally; true when it was closed with OK.
  virtual bool Execute() = 0;
  // The pixel format the chosen options imply (vxNull: no change).
  virtual TVXPixelFormat ResultPixelFormat() const = 0;
};

using TVXPreviewsDialogFactory = std::function<std::unique_ptr<IVXPreviewsDialog>(const TVXPreviewsSetup&)>;

// The factory DoPreviews uses; empty until a view layer installs one (then DoPreviews is False).
void SetVXPreviewsDialogFactory(TVXPreviewsDialogFactory factory);
const TVXPreviewsDialogFactory& VXPreviewsDialogFactory();

// The page of a format code, as its declaration gives it (1 TIFF, 2 GIF, 3 JPEG, 5 BMP, 8 PNG,
// 13/14 JPEG 2000, 18 PDF, WebP, HEIF); false for a format without one.
bool PreviewPageOfFileType(TIOFileType code, TPreviewParam& page);
