/*
 * Passes percentages to an optional handler, skipping a value equal to the last one reported, and
 * lets long operations learn from the same call whether to stop.
 */
#include "suite/bitmap/progress.h"

void ReportProgress(TObject* Sender, int per, int& LastPer, const TVXProgressEvent& OnProgress) {
  if (OnProgress && per != LastPer) {
    OnProgress(Sender, per);
    LastPer = per;
  }
}

void ReportProgressNow(TObject* Sender, int per, const TVXProgressEvent& OnProgress) {
  // Lies outside 0 to 100, so the comparison never suppresses the call.
  int last = -99;
  ReportProgress(Sender, per, last, OnProgress);
}

void InitProgressRec(TObject* Sender, bool* Aborting, TProgressRec& Rec, const TVXProgressEvent& OnProgress) {
  Rec.OnProgress = OnProgress;
  Rec.Sender = Sender;
  Rec.Aborting = Aborting;
  Rec.val = 0;
  Rec.tot = 0;
}

bool ProgressRecReport(TProgressRec& Rec, int per, int& LastPer) {
  if (Rec.OnProgress && per != LastPer) {
    try {
      Rec.OnProgress(Rec.Sender, per);
    } catch (...) {
      // a failing progress display must not stop a codec or a multi-stage filter
    }
    // Stored even if the handler threw, so the same percentage is not tried again.
    LastPer = per;
  }
  return !(Rec.Aborting && *Rec.Aborting);
}

bool ProgressRecReport(TProgressRec& Rec, int per) {
  int last = -99;
  return ProgressRecReport(Rec, per, last);
}
