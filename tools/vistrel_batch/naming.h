#pragma once
// Where each input is written, and the checks that keep a batch from writing over its inputs
// or over its own outputs.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/vistrel_batch/cli.h"

namespace vxbatch {

struct TPlannedFile {
  std::string Input;
  std::filesystem::path Output;  // empty in --info mode
  std::string Refusal;           // non-empty: this file is not processed, for this reason
};

// OUTDIR/<input's file name>, with the extension replaced by format when it is not empty.
std::filesystem::path OutputNameInDir(const std::filesystem::path& outDir, const std::string& input,
                                      const std::string& format);

// The plan of a run: one entry per input, in order. In OutDir mode an output that is the same
// file as any input of the run, or the same path as an earlier output, is refused. In Single
// mode OUTPUT is taken as given, even when it names the input, but refused when it is another
// name (a link) for the input file.
std::vector<TPlannedFile> PlanOutputs(const TOptions& options);

}  // namespace vxbatch
