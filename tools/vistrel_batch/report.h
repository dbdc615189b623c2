#pragma once
// The --report file: one JSON object per line and per input, written as each file ends with
// a single write, so that the report of a task killed at any moment is valid up to its last
// line.
#include <cstdint>
#include <mutex>
#include <string>

namespace vxbatch {

enum class TReportStatus { Written, Skipped, Failed };

struct TReportEntry {
  std::string Input, Output;
  TReportStatus Status = TReportStatus::Failed;
  std::string Error;           // empty: none (written, skipped)
  std::int64_t Milliseconds = 0;
  std::uint64_t Bytes = 0;     // bytes of the output written; 0 when nothing was written
};

// The line of an entry, with its newline: {"input":..., "output":..., "status":"written",
// "error":null, "ms":12, "bytes":3456}. A name that is not valid UTF-8 is shown with its
// invalid bytes replaced by U+FFFD, and its exact bytes follow in hexadecimal as
// "input_hex" / "output_hex", so that a reader can still find the file.
std::string ReportLine(const TReportEntry& entry);

class TReportFile {
public:
  // Creates or truncates path. Throws std::runtime_error with the reason.
  explicit TReportFile(const std::string& path);
  ~TReportFile();
  TReportFile(const TReportFile&) = delete;
  TReportFile& operator=(const TReportFile&) = delete;

  // Appends the entry's line (from any thread). Returns false, once and for all, when the
  // file cannot take it; the reason is then in Error().
  bool Add(const TReportEntry& entry);
  std::string Error() const;

private:
  mutable std::mutex fMutex;
  int fFd = -1;
  std::string fPath, fError;
};

}  // namespace vxbatch
