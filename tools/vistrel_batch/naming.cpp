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

fs::path OutputNameInDir(const fs::path& outDir, const std::string& input, const std::string& format) {
  fs::path name = fs::path(input).filename();
  if (name.empty() || name == "." || name == "..") return {};
  if (!format.empty()) name.replace_extension("." + format);
  return outDir / name;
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

}  // namespace vxbatch
