#pragma once
// What a processing job needs of the main window, and no more: the pristine image to copy,
// the texts and the gauge it shows, an undo snapshot of its target, and the place to publish
// its result. A job calls these only inside its synchronized steps, that is on the main thread,
// one step at a time; the window implements them over its controls, views and document. A
// small test window implements them too.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct TFilterDescriptor;
class TJobRegistry;
class TVXBitmap;

// Which view a job targets: the thumbnail card (a preview) or the full image (an "Apply").
enum TJobTarget { jtThumbnail, jtFullImage };

class IVXJobPort {
public:
  virtual ~IVXJobPort() = default;

  // AVXBitmap, the image as last opened or reset; the job only copies it.
  virtual TVXBitmap* JobPristineBitmap() = 0;
  // The pristine image fitted to the thumbnail card (FitApplicationThumbnailCard: no frame or
  // shadow yet), which a preview then copies instead of the whole image; null or empty when
  // none is kept, and a preview fits a copy of the pristine image itself.
  virtual TVXBitmap* JobPristineCard() { return nullptr; }
  // Changes whenever the image is replaced (an open, a reset): a job's result belongs to the
  // image it copied, and is dropped when that image is no longer the one shown.
  virtual std::uint64_t JobImageGeneration() = 0;
  // Caption of LabelThread1 and of LabelProcedure1.
  virtual void SetJobThreadCaption(const QString& text) = 0;
  virtual void SetJobProcedureCaption(const QString& text) = 0;
  // Progress of Gauge1, a percentage.
  virtual void SetJobGaugeProgress(int per) = 0;
  // The undo count panel of StatusBar1.
  virtual void SetJobUndoCountText(const QString& text) = 0;
  // Hint and Enabled of Undo1 (jtFullImage) or Undo2 (jtThumbnail).
  virtual void SetJobUndoHint(TJobTarget target, const QString& hint) = 0;
  virtual void SetJobUndoEnabled(TJobTarget target, bool enabled) = 0;
  // The arguments of a filter: its descriptor's defaults, with the values of the panel's
  // controls for its parameters in their place.
  virtual std::vector<double> JobArguments(const TFilterDescriptor& filter) = 0;
  // An undo snapshot of the target's current image with a caption, and the history's state.
  virtual void SaveJobUndo(TJobTarget target, const std::string& caption) = 0;
  virtual int JobUndoCount(TJobTarget target) = 0;
  virtual bool JobCanUndo(TJobTarget target) = 0;
  // Puts result into the target view and repaints it.
  virtual void PublishJobResult(TJobTarget target, TVXBitmap& result) = 0;
  // The registry of this window's running jobs; every job enters it when created and leaves
  // it when freed. The window ends them all (TJobRegistry::TerminateAndWait) before it frees
  // its views or AVXBitmap.
  virtual TJobRegistry& JobRegistry() = 0;
};
