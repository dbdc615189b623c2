#pragma once
// What a processing job needs of the main window. A job calls these only inside its
// synchronized steps, that is on the main thread, one step at a time; the window implements
// them over its controls. A small test window implements them too.
#include <QString>

class TVXBitmap;
class TVistrelView;
class TJobRegistry;

// Which view a job targets: the thumbnail card (a preview) or the full image (an "Apply").
enum TJobTarget { jtThumbnail, jtFullImage };

// The three filter sliders.
enum TJobSlider { jsTint, jsContrast, jsBrightness };

class IVXJobWindow {
public:
  virtual ~IVXJobWindow() = default;

  // AVXBitmap, the image as last opened or reset; the job only reads it.
  virtual TVXBitmap* JobPristineBitmap() = 0;
  // Caption of LabelThread1 and of LabelProcedure1.
  virtual void SetJobThreadCaption(const QString& text) = 0;
  virtual void SetJobProcedureCaption(const QString& text) = 0;
  // Progress of Gauge1, a percentage.
  virtual void SetJobGaugeProgress(int per) = 0;
  // Text of a panel of StatusBar1 (a job writes panel 4, the undo count).
  virtual void SetJobStatusPanelText(int panel, const QString& text) = 0;
  // Hint and Enabled of Undo1 (jtFullImage) or Undo2 (jtThumbnail).
  virtual void SetJobUndoHint(TJobTarget target, const QString& hint) = 0;
  virtual void SetJobUndoEnabled(TJobTarget target, bool enabled) = 0;
  // Position of TintTrackBar1, ContrastTrackBar1 or BrightnessTrackBar1.
  virtual int JobSliderPosition(TJobSlider slider) = 0;
  // VistrelView1 (jtFullImage) or VistrelView2 (jtThumbnail): its VXBitmap, Update and Proc.
  virtual TVistrelView* JobView(TJobTarget target) = 0;
  // The registry of this window's running jobs; every job enters it when created and leaves
  // it when freed. The window ends them all (TJobRegistry::TerminateAndWait) before it frees
  // its views or AVXBitmap.
  virtual TJobRegistry& JobRegistry() = 0;
};
