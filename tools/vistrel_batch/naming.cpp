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

// What the plan needs to know of a file, from one stat (links followed).
struct TFileFacts {
  bool Exists = false;
  bool Regular = false;
  TFileId Id{};
  off_t Size = 0;
  timespec Modified{};
};

TFileFacts Facts(const fs::path& p) {
  struct stat st {};
  TFileFacts f;
  if (::stat(p.c_str(), &st) != 0) return f;
  f = {true, S_ISREG(st.st_mode), {st.st_dev, st.st_ino}, st.st_size, st.st_mtim};
  return f;
}

// --skip-existing trusts what it finds: a file under an output's name that is not older than
// its input must be complete, also after a crash of the machine. A save gives a file the
// output's name only once its content is complete and on the disk (TVXSafeFileWriter::Commit
// flushes before it links or renames), so an output that a run of ours wrote is whole; a save
// that defers the flush must not leave a current modification time on a file whose data may
// not have reached the disk. An empty file is never an image, and is what a crash leaves of a
// new file whose data had not reached the disk: it is made again.
std::string PathKey(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) c = fs::absolute(p, ec).lexically_normal();
  return c.string();
}

bool UpToDate(const TFileFacts& in, const TFileFacts& out) {
  if (!in.Exists || !out.Exists || !out.Regular || out.Size == 0) return false;
  if (out.Modified.tv_sec != in.Modified.tv_sec) return out.Modified.tv_sec > in.Modified.tv_sec;
  return out.Modified.tv_nsec >= in.Modified.tv_nsec;
}

// The --report file, and what it must not be: the report is emptied when it is opened.
class TReportGuard {
public:
  explicit TReportGuard(const TOptions& o)
      : fName(o.Report), fFacts(o.Report.empty() ? TFileFacts{} : Facts(o.Report)),
        fKey(o.Report.empty() ? std::string() : PathKey(o.Report)) {
    if (!o.Report.empty() && !o.FilesFrom.empty() && o.FilesFrom != "-") Check(Facts(o.FilesFrom), PathKey(o.FilesFrom), "the list of inputs");
  }
  // An existing file of the run (its facts) or one to be made (its path's key).
  void Check(const TFileFacts& file, const std::string& key, const char* what) const {
    if (fName.empty()) return;
    if ((fFacts.Exists && file.Exists && fFacts.Id == file.Id) || (!fFacts.Exists && key == fKey))
      throw EUsage("--report " + PrintableName(fName) + " is " + what + " of this run; not overwritten");
  }
  bool Exists() const { return fFacts.Exists; }

private:
  std::string fName;
  TFileFacts fFacts;
  std::string fKey;
};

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
  const TReportGuard report(options);
  if (options.Mode == TMode::Single) {
    // OUTPUT may replace INPUT when it names it as such; another name for the same file (a
    // link, a folder link on the way) would replace the input unasked.
    plan[0].Output = options.Output;
    const TFileFacts in = Facts(options.Inputs[0]), out = Facts(options.Output);
    report.Check(in, report.Exists() ? std::string() : PathKey(options.Inputs[0]), "the input");
    report.Check(out, report.Exists() ? std::string() : PathKey(options.Output), "the output");
    std::error_code ec;
    if (in.Exists && out.Exists && in.Id == out.Id &&
        fs::absolute(options.Inputs[0], ec).lexically_normal() != fs::absolute(options.Output, ec).lexically_normal())
      plan[0].Refusal = "output " + PrintableName(options.Output) +
                        " is another name for the input file; not overwritten (name the input itself to replace it)";
    plan[0].Skip = options.SkipExisting && plan[0].Refusal.empty() && UpToDate(in, out);
    return plan;
  }

  std::vector<TFileFacts> inputs;
  inputs.reserve(plan.size());
  std::set<TFileId> inputIds;
  for (const std::string& in : options.Inputs) {
    inputs.push_back(Facts(in));
    if (inputs.back().Exists) inputIds.insert(inputs.back().Id);
    // A report that does not exist yet cannot be an existing input.
    if (report.Exists()) report.Check(inputs.back(), {}, "an input");
  }
  // Every output is OUTDIR/<name>: its path is the folder's real path (found once) and the
  // name, unless the name is a link that points nowhere yet, which a save would follow. Two
  // names for one existing file (links) are found by the file's identity.
  const std::string folder = PathKey(options.OutDir);
  std::map<std::string, std::size_t> outputNames;  // path -> index of the first input writing it
  std::map<TFileId, std::size_t> outputIds;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    TPlannedFile& f = plan[i];
    const fs::path name = OutputFileName(f.Input, options.Format);
    if (name.empty()) {
      f.Refusal = "has no file name to write under";
      continue;
    }
    f.Output = options.OutDir / name;
    const TFileFacts out = Facts(f.Output);
    if (out.Exists && inputIds.count(out.Id)) {
      f.Refusal = "output " + PrintableName(f.Output.string()) + " is an input file; not overwritten";
      continue;
    }
    std::size_t earlier = i;
    struct stat link {};
    const bool dangling = !out.Exists && ::lstat(f.Output.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    const std::string key = dangling ? PathKey(f.Output) : (fs::path(folder) / name).string();
    report.Check(out, key, "an output");
    if (auto [it, fresh] = outputNames.emplace(key, i); !fresh) earlier = it->second;
    if (earlier == i && out.Exists) {
      if (auto [it, fresh] = outputIds.emplace(out.Id, i); !fresh) earlier = it->second;
    }
    if (earlier != i) {
      f.Refusal = "output " + PrintableName(f.Output.string()) + " is also the output of " +
                  PrintableName(plan[earlier].Input) + "; not overwritten";
      continue;
    }
    f.Skip = options.SkipExisting && UpToDate(inputs[i], out);
  }
  return plan;
}

std::string ShardKey(const TOptions& options, const std::string& input) {
  if (options.Mode != TMode::OutDir) return input;
  const fs::path name = OutputFileName(input, options.Format);
  return name.empty() ? input : name.string();
}

bool OutputIsUpToDate(const std::string& input, const fs::path& output) {
  return UpToDate(Facts(input), Facts(output));
}

}  // namespace vxbatch
