#include "tools/vistrel_batch/naming.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace vxbatch {
namespace {

// Identity of an existing file (the same test std::filesystem::equivalent makes).
using TFileId = std::pair<dev_t, ino_t>;

bool FileId(const fs::path& p, TFileId& id) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

std::string PathKey(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) c = fs::absolute(p, ec).lexically_normal();
  return c.string();
}

}  // namespace

namespace {

// The file name an input is written under in a folder; empty when it has none.
fs::path OutputFileName(const std::string& input, const std::string& format) {
  fs::path name = fs::path(input).filename();
  if (name.empty() || name == "." || name == "..") return {};
  if (!format.empty()) name.replace_extension("." + format);
  return name;
}

}  // namespace

fs::path OutputNameInDir(const fs::path& outDir, const std::string& input, const std::string& format) {
  const fs::path name = OutputFileName(input, format);
  return name.empty() ? fs::path() : outDir / name;
}

std::vector<TPlannedFile> PlanOutputs(const TOptions& options) {
  std::vector<TPlannedFile> plan;
  plan.reserve(options.Inputs.size());
  for (const std::string& in : options.Inputs) plan.push_back({in, {}, {}});

  if (options.Mode == TMode::Info) return plan;
  if (options.Mode == TMode::Single) {
    // OUTPUT may replace INPUT when it names it as such; another name for the same file (a
    // link, a folder link on the way) would replace the input unasked.
    plan[0].Output = options.Output;
    TFileId in, out;
    std::error_code ec;
    if (FileId(options.Inputs[0], in) && FileId(options.Output, out) && in == out &&
        fs::absolute(options.Inputs[0], ec).lexically_normal() != fs::absolute(options.Output, ec).lexically_normal())
      plan[0].Refusal = "output " + PrintableName(options.Output) +
                        " is another name for the input file; not overwritten (name the input itself to replace it)";
    return plan;
  }

  std::set<TFileId> inputIds;
  for (const std::string& in : options.Inputs) {
    TFileId id;
    if (FileId(in, id)) inputIds.insert(id);
  }
  std::map<std::string, std::size_t> outputKeys;  // path -> index of the first input writing it
  std::map<TFileId, std::size_t> outputIds;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    TPlannedFile& f = plan[i];
    f.Output = OutputNameInDir(options.OutDir, f.Input, options.Format);
    if (f.Output.empty()) {
      f.Refusal = "has no file name to write under";
      continue;
    }
    TFileId id;
    const bool exists = FileId(f.Output, id);
    if (exists && inputIds.count(id)) {
      f.Refusal = "output " + PrintableName(f.Output.string()) + " is an input file; not overwritten";
      continue;
    }
    // The same path as an earlier output, or (through a link) the same existing file.
    std::size_t earlier = i;
    if (auto [it, fresh] = outputKeys.emplace(PathKey(f.Output), i); !fresh) earlier = it->second;
    if (earlier == i && exists) {
      if (auto [it, fresh] = outputIds.emplace(id, i); !fresh) earlier = it->second;
    }
    if (earlier != i)
      f.Refusal = "output " + PrintableName(f.Output.string()) + " is also the output of " +
                  PrintableName(plan[earlier].Input) + "; not overwritten";
  }
  return plan;
}

std::string ShardKey(const TOptions& options, const std::string& input) {
  if (options.Mode != TMode::OutDir) return input;
  const fs::path name = OutputFileName(input, options.Format);
  return name.empty() ? input : name.string();
}

bool OutputIsUpToDate(const std::string& input, const fs::path& output) {
  // A save puts a file under the output's name only once its content is complete and on the
  // disk (TVXSafeFileWriter::Commit), so an output that a run of ours wrote is whole. An empty
  // file is never an image, and is what a crash leaves of a new file whose data had not
  // reached the disk: it is made again.
  struct stat in {}, out {};
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode) || out.st_size == 0) return false;
  if (::stat(input.c_str(), &in) != 0) return false;
  if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
  return out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

}  // namespace vxbatch
