#pragma once
// Reading the names of the inputs from a list (--files-from): one name a line, or names ended
// by NUL bytes (-0, as find -print0 writes them). The names are taken exactly as they stand:
// no quotes, escapes, globs or trimmed spaces; only empty entries are dropped.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vistrel_batch/cli.h"

namespace vxbatch {

// Splits the text of a list. In a list of lines, a NUL byte cannot be part of any name and
// makes the list unusable: throws EUsage that suggests -0.
std::vector<std::string> SplitFileList(std::string_view text, bool nulSeparated);

// Reads and splits the list in the file source ("-": the standard input). A FIFO or a pipe is
// read to its end. Throws EUsage when the list cannot be read, with the reason.
std::vector<std::string> ReadFileList(const std::string& source, bool nulSeparated);

// The inputs of this task: those on the command line followed by those of --files-from, and
// of them only this task's shard (--shard, else the scheduler's variables read through getenv).
struct TTaskInputs {
  std::vector<std::string> Inputs;
  std::size_t Total = 0;  // inputs before sharding
  std::string Notice;     // non-empty: the line that says which shard was taken, and from where
};
// Throws EUsage for a list that cannot be read or an unusable shard.
TTaskInputs GatherTaskInputs(const TOptions& options, const std::function<const char*(const char*)>& getenv);

}  // namespace vxbatch
