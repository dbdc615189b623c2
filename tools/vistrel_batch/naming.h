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
  bool Skip = false;             // --skip-existing: the output is up to date (OutputIsUpToDate)
};

// OUTDIR/<input's file name>, with the extension replaced by format when it is not empty.
std::filesystem::path OutputNameInDir(const std::filesystem::path& outDir, const std::string& input,
                                      const std::string& format);

// The plan of a run: one entry per input, in order. In OutDir mode an output that is the same
// file as any input of the run, or the same path as an earlier output, is refused. In Single
// mode OUTPUT is taken as given, even when it names the input, but refused when it is another
// name (a link) for the input file. With --skip-existing, a file whose output is up to date is
// marked Skip. Throws EUsage when the --report file is an input, an output or the list of the
// run: opening the report empties it, so that file would be lost.
std::vector<TPlannedFile> PlanOutputs(const TOptions& options);

// The name by which an input is assigned to a shard: the file name of its output in OutDir
// mode (so that two inputs that would write the same output always fall in the same task,
// which then refuses the second as a run without shards does), the input itself otherwise.
std::string ShardKey(const TOptions& options, const std::string& input);

// For --skip-existing: whether output is a complete result of input that is not older than
// it: a regular file (links followed), not empty, modified at or after the input.
bool OutputIsUpToDate(const std::string& input, const std::filesystem::path& output);

}  // namespace vxbatch
