/*
 * Lets a test drive the IO without a real view: the test sets the public fields, the IO calls the
 * overrides, and log keeps the notifications in the order they came. Only the latest listener is
 * held.
 */
#pragma once
// A view stand-in that records what the IO tells it.
#include <string>
#include <vector>

#include "suite/io/vistrelio.h"

namespace iotest {

class FakeView : public IVXIOView {
public:
  TVXBitmap bitmap;
  bool valid = true;
  bool multi = false;
  std::vector<std::string> log;
  TVistrelIO* listener = nullptr;

  TVXBitmap* IOBitmap() override { return valid ? &bitmap : nullptr; }
  bool IOBitmapValid() override { return valid; }
  bool IsMultiImageView() override { return multi; }
  // The enum is logged as its number, so value 0 gives "start0".
  void IOWorkStart(TVXIOWorkType w) override { log.push_back("start" + std::to_string(int(w))); }
  void IOWorkEnd(TVXIOWorkType w) override { log.push_back("end" + std::to_string(int(w))); }
  void SetUpdateReason(TVXUpdateReason r) override { log.push_back("reason" + std::to_string(int(r))); }
  void Update() override { log.push_back("update"); }
  void ImageChange(int) override { log.push_back("change"); }
  void ClearModified() override { log.push_back("clearmodified"); }
  void AddIOListener(TVistrelIO* io) override { listener = io; }
  void RemoveIOListener(TVistrelIO* io) override {
    // Removing some other IO leaves the current listener in place.
    if (listener == io) listener = nullptr;
  }
};

}  // namespace iotest
