#pragma once
// The work on one file through the suite: load, the filter chain, save; and the --info line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/vistrel_batch/cli.h"

class TVXBitmap;

namespace vxbatch {

// Progress of one file: the step ("load", a filter's name, "save") and its percentage.
using TStepProgress = std::function<void(const std::string& step, int per)>;

// Builds the suite's process-wide tables before any worker thread starts.
void InitSuite();

// Set from a signal handler: the work in progress stops at its next progress report (a save
// then leaves no file behind) and no further file is started.
void RequestStop();
bool StopRequested();
// Forgets a stop request (for a process that carries on, such as a test).
void ClearStopRequest();

// What became of one file.
enum class TFileResult {
  Done,         // written (or, for --info, read)
  Failed,       // not written, for the reason given; an older output stays as it was
  OutOfMemory,  // not written for want of memory; an older output stays as it was
  Interrupted,  // stopped by a stop request before its output was complete; nothing written
};

// Whether the suite knows a format of this extension (without a dot) and can write it.
bool WritableExtension(const std::string& ext);

// The formats this tool reads and writes, with their extensions, for --help.
std::string FormatListText();

// Runs one filter of the chain on bmp through a TVistrelProc created around it.
void ApplyFilter(TVXBitmap& bmp, const TFilterSpec& filter, const TStepProgress& progress);

// Loads input, applies the filters in order, writes output with the save options of o.
// Anything but Done comes with a one-line reason in error; the output is then not written
// (an older file of that name stays as it was). Done means the output is complete on disk,
// also when a stop was requested during its last moments.
// What the load noticed without failing (a colour profile it could not use) is added to
// warnings when given.
TFileResult ProcessFile(const std::string& input, const std::filesystem::path& output, const TOptions& o,
                        const TStepProgress& progress, std::string& error,
                        std::vector<std::string>* warnings = nullptr);

// The --info line of a file (tab-separated, without a newline); anything but Done with a reason.
TFileResult InfoLine(const std::string& input, const TStepProgress& progress, std::string& line, std::string& error,
                     std::vector<std::string>* warnings = nullptr);

// Bytes the work on this input is expected to hold at its peak.
std::uint64_t EstimateFileMemory(const std::string& input, const std::vector<TFilterSpec>& filters);
// The same for the work of o on input into output: a file that streams holds a few bands.
std::uint64_t EstimateFileMemory(const std::string& input, const std::filesystem::path& output, const TOptions& o);

}  // namespace vxbatch
