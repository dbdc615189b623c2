// vistrel-batch: runs the suite's filters over image files from the command line.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/vistrel_batch/cli.h"
#include "tools/vistrel_batch/jobs.h"
#include "tools/vistrel_batch/naming.h"
#include "tools/vistrel_batch/pipeline.h"
#include "tools/vistrel_batch/progress.h"

namespace fs = std::filesystem;
using namespace vxbatch;

namespace {

extern "C" void OnStopSignal(int) { RequestStop(); }

// Interrupting the tool stops the files in progress cleanly; a second signal ends it at once.
void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

std::string FileError(const std::string& file, const std::string& reason) {
  return "vistrel-batch: " + PrintableName(file) + ": " + reason;
}

int Run(const TOptions& o) {
  InitSuite();
  InstallStopHandlers();
  const std::vector<TPlannedFile> plan = PlanOutputs(o);
  const TJobLimits limits = DefaultJobLimits(o.Jobs);
  const int slots = int(std::min<std::size_t>(std::size_t(limits.MaxJobs), plan.size()));
  TProgressDisplay display(stderr, !o.Quiet && TProgressDisplay::StderrIsTerminal(), slots, plan.size());

  if (o.Mode == TMode::OutDir) {
    std::error_code ec;
    fs::create_directories(o.OutDir, ec);
    if (ec || !fs::is_directory(o.OutDir)) {
      display.Message(FileError(o.OutDir, "cannot create the output folder" + (ec ? ": " + ec.message() : std::string())));
      return 1;
    }
  }

  std::atomic<bool> failed{false};
  // --info lines go out in the order of the inputs, each as soon as those before it are done.
  std::mutex infoMutex;
  std::vector<std::optional<std::string>> infoLines(plan.size());
  std::vector<bool> infoDone(plan.size(), false);
  std::size_t infoNext = 0;
  auto infoFinished = [&](std::size_t i, std::optional<std::string> line) {
    std::lock_guard lock(infoMutex);
    infoLines[i] = std::move(line);
    infoDone[i] = true;
    for (; infoNext < plan.size() && infoDone[infoNext]; ++infoNext)
      if (infoLines[infoNext]) display.Print(stdout, *infoLines[infoNext]);
  };
  const std::vector<TFilterSpec> noFilters;
  const std::vector<TFilterSpec>& chain = o.Mode == TMode::Info ? noFilters : o.Filters;

  RunJobs(
      plan.size(), limits, [&](std::size_t i) { return EstimateFileMemory(plan[i].Input, chain); },
      [&](std::size_t i, int slot) {
        const TPlannedFile& f = plan[i];
        if (StopRequested()) return;
        if (!f.Refusal.empty()) {
          display.Message(FileError(f.Input, f.Refusal));
          failed = true;
          if (o.Mode == TMode::Info) infoFinished(i, std::nullopt);
          return;
        }
        display.Begin(slot, f.Input);
        auto progress = [&](const std::string& step, int per) { display.Step(slot, step, per); };
        std::string error, line;
        const bool ok = o.Mode == TMode::Info ? InfoLine(f.Input, progress, line, error)
                                              : ProcessFile(f.Input, f.Output, o, progress, error);
        display.End(slot);
        if (!ok) {
          failed = true;
          if (!StopRequested()) display.Message(FileError(f.Input, error));  // else reported once, below
        }
        if (o.Mode == TMode::Info) infoFinished(i, ok ? std::optional<std::string>(std::move(line)) : std::nullopt);
      });
  display.Close();
  if (StopRequested()) {
    std::fputs("vistrel-batch: interrupted; the files in progress were not written\n", stderr);
    return 130;
  }

  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("vistrel-batch: cannot write the standard output\n", stderr);
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  try {
    o = ParseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  } catch (const EUsage& e) {
    std::fprintf(stderr, "vistrel-batch: %s\n%s", e.what(), ShortUsage().c_str());
    return 2;
  }
  if (o.Mode == TMode::Help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (!o.Format.empty()) {
    InitSuite();
    if (!WritableExtension(o.Format)) {
      std::fprintf(stderr, "vistrel-batch: --format %s: not a format this tool writes\n%s",
                   PrintableName(o.Format).c_str(), ShortUsage().c_str());
      return 2;
    }
  }
  try {
    return Run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vistrel-batch: %s\n", e.what());
    return 1;
  }
}
