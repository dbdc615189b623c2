// Peak memory of vistrel-batch per filter, against the tool's estimate: each filter runs alone
// on a noise photograph of 6 and 24 megapixels (PPM in and out, so that no codec buffers count),
// one file at a time, and the child's peak resident set is read from wait4. The estimate is the
// one the job runner admits files by (ChainMemoryEstimate). Usage: batch_memory_bench [FOLDER]
// (a temporary folder of its own by default); the table goes to standard output.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/vistrel_batch/cli.h"
#include "tools/vistrel_batch/jobs.h"

namespace fs = std::filesystem;

namespace {

// A binary PPM of w x h noise with gradients: compressible by nothing, worked on by everything.
void WritePpm(const fs::path& name, int w, int h) {
  std::ofstream out(name, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  std::vector<unsigned char> row(std::size_t(w) * 3);
  unsigned s = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const int n = int((s >> 16) % 61) - 30;
      row[3 * std::size_t(x)] = (unsigned char)std::clamp(x * 255 / w + n, 0, 255);
      row[3 * std::size_t(x) + 1] = (unsigned char)std::clamp(y * 255 / h - n, 0, 255);
      row[3 * std::size_t(x) + 2] = (unsigned char)std::clamp(128 + n * 2, 0, 255);
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
}

// Peak resident bytes of one run of the tool; 0 when it failed.
std::uint64_t PeakOfRun(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), VX_BATCH_EXE);
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(VX_BATCH_EXE, argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return std::uint64_t(ru.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = argc > 1 ? fs::path(argv[1])
                                : fs::path(tmp ? tmp : "/tmp") / ("batch_memory_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<std::string> specs = {"",
                                          "autoenhance1",
                                          "autoenhance2",
                                          "autoenhance2=3,2,1.8,200,0",
                                          "autoenhance3",
                                          "tint=30",
                                          "contrast=3",
                                          "brightness=10",
                                          "intensity=10,0,-10",
                                          "softshadow=4,4",
                                          "innershadow=4",
                                          "resample=-1,1000,lanczos3",
                                          "resample=-1,1000,none"};
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  std::printf("vistrel-batch peak resident memory, one file at a time (-j 1), all %u cores, load %.1f\n",
              std::thread::hardware_concurrency(), load);
  std::printf("%-28s %5s %10s %12s %12s %10s\n", "filter", "MP", "peak MiB", "beyond none", "estimate MiB",
              "est/peak");
  for (const auto& [w, h] : {std::pair{3000, 2000}, std::pair{6000, 4000}}) {
    const fs::path in = dir / ("in" + std::to_string(w) + ".ppm"), out = dir / "out.ppm";
    WritePpm(in, w, h);
    const double mp = double(w) * h / 1e6;
    std::uint64_t baseline = 0;
    for (const std::string& spec : specs) {
      std::vector<std::string> args = {"-j", "1", "--quiet"};
      std::vector<vxbatch::TFilterSpec> chain;
      if (!spec.empty()) {
        args.insert(args.end(), {"-f", spec});
        chain.push_back(vxbatch::ParseFilterSpec(spec));
      }
      args.insert(args.end(), {in.string(), out.string()});
      const std::uint64_t peak = PeakOfRun(args);
      if (spec.empty()) baseline = peak;
      const std::uint64_t estimate = vxbatch::ChainMemoryEstimate(w, h, chain);
      const double beyond = peak > baseline ? double(peak - baseline) / (mp * 1e6) : 0;
      std::printf("%-28s %5.0f %10.0f %9.1f B/px %12.0f %10.2f\n", spec.empty() ? "(none: load and save)" : spec.c_str(),
                  mp, double(peak) / (1 << 20), beyond, double(estimate) / (1 << 20),
                  peak ? double(estimate) / double(peak) : 0.0);
      std::fflush(stdout);
    }
  }
  fs::remove_all(dir);
  return 0;
}
