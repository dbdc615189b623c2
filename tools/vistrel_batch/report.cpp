/*
 * Turns the outcome of each file into one line of JSON and appends it to the report. Add builds
 * the line before taking fMutex and writes it while holding it, so lines from several threads
 * cannot mix. The first write error stays in fError and ends all further writing.
 */
#include "tools/vistrel_batch/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tools/vistrel_batch/cli.h"

namespace vxbatch {
namespace {

using json = nlohmann::json;

bool ValidUtf8(const std::string& s) {
  // dump's default handler is strict and throws type_error on bytes that are not UTF-8.
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string r;
  r.reserve(2 * s.size());
  // Unsigned, since a negative char would index before kDigits; byte 0xE9 gives "e9".
  for (unsigned char c : s) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

const char* StatusName(TReportStatus s) {
  switch (s) {
    case TReportStatus::Written: return "written";
    case TReportStatus::Skipped: return "skipped";
    case TReportStatus::Failed: break;
  }
  return "failed";
}

}  // namespace

std::string ReportLine(const TReportEntry& e) {
  // ordered_json keeps the fields in the order a person reads them.
  nlohmann::ordered_json j;
  j["input"] = e.Input;
  j["output"] = e.Output;
  j["status"] = StatusName(e.Status);
  j["error"] = e.Error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.Error);
  j["ms"] = e.Milliseconds;
  j["bytes"] = e.Bytes;
  // The dump below replaces invalid bytes, so only the hex field keeps the exact name.
  if (!ValidUtf8(e.Input)) j["input_hex"] = Hex(e.Input);
  if (!ValidUtf8(e.Output)) j["output_hex"] = Hex(e.Output);
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

TReportFile::TReportFile(const std::string& path) : fPath(path) {
  fFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fFd < 0) throw std::runtime_error("cannot write the report " + PrintableName(path) + ": " + std::strerror(errno));
}

TReportFile::~TReportFile() {
  if (fFd >= 0) ::close(fFd);
}

bool TReportFile::Add(const TReportEntry& entry) {
  const std::string line = ReportLine(entry);
  std::lock_guard lock(fMutex);
  // A failed write may have left part of a line, which another entry would run into.
  if (!fError.empty()) return false;
  // One write for the whole line; a short write (a full disk) is finished or reported.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fFd, line.data() + done, line.size() - done);
    if (n > 0) {
      // If 60 of 100 bytes were written, the next call sends the remaining 40.
      done += std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      fError = "cannot write the report " + PrintableName(fPath) + ": " +
               (n < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
  }
  return true;
}

std::string TReportFile::Error() const {
  std::lock_guard lock(fMutex);
  return fError;
}

}  // namespace vxbatch
