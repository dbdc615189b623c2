#pragma once
// Progress events and the progress record threaded through multi-stage operations
// (filters, resampling, codecs).
#include <functional>

#include "platform/core/tobject.h"

// What a component (processing, input/output) is busy with.
enum TVXTask {
  vxtUnknown, vxtLoading, vxtSaving, vxtOtherIO, vxtAcquisition, vxtPrinting, vxtFilling,
  vxtProcessing, vxtAnalysis, vxtResampling, vxtRotating, vxtLayers, vxtSearching
};

// per is the whole-number percentage done, 0 to 100.
using TVXProgressEvent = std::function<void(TObject* Sender, int per)>;

struct TProgressRec {
  TVXProgressEvent OnProgress;  // may be empty
  TObject* Sender = nullptr;
  int val = 0;        // running counter of the current stage
  int tot = 0;        // percentage completed by finished stages
  double per1 = 0;    // share of the whole job of the current stage
  double per2 = 0;    // second share factor, free for the stage
  bool* Aborting = nullptr;  // abort flag, may be null
};

// Calls OnProgress(Sender, per) when assigned and per differs from LastPer, then stores per.
// Exceptions from the handler pass through.
void ReportProgress(TObject* Sender, int per, int& LastPer, const TVXProgressEvent& OnProgress);
// The same, always calling.
void ReportProgressNow(TObject* Sender, int per, const TVXProgressEvent& OnProgress);
// Stores handler, sender and abort pointer, zeroes val and tot; per1 and per2 are the caller's.
void InitProgressRec(TObject* Sender, bool* Aborting, TProgressRec& Rec, const TVXProgressEvent& OnProgress);
// Reports like ReportProgress but swallows exceptions of the handler.
// False when Rec.Aborting points to true.
bool ProgressRecReport(TProgressRec& Rec, int per, int& LastPer);
bool ProgressRecReport(TProgressRec& Rec, int per);
