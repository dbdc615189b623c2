#pragma once
// TProcessingThread: one filter job. It copies the window's pristine bitmap, runs one filter on
// its private copy with a private processing component on its own thread, forwards the
// filter's progress to the gauge, and puts the result into the full-image view ("Apply") or
// the thumbnail view (preview). Everything that touches the window runs in synchronized steps.
// A job frees itself when it ends; the window learns of the end through OnTerminate.
#include <cstdint>
#include <functional>

#include "app/jobwindow.h"
#include "platform/gui/thread.h"

class TVistrelProc;

enum TImageProcessProcedure : std::uint8_t {
  epNone,
  epAutoEnhance1,
  epAutoEnhance2,
  epAutoEnhance3,
  epTint,
  epContrast,
  epBrightness
};

// The filter call of a job on its private processing component; Value is the slider position
// the status step read (unused by the automatic enhancements).
using TJobFilterCall = std::function<void(TVistrelProc& Proc, int Value)>;

class TProcessingThread : public TThread {
public:
  // Window: the window the job's steps address; the job enters its job registry here and
  // leaves it in the destructor (both on the main thread).
  TProcessingThread(IVXJobWindow* Window, bool CreateSuspended);
  ~TProcessingThread() override;

  void SetApply(bool Value) { AApply = Value; }
  void SetImageProcessProcedure(TImageProcessProcedure Value) { AImageProcessProcedure = Value; }
  bool Apply() const { return AApply; }
  TImageProcessProcedure ImageProcessProcedure() const { return AImageProcessProcedure; }

  // Replaces the filter call of the procedure, keeping its texts and slider (a test runs a
  // failing or a slow filter through it). Set before Start.
  void SetFilterCall(TJobFilterCall Call) { fFilterCall = std::move(Call); }

protected:
  void Execute() override;

private:
  void VistrelProcProgress(TObject* Sender, int per);
  void VistrelProcFinishWork(TObject* Sender);
  TJobTarget Target() const { return AApply ? jtFullImage : jtThumbnail; }

  IVXJobWindow* fWindow;
  bool AApply = false;
  TImageProcessProcedure AImageProcessProcedure = epNone;
  TJobFilterCall fFilterCall;
};

// Turns Bitmap, in place, into the application's thumbnail card: fitted into 640 x 480 (small
// images enlarged, rfNone), a white frame and a soft black shadow of radius 4 and offset 4 on
// white. Main thread only (the soft shadow works on a hidden view).
void BuildApplicationThumbnailCard(TVXBitmap* Bitmap);
