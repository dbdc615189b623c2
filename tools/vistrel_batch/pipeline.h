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

// Whether the suite knows a format of this extension (without a dot) and can write it.
bool WritableExtension(const std::string& ext);

// Runs one filter of the chain on bmp through a TVistrelProc created around it.
void ApplyFilter(TVXBitmap& bmp, const TFilterSpec& filter, const TStepProgress& progress);

// Loads input, applies the filters in order, writes output with the save options of o.
// False with a one-line reason in error; the output is then not written (or left as it was).
bool ProcessFile(const std::string& input, const std::filesystem::path& output, const TOptions& o,
                 const TStepProgress& progress, std::string& error);

// The --info line of a file (tab-separated, without a newline); false with a reason.
bool InfoLine(const std::string& input, const TStepProgress& progress, std::string& line, std::string& error);

// Bytes the work on this input is expected to hold at its peak.
std::uint64_t EstimateFileMemory(const std::string& input, const std::vector<TFilterSpec>& filters);

}  // namespace vxbatch
