#include "platform/core/sysmem.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

std::uint64_t PhysicalMemoryBytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return std::uint64_t(pages) * std::uint64_t(size);
}

namespace {

// cgroup v1 writes "no limit" as the largest page-aligned signed 64-bit value.
constexpr std::uint64_t kCgroupV1Unlimited = std::uint64_t(1) << 62;

// A limit file's value; kNoMemoryLimit for "max", a missing file or anything unreadable.
std::uint64_t ReadLimitFile(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return kNoMemoryLimit;
  try {
    std::size_t used = 0;
    const unsigned long long v = std::stoull(text, &used);
    if (used != text.size() || v >= kCgroupV1Unlimited) return kNoMemoryLimit;
    return v;
  } catch (const std::exception&) {
    return kNoMemoryLimit;
  }
}

// mountinfo writes blanks and backslashes in paths as octal escapes (\040).
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += char(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct TCgroupMount {
  bool v2 = false;
  std::string root, mountPoint;
};

std::vector<TCgroupMount> MemoryMounts(const fs::path& root) {
  std::vector<TCgroupMount> mounts;
  std::ifstream in(root / "proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const std::string& super = dash[3];
    TCgroupMount m{type == "cgroup2", Unescape(f[3]), Unescape(f[4])};
    if (m.v2) {
      mounts.push_back(m);
    } else if (type == "cgroup") {
      std::istringstream os(super);
      for (std::string opt; std::getline(os, opt, ',');)
        if (opt == "memory") mounts.push_back(m);
    }
  }
  return mounts;
}

// The process's path in the v1 memory hierarchy and in the v2 one (empty when absent).
void CgroupPaths(const fs::path& root, std::string& v1, std::string& v2) {
  std::ifstream in(root / "proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const auto a = line.find(':'), b = line.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      v2 = path;
      continue;
    }
    std::istringstream cs(controllers);
    for (std::string c; std::getline(cs, c, ',');)
      if (c == "memory") v1 = path;
  }
}

// The process's cgroup path relative to what the mount shows: the mount shows the hierarchy
// from m.root down, and a path outside it (another namespace) leaves only the mount's top.
std::string BelowMount(const TCgroupMount& m, const std::string& path) {
  if (m.root == "/") return path;
  if (path.compare(0, m.root.size(), m.root) == 0 && (path.size() == m.root.size() || path[m.root.size()] == '/'))
    return path.substr(m.root.size());
  return {};
}

// The smallest limit from the process's cgroup up to the top of the mounted hierarchy.
std::uint64_t WalkUp(const fs::path& root, const TCgroupMount& m, const std::string& path) {
  const std::string rel = BelowMount(m, path);
  fs::path dir = root / fs::path(m.mountPoint).relative_path();
  const char* file = m.v2 ? "memory.max" : "memory.limit_in_bytes";
  std::uint64_t limit = ReadLimitFile(dir / file);
  for (const fs::path& part : fs::path(rel).relative_path()) {
    if (part.empty() || part == "." || part == "..") continue;
    dir /= part;
    limit = std::min(limit, ReadLimitFile(dir / file));
  }
  return limit;
}

// Bytes of the process counted against a limit: statm field 0 (all pages) or 5 (data + stack).
std::uint64_t StatmBytes(int field) {
  std::ifstream in("/proc/self/statm");
  std::uint64_t v = 0;
  for (int i = 0; i <= field; ++i)
    if (!(in >> v)) return 0;
  const long page = ::sysconf(_SC_PAGE_SIZE);
  return v * std::uint64_t(page > 0 ? page : 4096);
}

std::uint64_t RlimitHeadroom(int resource, int statmField) {
  struct rlimit rl {};
  if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kNoMemoryLimit;
  const std::uint64_t used = StatmBytes(statmField);
  // A limit already reached still counts as a (tiny) limit, not as "unknown".
  return rl.rlim_cur > used ? std::uint64_t(rl.rlim_cur) - used : 1;
}

}  // namespace

std::uint64_t CgroupMemoryLimitBytes(const fs::path& root) {
  std::string v1, v2;
  CgroupPaths(root, v1, v2);
  std::uint64_t limit = kNoMemoryLimit;
  for (const TCgroupMount& m : MemoryMounts(root)) {
    const std::string& path = m.v2 ? v2 : v1;
    if (!path.empty()) limit = std::min(limit, WalkUp(root, m, path));
  }
  return limit;
}

TCgroupDir OwnMemoryCgroup(const fs::path& root) {
  std::string v1, v2;
  CgroupPaths(root, v1, v2);
  TCgroupDir found;
  for (const TCgroupMount& m : MemoryMounts(root)) {
    const std::string& path = m.v2 ? v2 : v1;
    if (path.empty() || (m.v2 && !found.Dir.empty())) continue;
    found.Dir = root / fs::path(m.mountPoint).relative_path() / fs::path(BelowMount(m, path)).relative_path();
    found.V2 = m.v2;
    if (!m.v2) break;  // the v1 memory controller, when mounted, is the one that limits
  }
  return found;
}

TMemoryLimits QueryMemoryLimits() {
  TMemoryLimits l;
  if (const std::uint64_t phys = PhysicalMemoryBytes(); phys > 0) l.Physical = phys;
  l.Cgroup = CgroupMemoryLimitBytes();
  l.AddressSpace = RlimitHeadroom(RLIMIT_AS, 0);
  l.Data = RlimitHeadroom(RLIMIT_DATA, 5);
  return l;
}

std::uint64_t AvailableMemoryBytes() {
  const TMemoryLimits l = QueryMemoryLimits();
  const std::uint64_t m = std::min({l.Physical, l.Cgroup, l.AddressSpace, l.Data});
  return m == kNoMemoryLimit ? 0 : m;
}

std::string VXByteSizeText(std::int64_t bytes) {
  char buf[48];
  const double b = double(bytes);
  if (bytes >= (std::int64_t(10) << 30)) std::snprintf(buf, sizeof buf, "%.0f GiB", b / (1 << 30));
  else if (bytes >= (std::int64_t(1) << 30)) std::snprintf(buf, sizeof buf, "%.1f GiB", b / (1 << 30));
  else if (bytes >= (1 << 20)) std::snprintf(buf, sizeof buf, "%.0f MiB", b / (1 << 20));
  else if (bytes >= (1 << 10)) std::snprintf(buf, sizeof buf, "%.0f KiB", b / (1 << 10));
  else std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
  return buf;
}
