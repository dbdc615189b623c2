#include <memory>

#include "suite/view/vistrelview.h"
#include "suite/view/vxxHelperFunctions_view.h"

void AddSoftShadowToBitmap(TVXBitmap* Bitmap, int Radius, int Offset, TColor BackgroundColor,
                           TVXShadowPosition Position, TColor ShadowColor) {
  // No owner and no parent: the view is never shown. Its processing component, created by
  // the first Proc() below, has AutoUndo on and keeps one snapshot, freed with the view.
  auto view = std::make_unique<TVistrelView>();
  view->SetBackground(BackgroundColor);
  view->VXBitmap()->AssignEx(Bitmap, false);
  view->Update();
  view->Proc()->AddSoftShadow(double(Radius), Offset, Position, true, ShadowColor, 100, 128);
  view->RemoveAlphaChannel(true);
  Bitmap->AssignEx(view->VXBitmap(), false);
}

void FitThumbnailCardImage(TVXBitmap* Bitmap, int MaxWidth, int MaxHeight, bool StretchSmall, TResampleFilter Filter,
                           bool DrawFrame, bool AddShadow, int ShadowRadius, int ShadowOffset) {
  const bool soft = ShadowRadius > 0;
  int boxW = MaxWidth, boxH = MaxHeight;
  if (AddShadow && soft) {
    const int e = SoftShadowExtent(ShadowOffset, ShadowOffset, double(ShadowRadius));
    boxW -= e;
    boxH -= e;
  } else if (AddShadow) {
    boxW -= ShadowOffset;
    boxH -= ShadowOffset;
  }

  if (AddShadow || DrawFrame) Bitmap->SetPixelFormat(vx24RGB);

  // Enlarging is always allowed when fitting; StretchSmall decides whether to resample.
  int newW = 0, newH = 0;
  FitSizeInBox(Bitmap->Width(), Bitmap->Height(), boxW, boxH, true, false, newW, newH);
  if (StretchSmall || Bitmap->Width() > newW) Bitmap->Resample(newW, newH, Filter, false, false);
}

void BuildThumbnailCard(TVXBitmap* Bitmap, int MaxWidth, int MaxHeight, bool StretchSmall, TResampleFilter Filter,
                        bool DrawFrame, TColor FrameColor, bool AddShadow, int ShadowRadius, int ShadowOffset,
                        TColor ShadowColor, TColor BackgroundColor) {
  FitThumbnailCardImage(Bitmap, MaxWidth, MaxHeight, StretchSmall, Filter, DrawFrame, AddShadow, ShadowRadius,
                        ShadowOffset);
  FinishThumbnailCard(Bitmap, DrawFrame, FrameColor, AddShadow, ShadowRadius, ShadowOffset, ShadowColor,
                      BackgroundColor);
}

void FinishThumbnailCard(TVXBitmap* Bitmap, bool DrawFrame, TColor FrameColor, bool AddShadow, int ShadowRadius,
                         int ShadowOffset, TColor ShadowColor, TColor BackgroundColor) {
  const bool soft = ShadowRadius > 0;
  if (DrawFrame) {
    const int w = Bitmap->Width(), h = Bitmap->Height();
    TDIBCanvas& canvas = Bitmap->Canvas();
    canvas.PenColor = FrameColor;
    canvas.Polyline({{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}});
  }

  if (AddShadow) {
    if (soft) {
      AddSoftShadowToBitmap(Bitmap, ShadowRadius, ShadowOffset, BackgroundColor, vxspBottomRight, ShadowColor);
    } else {
      const int off = ShadowOffset;
      Bitmap->SetWidth(Bitmap->Width() + off);
      Bitmap->SetHeight(Bitmap->Height() + off);
      const int w = Bitmap->Width(), h = Bitmap->Height();
      TDIBCanvas& canvas = Bitmap->Canvas();
      // The right and bottom strips in the shadow colour...
      canvas.BrushColor = ShadowColor;
      canvas.FillRect({w - off, 0, w, h});
      canvas.FillRect({0, h - off, w, h});
      // ...with their first off pixels in the background, so that the shadow looks offset.
      canvas.BrushColor = BackgroundColor;
      canvas.FillRect({w - off, 0, w, off});
      canvas.FillRect({0, h - off, off, h});
    }
  }

  Bitmap->Changed();
  Bitmap->UpdateOwner(vxurImageEdited);
}
