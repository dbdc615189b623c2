// vistrel-batch: runs the suite's filters over image files from the command line.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <tbb/task_arena.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/sysmem.h"
#include "tools/vistrel_batch/cli.h"
#include "tools/vistrel_batch/filelist.h"
#include "tools/vistrel_batch/jobs.h"
#include "tools/vistrel_batch/naming.h"
#include "tools/vistrel_batch/pipeline.h"
#include "tools/vistrel_batch/progress.h"
#include "tools/vistrel_batch/report.h"
#include "tools/vistrel_batch/settle.h"

namespace fs = std::filesystem;
using namespace vxbatch;

namespace {

extern "C" void OnStopSignal(int) { RequestStop(); }

// Interrupting the tool stops the files in progress cleanly; a second signal ends it at once.
void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  // Each signal falls back to its default action once delivered, so a repeat of the same one kills
  // the process. SA_RESTART is not set, so a blocking call may return EINTR.
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

std::string FileError(const std::string& file, const std::string& reason) {
  return "vistrel-batch: " + PrintableName(file) + ": " + reason;
}

// Whether the folder that will hold output files takes new files, checked before any input is
// processed; "" when it does, else the reason.
std::string FolderNotWritable(const fs::path& folder) {
  // An output such as "out.png" has an empty parent path, which stands for the current folder.
  const fs::path f = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  if (!fs::is_directory(f, ec)) return "no such folder";
  // Creating a file needs both write and search permission on the folder. AT_EACCESS tests the
  // effective user, whose rights decide later opens, where plain access would test the real one.
  if (::faccessat(AT_FDCWD, f.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return "";
}

// Under an address-space or data-size limit, glibc's reservation of a malloc arena per thread
// (64 MiB each, on every worker of the pool and every job) would take most of the limit:
// the threads share two arenas then. The large buffers of the images are mapped on their own.
void FitMallocToTheLimits() {
  const TMemoryLimits limits = QueryMemoryLimits();
  if (limits.AddressSpace != kNoMemoryLimit || limits.Data != kNoMemoryLimit) ::mallopt(M_ARENA_MAX, 2);
}

std::uint64_t FileBytes(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

// Plans the outputs, settles the skipped files, checks the target folder, runs the rest through
// RunJobs and returns the exit code: 0, 1 when something failed, 130 after a stop. Exceptions are
// left to main.
int Run(const TOptions& o) {
  // Comes first so that the arena limit is in force before the job threads exist and start to
  // allocate.
  FitMallocToTheLimits();
  InitSuite();
  InstallStopHandlers();
  const std::vector<TPlannedFile> plan = PlanOutputs(o);
  std::unique_ptr<TReportFile> report;
  if (!o.Report.empty()) report = std::make_unique<TReportFile>(o.Report);
  std::atomic<bool> failed{false};
  auto record = [&](const TPlannedFile& f, TReportStatus status, const std::string& error,
                    std::chrono::steady_clock::time_point start,
                    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now()) {
    if (!report) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
    // Only a written output has a size to report; the other states give 0.
    const std::uint64_t bytes = status == TReportStatus::Written ? FileBytes(f.Output) : 0;
    // An entry that cannot be added makes the whole run end with 1, even when the images
    // themselves succeeded.
    if (!report->Add({f.Input, f.Output.string(), status, error, ms.count(), bytes})) failed = true;
  };

  // --skip-existing: the outputs that are up to date are settled before any work starts.
  std::vector<std::size_t> todo;
  todo.reserve(plan.size());
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const TPlannedFile& f = plan[i];
    if (f.Skip) {
      ++skipped;
      record(f, TReportStatus::Skipped, "", std::chrono::steady_clock::now());
      continue;
    }
    todo.push_back(i);
  }

  const TJobLimits limits = DefaultJobLimits(o.Jobs, o.Threads);
  // The same minimum that RunJobs uses for its thread count, so each slot it passes has a display
  // row and an arena. Eight jobs and three files give 3 slots; nothing to do gives 0.
  const int slots = int(std::min<std::size_t>(std::size_t(limits.MaxJobs), todo.size()));
  TProgressDisplay display(stderr, !o.Quiet && TProgressDisplay::StderrIsTerminal(), slots, todo.size());

  if (o.Mode == TMode::OutDir) {
    std::error_code ec;
    fs::create_directories(o.OutDir, ec);
    if (ec || !fs::is_directory(o.OutDir)) {
      display.Message(FileError(o.OutDir, "cannot create the output folder" + (ec ? ": " + ec.message() : std::string())));
      return 1;
    }
  }
  if (o.Mode != TMode::Info) {
    const bool outDir = o.Mode == TMode::OutDir;
    const fs::path folder = outDir ? fs::path(o.OutDir) : fs::path(o.Output).parent_path();
    if (std::string why = FolderNotWritable(folder); !why.empty()) {
      const std::string where = outDir ? "the output folder" : "its folder";
      display.Message(FileError(outDir ? o.OutDir : o.Output, "cannot write into " + where + ": " + why));
      return 1;
    }
  }

  // --threads: the work on each file runs in an arena of that many threads, one per job slot.
  std::vector<std::unique_ptr<tbb::task_arena>> arenas;
  // A separate arena per slot keeps the files from sharing one thread limit. Without --threads the
  // vector stays empty and the jobs run directly on their own thread.
  if (o.Threads > 0)
    for (int s = 0; s < std::max(1, slots); ++s) arenas.push_back(std::make_unique<tbb::task_arena>(o.Threads));

  std::atomic<std::size_t> done{0}, started{0};
  // A written output counts as written once it is durable under its name (settle.h).
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> spans(plan.size());
  std::unique_ptr<TOutputSettler> settler;
  if (o.Mode != TMode::Info)
    settler = std::make_unique<TOutputSettler>([&](std::size_t i, const std::string& error) {
      const TPlannedFile& f = plan[i];
      if (error.empty()) {
        record(f, TReportStatus::Written, "", spans[i].first, spans[i].second);
        return;
      }
      failed = true;
      record(f, TReportStatus::Failed, error, spans[i].first, spans[i].second);
      display.Message(FileError(f.Input, error));
    });
  // --info lines go out in the order of the inputs, each as soon as those before it are done.
  std::mutex infoMutex;
  std::vector<std::optional<std::string>> infoLines(plan.size());
  // vector<bool> packs neighbouring flags into shared words, so even writes to different elements
  // need infoMutex.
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
      todo.size(), limits,
      [&](std::size_t t) {
        const TPlannedFile& f = plan[todo[t]];
        return o.Mode == TMode::Info ? EstimateFileMemory(f.Input, chain) : EstimateFileMemory(f.Input, f.Output, o);
      },
      [&](std::size_t t, int slot, bool lastTry) {
        const std::size_t i = todo[t];
        const TPlannedFile& f = plan[i];
        // After a stop the remaining jobs return at once, uncounted in started, which is how the
        // closing summary knows how many never began.
        if (StopRequested()) return TJobResult::Done;
        // A retry was counted on its first run. Counting it again would make the "not started"
        // figure too small.
        if (!lastTry) ++started;
        const auto start = std::chrono::steady_clock::now();
        // A refused file fails by itself and the others go on. In Info mode it must still report
        // to infoFinished, or the lines behind it would be held back.
        if (!f.Refusal.empty()) {
          display.Message(FileError(f.Input, f.Refusal));
          record(f, TReportStatus::Failed, f.Refusal, start);
          failed = true;
          if (o.Mode == TMode::Info) infoFinished(i, std::nullopt);
          return TJobResult::Done;
        }
        std::error_code ec;
        // Looked up before processing, so an interrupted file can be reported as having kept its
        // old output. symlink_status does not follow links, so a dangling link counts as existing.
        const bool hadOutput = o.Mode != TMode::Info && fs::exists(fs::symlink_status(f.Output, ec));
        display.Begin(slot, f.Input);
        auto progress = [&](const std::string& step, int per) { display.Step(slot, step, per); };
        std::string error, line;
        std::vector<std::string> warnings;
        TFileResult result = TFileResult::Failed;
        auto job = [&] {
          warnings.clear();
          result = o.Mode == TMode::Info ? InfoLine(f.Input, progress, line, error, &warnings)
                                         : ProcessFile(f.Input, f.Output, o, progress, error, &warnings);
        };
        // execute runs the job inside the slot's arena, which bounds the parallel work started
        // within it, and returns when the job is finished.
        if (arenas.empty()) job();
        else arenas[std::size_t(slot)]->execute(job);
        display.End(slot);
        for (const std::string& w : warnings) display.Message(FileError(f.Input, "warning: " + w));
        // Out of memory beside other files: tried once more when they are done, alone.
        if (result == TFileResult::OutOfMemory && !lastTry && !StopRequested()) return TJobResult::OutOfMemory;

        // From here the outcome is final. A job handed back for a retry has left no report entry,
        // error message or info line, so its last run supplies them once. Running out of memory on
        // the last try, or after a stop, ends in the failure branch below.
        const std::string out = PrintableName(f.Output.string());
        if (result == TFileResult::Done) {
          ++done;
          if (settler) {
            // Stored before Saved passes the index on, because the settler's callback reads
            // spans[i] for the report. The span therefore ends with processing and leaves out the
            // time spent settling.
            spans[i] = {start, std::chrono::steady_clock::now()};
            settler->Saved(i, f.Output.string());
          } else {
            record(f, TReportStatus::Written, "", start);
          }
          // A file that was being worked on when the stop came and was still completed.
          if (StopRequested() && o.Mode != TMode::Info) display.Message(FileError(f.Input, "written to " + out));
        } else if (result == TFileResult::Interrupted) {
          const std::string why = "interrupted; " + (o.Mode == TMode::Info ? std::string("not read")
                                                     : hadOutput           ? out + " not written, the existing file kept"
                                                                           : out + " not written");
          record(f, TReportStatus::Failed, why, start);
          display.Message(FileError(f.Input, why));
        } else {
          failed = true;
          record(f, TReportStatus::Failed, error, start);
          display.Message(FileError(f.Input, error));
        }
        if (o.Mode == TMode::Info) infoFinished(i, result == TFileResult::Done ? std::optional<std::string>(std::move(line)) : std::nullopt);
        return TJobResult::Done;
      });
  // Must precede Close and the reading of failed and the report's error: the settler's callback
  // can still set failed, add report entries and show messages.
  if (settler) settler->Finish();
  display.Close();
  if (report && !report->Error().empty()) std::fprintf(stderr, "vistrel-batch: %s\n", report->Error().c_str());
  if (skipped > 0)
    std::fprintf(stderr, "vistrel-batch: %zu of %zu skipped: their outputs exist and are not older than the inputs\n",
                 skipped, plan.size());
  // Tested before failed, so an interrupted run returns 130 even when files failed too. The value
  // follows the shell convention of 128 plus SIGINT's number 2, and is used for all three handled
  // signals.
  if (StopRequested()) {
    std::fprintf(stderr, "vistrel-batch: interrupted; %zu of %zu files done, %zu not started\n", done.load(),
                 todo.size(), todo.size() - started.load());
    return 130;
  }

  // Output to a file or pipe is buffered, so a full disk may only show up at this flush. Without
  // it, lost --info lines would still end in success.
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
    // Drops the program name. The min keeps the range valid when argc is 0.
    o = ParseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  } catch (const EUsage& e) {
    std::fprintf(stderr, "vistrel-batch: %s\n%s", e.what(), ShortUsage().c_str());
    return 2;
  }
  if (o.Mode == TMode::Help) {
    // The suite must be set up before FormatListText, since only it knows the formats.
    InitSuite();
    std::fputs(HelpText(FormatListText(), AllowedCores()).c_str(), stdout);
    return 0;
  }
  if (o.Mode == TMode::Version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  if (!o.Format.empty()) {
    // Run calls InitSuite again on this path, so it has to tolerate a second call.
    InitSuite();
    if (!WritableExtension(o.Format)) {
      std::fprintf(stderr, "vistrel-batch: --format %s: not a format this tool writes\n%s",
                   PrintableName(o.Format).c_str(), ShortUsage().c_str());
      return 2;
    }
  }
  if (o.Mode == TMode::OutDir || o.Mode == TMode::Info) {
    try {
      // Reading the environment through a function lets GatherTaskInputs be run with made-up
      // variables.
      TTaskInputs task = GatherTaskInputs(o, [](const char* name) { return std::getenv(name); });
      if (!task.Notice.empty()) std::fprintf(stderr, "vistrel-batch: %s\n", task.Notice.c_str());
      // Replaced before Run, so the outputs are planned for this task's shard alone.
      o.Inputs = std::move(task.Inputs);
    } catch (const EUsage& e) {
      std::fprintf(stderr, "vistrel-batch: %s\n%s", e.what(), ShortUsage().c_str());
      return 2;
    }
  }
  try {
    // Run can throw EUsage as well. Its handler has to stand before the one for std::exception,
    // its base, or a usage error would end with 1 instead of 2.
    return Run(o);
  } catch (const EUsage& e) {
    std::fprintf(stderr, "vistrel-batch: %s\n%s", e.what(), ShortUsage().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vistrel-batch: %s\n", e.what());
    return 1;
  }
}
