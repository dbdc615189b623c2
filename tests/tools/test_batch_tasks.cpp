// vistrel-batch run as tasks of a job array: inputs from a list on the standard input, shards
// whose outputs together are those of one run, a rerun with --skip-existing after a task was
// killed, and the report of each run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/vistrelio.h"
#include "tools/vistrel_batch/pipeline.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct TRun {
  int Status = -1;
  std::string Err;
};

class BatchTasks : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = (fs::path(tmp ? tmp : "/tmp") / "batch_tasks_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
    vxbatch::InitSuite();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts the tool with args, the file stdinFrom (if any) as its standard input and env added
  // to its environment; returns its pid. Standard output and error go to files in dir.
  pid_t Start(const std::vector<std::string>& args, const fs::path& stdinFrom = {},
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), VX_BATCH_EXE);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int in = stdinFrom.empty() ? ::open("/dev/null", O_RDONLY) : ::open(stdinFrom.c_str(), O_RDONLY);
      const int out = ::open((dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execv(VX_BATCH_EXE, argv.data());
      ::_exit(127);
    }
    return pid;
  }
  TRun Wait(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), ReadAll(dir / ".stderr")};
  }
  TRun Run(const std::vector<std::string>& args, const fs::path& stdinFrom = {},
           const std::vector<std::string>& env = {}) {
    return Wait(Start(args, stdinFrom, env));
  }

  // count PNG photos in dir/in, under names a shell or a JSON writer could get wrong.
  std::vector<std::string> MakePhotos(int count, int w, int h) {
    fs::create_directories(dir / "in");
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      const std::string odd = i % 4 == 1 ? " with space" : i % 4 == 2 ? "\nnewline" : i % 4 == 3 ? "\xff\xfe" : "";
      const std::string name = (dir / "in" / ("photo" + std::to_string(i) + odd + ".png")).string();
      TVXBitmap bmp(w, h, vx24RGB);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) bmp.Scanline(y)[x] = std::uint8_t((x * 7 + y * 3 + i * 29) ^ (x * y));
      TVistrelIO io(&bmp);
      io.SaveToFile(name, 0);
      EXPECT_FALSE(io.Aborting()) << io.LastError();
      names.push_back(name);
    }
    return names;
  }
  fs::path WriteList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + '\0';
    const fs::path list = dir / "list";
    std::ofstream(list, std::ios::binary) << text;
    return list;
  }

  // A name of a report line: its exact bytes from key_hex when it is not UTF-8.
  static std::string Name(const nlohmann::json& j, const std::string& key) {
    if (!j.contains(key + "_hex")) return j.value(key, "");
    const std::string hex = j[key + "_hex"];
    std::string r;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) r += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return r;
  }

  // The report's entries by input; every line must be one complete JSON object. A writer that
  // was killed may have left its last line unfinished (a write cut at a page boundary): with
  // killed, that line is not counted.
  std::map<std::string, nlohmann::json> Report(const fs::path& p, bool killed = false) {
    std::map<std::string, nlohmann::json> r;
    std::string text = ReadAll(p);
    if (killed) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      nlohmann::json j;
      EXPECT_NO_THROW(j = nlohmann::json::parse(line)) << line;
      const std::string input = Name(j, "input");
      EXPECT_EQ(r.count(input), 0u) << "one line per input: " << line;
      r[input] = j;
    }
    return r;
  }

  // Every output file in folder, name -> bytes.
  std::map<std::string, std::string> Outputs(const fs::path& folder) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::directory_iterator(folder)) r[e.path().filename().string()] = ReadAll(e.path());
    return r;
  }

  fs::path dir;
};

TEST_F(BatchTasks, ShardsOfAListOnStdinWriteWhatOneRunWrites) {
  std::vector<std::string> names = MakePhotos(24, 40, 30);
  names.push_back((dir / "in" / "missing.png").string());
  const fs::path list = WriteList(names);
  const TRun whole = Run({"-f", "autoenhance2", "-d", (dir / "whole").string(), "--files-from", "-", "-0", "--quiet"}, list);
  EXPECT_EQ(whole.Status, 1) << "the missing file fails the run: " << whole.Err;
  const auto expected = Outputs(dir / "whole");
  ASSERT_EQ(expected.size(), 24u);

  std::size_t sum = 0;
  for (int k = 0; k < 3; ++k) {
    const fs::path report = dir / ("report" + std::to_string(k));
    const TRun t = Run({"-f", "autoenhance2", "-d", (dir / "tasks").string(), "--files-from", list.string(), "-0",
                        "--report", report.string(), "--quiet"},
                       {}, {"SLURM_ARRAY_TASK_ID=" + std::to_string(k + 1), "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_MAX=3"});
    EXPECT_NE(t.Err.find("shard " + std::to_string(k) + "/3 (from SLURM_ARRAY_TASK_ID="), std::string::npos) << t.Err;
    const auto entries = Report(report);
    sum += entries.size();
    for (const auto& [input, j] : entries) {
      EXPECT_EQ(j["status"], input == names.back() ? "failed" : "written") << j;
      if (j["status"] == "written") {
        EXPECT_EQ(j["bytes"], fs::file_size(Name(j, "output"))) << j;
      }
    }
    EXPECT_EQ(t.Status, entries.count(names.back()) ? 1 : 0) << t.Err;
  }
  EXPECT_EQ(sum, names.size()) << "each input in one task's report";
  EXPECT_EQ(Outputs(dir / "tasks"), expected) << "the shards together write the bytes one run writes";
}

TEST_F(BatchTasks, AKilledTaskIsCompletedByARunThatSkipsWhatExists) {
  const std::vector<std::string> names = MakePhotos(16, 600, 400);
  const fs::path list = WriteList(names), out = dir / "out", first = dir / "first.jsonl", second = dir / "second.jsonl";
  const std::vector<std::string> args = {"-f", "autoenhance2", "-d", out.string(), "--files-from", list.string(), "-0",
                                         "-j", "2", "--threads", "1", "--skip-existing", "--quiet", "--report"};
  // The bytes of every output, from a run that is not disturbed.
  std::vector<std::string> a = args;
  a[3] = (dir / "ref").string();
  a.push_back((dir / "ref.jsonl").string());
  ASSERT_EQ(Run(a).Status, 0);
  const auto expected = Outputs(dir / "ref");
  ASSERT_EQ(expected.size(), names.size());

  a = args;
  a.push_back(first.string());
  const pid_t pid = Start(a);
  // Killed (no chance to clean up) once a few files are reported.
  auto lines = [&] {
    const std::string text = ReadAll(first);
    return std::count(text.begin(), text.end(), '\n');
  };
  int status = -1, st = 0;
  while (lines() < 3) {
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status < 0) {
    ::kill(pid, SIGKILL);
    status = Wait(pid).Status;
  }
  // A run that ended before the kill arrived (a loaded machine) leaves a complete report; the
  // checks below hold for it too.
  EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;

  // What the kill left under the outputs' names. A file is renamed into place only once it is
  // complete, and reported after that: so every reported file is here, and so may be files
  // whose report line the kill prevented (a whole round of them).
  std::set<std::string> present;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename().string()[0] != '.') present.insert(e.path().filename().string());
  const auto killed = Report(first, true);
  ASSERT_GE(killed.size(), 3u);
  for (const auto& [input, j] : killed) {
    EXPECT_EQ(j["status"], "written");
    EXPECT_TRUE(present.count(fs::path(Name(j, "output")).filename().string())) << j;
  }

  a = args;
  a.push_back(second.string());
  const TRun rerun = Run(a);
  EXPECT_EQ(rerun.Status, 0) << rerun.Err;
  const auto resumed = Report(second);
  ASSERT_EQ(resumed.size(), names.size());
  // Exactly what was there is skipped, the rest written; nothing of a save in progress was
  // left under its name, so every output ends as the undisturbed run's.
  for (const std::string& n : names)
    EXPECT_EQ(resumed.at(n)["status"], present.count(fs::path(n).filename().string()) ? "skipped" : "written") << n;
  EXPECT_NE(rerun.Err.find(std::to_string(present.size()) + " of " + std::to_string(names.size()) + " skipped"),
            std::string::npos)
      << rerun.Err;
  EXPECT_TRUE(Outputs(out) == expected) << "the outputs are complete, and no temporary file is left in the folder";

  // An input that changed since, and an output emptied (as a crash before its data reached the
  // disk would leave it), are made again.
  const fs::path changed = names[0], emptied = out / fs::path(names[1]).filename();
  struct stat made {};
  ASSERT_EQ(::stat((out / fs::path(changed).filename()).c_str(), &made), 0);
  const timespec later[2] = {{made.st_mtim.tv_sec + 1, 0}, {made.st_mtim.tv_sec + 1, 0}};  // newer than its output
  ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), later, 0), 0);
  fs::resize_file(emptied, 0);
  a = args;
  a.push_back((dir / "third.jsonl").string());
  EXPECT_EQ(Run(a).Status, 0);
  const auto third = Report(dir / "third.jsonl");
  for (const std::string& n : names)
    EXPECT_EQ(third.at(n)["status"], n == names[0] || n == names[1] ? "written" : "skipped") << n;
  EXPECT_GT(fs::file_size(emptied), 0u);
}

TEST_F(BatchTasks, AnUnusableListOrShardIsAUsageError) {
  MakePhotos(1, 8, 8);
  for (const auto& [args, env, why] :
       std::vector<std::tuple<std::vector<std::string>, std::vector<std::string>, std::string>>{
           {{"-d", (dir / "o").string(), "--files-from", (dir / "nolist").string()}, {}, "cannot read the list"},
           {{"-d", (dir / "o").string(), "--files-from", (dir / "in").string()}, {}, "is a folder"},
           {{"--info", "--files-from", "-"}, {"JOB_COMPLETION_INDEX=2"}, "--shard-count"},
           {{"--info", "--files-from", "-"}, {"SLURM_ARRAY_TASK_ID=9", "SLURM_ARRAY_TASK_COUNT=4"}, "beyond"},
       }) {
    const TRun r = Run(args, {}, env);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(why), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "o")) << "nothing done";
  }
}

// Opening the report empties it: a --report that names a photo, an output or the list of the
// run would destroy it. Refused as a usage error before anything is written.
TEST_F(BatchTasks, AReportNamingAFileOfTheRunIsRefusedAndTheFileKept) {
  const std::vector<std::string> names = MakePhotos(2, 8, 8);
  const fs::path list = WriteList(names), out = dir / "o";
  fs::create_directories(dir / "old");
  std::ofstream(dir / "old" / fs::path(names[1]).filename(), std::ios::binary) << "earlier output";
  fs::create_symlink(names[0], dir / "link.png");
  const std::string d = out.string(), l = list.string();
  for (const auto& [args, victim, why] : std::vector<std::tuple<std::vector<std::string>, fs::path, std::string>>{
           {{"-d", d, names[0], "--report", names[0]}, names[0], "is an input"},
           {{"-d", d, names[0], "--report", (dir / "link.png").string()}, names[0], "is an input"},
           {{"-d", d, "--files-from", l, "-0", "--report", l}, list, "is the list of inputs"},
           {{"-d", d, names[0], "--report", (out / fs::path(names[0]).filename()).string()}, {}, "is an output"},
           {{"-d", (dir / "old").string(), names[1], "--report", (dir / "old" / fs::path(names[1]).filename()).string()},
            dir / "old" / fs::path(names[1]).filename(), "is an output"},
           {{names[0], (dir / "single.png").string(), "--report", names[0]}, names[0], "is the input"},
           {{names[0], (dir / "single.png").string(), "--report", (dir / "single.png").string()}, {}, "is the output"},
       }) {
    SCOPED_TRACE(args.back());
    const std::string before = victim.empty() ? "" : ReadAll(victim);
    const TRun r = Run(args);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(why), std::string::npos) << r.Err;
    if (!victim.empty()) {
      EXPECT_EQ(ReadAll(victim), before) << "kept";
    }
    EXPECT_FALSE(fs::exists(out)) << "nothing written";
    EXPECT_FALSE(fs::exists(dir / "single.png")) << "nothing written";
  }
}

}  // namespace
