#pragma once
// Progress events and the progress record threaded through multi-stage operations
// (filters, resampling, codecs), with the one contract they share:
//   - a report returns whether to go on (false: stop now, as the user or the caller asked);
//   - one stop token, set by whoever may ask a running operation to stop (a signal handler, a
//     window that closes) and read at every report below 100 (at 100 the work is done);
//   - the failure of a call comes back in the call's own record: its kind (a typed
//     out-of-memory among them) and its reason in plain words.
#include <atomic>
#include <functional>
#include <string>

#include "platform/core/exception.h"
#include "platform/core/tobject.h"

// What a component (processing, input/output) is busy with.
enum TVXTask {
  vxtUnknown, vxtLoading, vxtSaving, vxtOtherIO, vxtAcquisition, vxtPrinting, vxtFilling,
  vxtProcessing, vxtAnalysis, vxtResampling, vxtRotating, vxtLayers, vxtSearching
};

// per is the whole-number percentage done, 0 to 100.
using TVXProgressEvent = std::function<void(TObject* Sender, int per)>;

// A request to stop, shared by an operation and whoever may ask it to stop. Safe to set from a
// signal handler or another thread.
class TVXStopToken {
public:
  void Request() { fStop.store(true, std::memory_order_relaxed); }
  void Reset() { fStop.store(false, std::memory_order_relaxed); }
  bool Requested() const { return fStop.load(std::memory_order_relaxed); }

private:
  std::atomic<bool> fStop{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

// What an operation that stopped on a request throws (filters and resampling; codecs return
// with the record's Failure set to Stopped instead).
class EVXStopped : public Exception {
public:
  EVXStopped() : Exception("interrupted") {}
};

// How a call failed.
enum class TVXFailure {
  None,
  Failed,       // the data, the file or the encoder: the reason says what
  OutOfMemory,  // memory (or a temporary file) the call needed and could not get
  Stopped,      // a stop was requested
};

struct TProgressRec {
  TVXProgressEvent OnProgress;  // may be empty
  TObject* Sender = nullptr;
  int val = 0;        // running counter of the current stage
  int tot = 0;        // percentage completed by finished stages
  double per1 = 0;    // share of the whole job of the current stage
  double per2 = 0;    // second share factor, free for the stage
  bool* Aborting = nullptr;  // abort flag, may be null
  const TVXStopToken* Stop = nullptr;  // may be null
  // The outcome of the call: the kind of its failure and the first reason given.
  TVXFailure Failure = TVXFailure::None;
  std::string Reason;

  // Marks the call failed (Aborting set); the first reason and kind given are kept. False, so
  // that a helper can "return Rec.Fail(...)".
  bool Fail(TVXFailure kind, const std::string& reason = {});
  // Whether the call should stop: it failed, was aborted, or a report saw a stop request.
  bool Stopping() const;
};

// Calls OnProgress(Sender, per) when assigned and per differs from LastPer, then stores per.
// Exceptions from the handler pass through.
void ReportProgress(TObject* Sender, int per, int& LastPer, const TVXProgressEvent& OnProgress);
// The same, always calling.
void ReportProgressNow(TObject* Sender, int per, const TVXProgressEvent& OnProgress);
// Stores handler, sender and abort pointer, zeroes val and tot; per1 and per2 are the caller's.
void InitProgressRec(TObject* Sender, bool* Aborting, TProgressRec& Rec, const TVXProgressEvent& OnProgress);
// Reports like ReportProgress but swallows exceptions of the handler. Returns whether to go on:
// false when the call failed or Rec.Aborting points to true, or when a stop was requested
// before a report below 100 (Failure is then Stopped).
bool ProgressRecReport(TProgressRec& Rec, int per, int& LastPer);
bool ProgressRecReport(TProgressRec& Rec, int per);
