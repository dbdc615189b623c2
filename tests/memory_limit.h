#pragma once
// Runs a program under a memory limit: an address-space limit (RLIMIT_AS) set in the child,
// or a memory cgroup of the test's own, made below this process's cgroup and removed again,
// when the test runs as root and the hierarchy is writable. Reports how the program ended,
// what it printed, its peak memory and its time.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/sysmem.h"

extern char** environ;

namespace vxtest {

enum class TMemoryLimitKind { AddressSpace, Cgroup };

inline const char* LimitName(TMemoryLimitKind k) { return k == TMemoryLimitKind::Cgroup ? "cgroup" : "RLIMIT_AS"; }

struct TLimitedRun {
  int Status = -1;  // the exit status, or 128 + the signal that ended the program
  std::string Out, Err;
  std::uint64_t PeakBytes = 0;  // the cgroup's peak usage, or the program's peak resident size
  double Seconds = 0;
};

// A memory cgroup of the test's own, limited to `bytes`; Valid() is false when none can be
// made here. Removed on destruction (it must be empty by then).
class TTestCgroup {
public:
  explicit TTestCgroup(std::uint64_t bytes) {
    if (::geteuid() != 0) return;
    const TCgroupDir own = OwnMemoryCgroup();
    if (own.Dir.empty()) return;
    static int serial = 0;
    const std::filesystem::path dir =
        own.Dir / ("vx-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::error_code ec;
    if (!std::filesystem::create_directory(dir, ec)) return;
    dir_ = dir;
    v2_ = own.V2;
    if (!Write(v2_ ? "memory.max" : "memory.limit_in_bytes", std::to_string(bytes))) {
      Remove();
      return;
    }
    if (v2_) Write("memory.swap.max", "0");
    else Write("memory.memsw.limit_in_bytes", std::to_string(bytes));  // absent without swap accounting
  }
  ~TTestCgroup() { Remove(); }
  TTestCgroup(const TTestCgroup&) = delete;
  TTestCgroup& operator=(const TTestCgroup&) = delete;

  bool Valid() const { return !dir_.empty(); }
  bool Add(pid_t pid) { return Write("cgroup.procs", std::to_string(pid)); }
  std::uint64_t Peak() const {
    std::ifstream in(dir_ / (v2_ ? "memory.peak" : "memory.max_usage_in_bytes"));
    std::uint64_t v = 0;
    in >> v;
    return v;
  }

private:
  bool Write(const char* file, const std::string& value) {
    std::ofstream out(dir_ / file);
    out << value;
    out.flush();
    return bool(out);
  }
  void Remove() {
    if (dir_.empty()) return;
    // (rmdir, not remove_all: a cgroup's files cannot be unlinked)
    for (int i = 0; i < 50 && ::rmdir(dir_.c_str()) != 0 && errno == EBUSY; ++i) ::usleep(20000);
    dir_.clear();
  }
  std::filesystem::path dir_;
  bool v2_ = false;
};

inline bool CgroupLimitAvailable() {
  static const bool ok = TTestCgroup(std::uint64_t(1) << 30).Valid();
  return ok;
}

// Runs argv (argv[0] a path) with stdout and stderr in files of `scratch`, under a limit of
// `bytes` of the given kind, with `env` added to the environment. Status -1 when the limit
// cannot be set up (no writable cgroup): the caller skips.
inline TLimitedRun RunUnderMemoryLimit(TMemoryLimitKind kind, std::uint64_t bytes, std::vector<std::string> argv,
                                       const std::filesystem::path& scratch,
                                       const std::vector<std::string>& env = {}) {
  TLimitedRun r;
  std::unique_ptr<TTestCgroup> cg;
  if (kind == TMemoryLimitKind::Cgroup) {
    cg = std::make_unique<TTestCgroup>(bytes);
    if (!cg->Valid()) return r;
  }
  const std::filesystem::path out = scratch / ".limited.out", err = scratch / ".limited.err";
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  // A variable of env replaces the one of this process's environment of the same name.
  auto given = [&](const char* e) {
    for (const std::string& g : envCopy) {
      const std::size_t eq = g.find('=');
      if (eq != std::string::npos && std::strncmp(e, g.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!given(*e)) envp.push_back(*e);
  for (std::string& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  int go[2];
  if (::pipe(go) != 0) return r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    char c;
    // The parent moves this process into the cgroup first, then lets it go on.
    if (::read(go[0], &c, 1) != 1) ::_exit(126);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    if (kind == TMemoryLimitKind::AddressSpace) {
      struct rlimit rl = {rlim_t(bytes), rlim_t(bytes)};
      if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(126);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(go[0]);
  if (pid < 0) {
    ::close(go[1]);
    return r;
  }
  if (cg && !cg->Add(pid)) {
    ::kill(pid, SIGKILL);
    ::close(go[1]);
    ::waitpid(pid, nullptr, 0);
    return r;
  }
  (void)!::write(go[1], "g", 1);
  ::close(go[1]);
  int st = 0;
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.PeakBytes = cg ? cg->Peak() : std::uint64_t(ru.ru_maxrss) * 1024;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  r.Out = slurp(out);
  r.Err = slurp(err);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::filesystem::remove(err, ec);
  return r;
}

}  // namespace vxtest
