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
  Rec.Failure = TVXFailure::None;
  Rec.Reason.clear();
}

bool TProgressRec::Fail(TVXFailure kind, const std::string& reason) {
  if (Aborting) *Aborting = true;
  if (Failure == TVXFailure::None) Failure = kind;
  if (Reason.empty()) Reason = reason;
  return false;
}

bool TProgressRec::Stopping() const { return (Aborting && *Aborting) || Failure != TVXFailure::None; }

bool ProgressRecReport(TProgressRec& Rec, int per, int& LastPer) {
  // The stop token is read before the report, so a stop asked for while the handler runs is
  // seen at the next one; at 100 the work is done and a stop changes nothing.
  if (per < 100 && Rec.Stop && Rec.Stop->Requested()) Rec.Fail(TVXFailure::Stopped, "interrupted");
  if (Rec.OnProgress && per != LastPer) {
    try {
      Rec.OnProgress(Rec.Sender, per);
    } catch (...) {
      // a failing progress display must not stop a codec or a multi-stage filter
    }
    LastPer = per;
  }
  return !Rec.Stopping();
}

bool ProgressRecReport(TProgressRec& Rec, int per) {
  int last = -99;
  return ProgressRecReport(Rec, per, last);
}
