// Camera raw files through vistrel-raw, the helper process that runs LibRaw (raw_protocol.h).
// The file goes to the helper as a descriptor (the open file itself, or a memory file holding
// the stream's bytes); the developed image comes back in a memory file. A helper that faults,
// hangs or is stopped ends the load with a message; the program goes on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "suite/bitmap/poolthreads.h"
#include "suite/io/codec.h"
#include "suite/io/codec_util.h"
#include "suite/io/decodemem.h"
#include "suite/io/raw/raw_lib.h"
#include "suite/io/raw/raw_protocol.h"
#include "suite/io/vxstream.h"

extern char** environ;

namespace vxraw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the helper may stay silent: identification reads headers only; development
// reports each stage of LibRaw's work.
constexpr auto kIdentifyTimeout = std::chrono::seconds(20);
constexpr auto kSilenceTimeout = std::chrono::seconds(120);

class TFd {
public:
  explicit TFd(int fd = -1) : fFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }
  void Reset(int fd = -1) {
    if (fFd >= 0) close(fFd);
    fFd = fd;
  }

private:
  int fFd;
};

// A descriptor at 10 or above, closed on exec, so that the helper's fixed descriptors can be
// set from it without clashing.
int High(int fd) {
  if (fd < 0) return -1;
  const int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return h;
}

// The helper's path: VX_RAW_HELPER, then where an installed program finds it, then the build's.
std::string HelperPath() {
  if (const char* env = std::getenv("VX_RAW_HELPER"); env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> candidates;
  if (!ec) {
    candidates.push_back(exe.parent_path() / VX_RAW_HELPER_INSTALLED);
    candidates.push_back(exe.parent_path() / "../libexec/vistrel/vistrel-raw");
  }
  candidates.emplace_back(VX_RAW_HELPER_BUILD);
  for (const fs::path& p : candidates)
    if (access(p.c_str(), X_OK) == 0) return p.lexically_normal().string();
  return {};
}

// The bytes of the stream from its position, as a descriptor the helper can map.
struct TData {
  TFd fd;
  std::int64_t offset = 0, size = 0;
};
bool OpenData(TStream& s, TData& d, std::string& why) {
  d.offset = s.Position();
  d.size = s.Size() - d.offset;
  if (d.size <= 0) return (why = "the file is empty"), false;
  if (auto* f = dynamic_cast<TFileStream*>(&s)) {
    struct stat st {};
    if (fstat(f->Handle(), &st) == 0 && S_ISREG(st.st_mode)) {
      d.fd.Reset(High(fcntl(f->Handle(), F_DUPFD_CLOEXEC, 10)));
      if (d.fd.Get() >= 0) return true;
    }
  }
  // Another stream: its bytes into a memory file.
  d.fd.Reset(High(memfd_create("vistrel-raw-data", MFD_CLOEXEC)));
  if (d.fd.Get() < 0) return (why = "no memory file for the raw data"), false;
  std::vector<std::uint8_t> buf(1 << 20);
  for (std::int64_t done = 0; done < d.size;) {
    const std::int64_t n = s.Read(buf.data(), std::min<std::int64_t>(std::int64_t(buf.size()), d.size - done));
    if (n <= 0) break;
    if (write(d.fd.Get(), buf.data(), std::size_t(n)) != n) return (why = "no room for the raw data"), false;
    done += n;
  }
  d.offset = 0;
  return true;
}

// One run of the helper.
class THelper {
public:
  ~THelper() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      Wait();
    }
  }

  bool Start(const std::vector<std::string>& args, const TData& data, int imageFd, std::string& why) {
    const std::string path = HelperPath();
    if (path.empty()) return (why = "the camera raw helper vistrel-raw is missing"), false;
    int status[2], go[2];
    if (pipe2(status, O_CLOEXEC) != 0) return (why = "no pipe for the camera raw helper"), false;
    fStatus.Reset(High(status[0]));
    TFd statusWrite(High(status[1]));
    if (pipe2(go, O_CLOEXEC) != 0) return (why = "no pipe for the camera raw helper"), false;
    TFd goRead(High(go[0]));
    fGo.Reset(High(go[1]));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, statusWrite.Get(), 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, data.fd.Get(), kDataFd);
    if (imageFd >= 0) posix_spawn_file_actions_adddup2(&fa, imageFd, kImageFd);
    posix_spawn_file_actions_adddup2(&fa, goRead.Get(), kGoFd);
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&fPid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      fPid = -1;
      return (why = "the camera raw helper cannot be started: " + std::string(std::strerror(rc))), false;
    }
    return true;
  }

  // The next line of the helper's output; false at its end, after `limit` without a line, or
  // when stop() says so (then the helper is stopped).
  template <class Stop>
  bool ReadLine(std::string& line, std::chrono::seconds limit, Stop stop) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto nl = fBuffer.find('\n');
      if (nl != std::string::npos) {
        line = fBuffer.substr(0, nl);
        fBuffer.erase(0, nl + 1);
        return true;
      }
      if (fBuffer.size() > 1 << 16 || stop() || Clock::now() > deadline) {
        fTimedOut = Clock::now() > deadline;
        Stop_();
        return false;
      }
      pollfd p{fStatus.Get(), POLLIN, 0};
      if (poll(&p, 1, 100) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        const ssize_t n = read(fStatus.Get(), buf, sizeof buf);
        if (n <= 0) return false;
        fBuffer.append(buf, std::size_t(n));
      }
    }
  }

  // Lets the helper develop, within `memory` bytes of address space.
  bool Go(std::int64_t memory) {
    const std::string msg = "g " + std::to_string(memory) + "\n";
    return write(fGo.Get(), msg.data(), msg.size()) == ssize_t(msg.size());
  }

  // Waits for the helper's end: true when it exited with 0; why says how it ended otherwise.
  bool Finish(std::string& why) {
    const int st = Wait();
    if (fTimedOut) why = "the camera raw helper did not answer in time";
    else if (WIFSIGNALED(st) && why.empty())
      why = "LibRaw stopped on this file (signal " + std::to_string(WTERMSIG(st)) + "): the file is damaged";
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

private:
  void Stop_() {
    if (fPid > 0) kill(fPid, SIGKILL);
  }
  int Wait() {
    int st = 0;
    if (fPid > 0) {
      while (waitpid(fPid, &st, 0) < 0 && errno == EINTR) {
      }
      fPid = -1;
    }
    return st;
  }

  pid_t fPid = -1;
  TFd fStatus, fGo;
  std::string fBuffer;
  bool fTimedOut = false;
};

// Reads the info lines up to the one that ends them (`until`); false on an error line or
// the helper's end, with the reason.
template <class Stop>
bool ReadInfo(THelper& h, TRawInfo& info, const char* until, std::chrono::seconds limit, Stop stop, std::string& why) {
  std::string line;
  bool any = false;
  while (h.ReadLine(line, limit, stop)) {
    if (line.rfind("error ", 0) == 0) return (why = line.substr(6)), false;
    if (ParseInfoLine(line, info)) {
      any = true;
      continue;
    }
    if (line == until) return any;
  }
  return std::string(until).empty() && any;
}

// Checks the helper's claims before any pixel memory is asked for.
bool SizesAllowed(const TRawInfo& info, std::int64_t fileBytes, std::string& why) {
  if (info.width <= 0 || info.height <= 0 || info.rawWidth <= 0 || info.rawHeight <= 0)
    return (why = "the raw has no image size"), false;
  if (info.rawWidth > VX_MAX_IMAGE_DIMENSION || info.rawHeight > VX_MAX_IMAGE_DIMENSION) {
    why = "the raw claims " + std::to_string(info.rawWidth) + " x " + std::to_string(info.rawHeight) + " pixels";
    return false;
  }
  return VXImageSizeAllowed(info.width, info.height, 48, &why) &&
         VXCompressedSizePlausible(std::int64_t(info.rawWidth) * info.rawHeight, fileBytes, &why);
}

}  // namespace

bool Identify(TStream& stream, TRawInfo& info, std::string& why) {
  try {
    TData data;
    if (!OpenData(stream, data, why)) return false;
    THelper h;
    if (!h.Start({"identify", std::to_string(data.size), std::to_string(data.offset)}, data, -1, why)) return false;
    const bool ok = ReadInfo(h, info, "", kIdentifyTimeout, [] { return false; }, why);
    return h.Finish(why) && ok && info.width > 0 && info.height > 0;
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

bool Develop(TStream& stream, TVXBitmap& bmp, TRawInfo& info, const TDevelopOptions& options, TProgressRec& progress,
             std::string& why) {
  try {
    TData data;
    if (!OpenData(stream, data, why)) return false;
    TFd image(High(memfd_create("vistrel-raw-image", MFD_CLOEXEC)));
    if (image.Get() < 0) return (why = "no memory file for the developed image"), false;
    const int threads = std::clamp(VXPoolThreads(), 1, 64);
    std::vector<std::string> args = {"develop", std::to_string(data.size), std::to_string(data.offset), "--threads",
                                     std::to_string(threads)};
    if (options.halfSize) args.push_back("--half");
    THelper h;
    if (!h.Start(args, data, image.Get(), why)) return false;
    auto stop = [&] { return CodecAborted(progress); };
    if (!ReadInfo(h, info, "ready", kIdentifyTimeout, stop, why)) {
      h.Finish(why);
      return false;
    }
    if (!SizesAllowed(info, data.size, why)) return false;
    // LibRaw's buffers: the sensor data (up to four samples a photosite for non-Bayer raws),
    // the four-channel working image and AHD's tiles on each thread; then the developed image
    // in the memory file. The helper is held to them, with room for its threads and the
    // file's mapping.
    const std::int64_t rawBytes = std::int64_t(info.rawWidth) * info.rawHeight * 2 * 4;
    const std::int64_t pixels = std::int64_t(info.width) * info.height;
    const std::int64_t libraryBytes = rawBytes + pixels * 8 + std::int64_t(threads) * 26 * 512 * 512;
    const std::int64_t imageBytes = pixels * info.colors * 2;
    TVXDecoderMemory memory(&progress);
    if (!memory.Reserve(libraryBytes + imageBytes, "LibRaw's buffers", bmp, info.width, info.height,
                        info.colors == 1 ? 16 : 48, false))
      return false;  // the reservation has failed the call with its reason
    CodecProgress(progress, 5);
    if (!h.Go(libraryBytes + imageBytes + data.size + (std::int64_t(1) << 30)))
      return (why = "the camera raw helper stopped"), false;
    std::string line;
    int w = 0, hgt = 0, colors = 0;
    while (h.ReadLine(line, kSilenceTimeout, stop)) {
      if (line.rfind("progress ", 0) == 0) {
        CodecProgress(progress, std::clamp(std::atoi(line.c_str() + 9), 0, 95));
      } else if (line.rfind("error ", 0) == 0) {
        why = line.substr(6);
      } else if (line.rfind("done ", 0) == 0) {
        std::sscanf(line.c_str() + 5, "%d %d %d", &w, &hgt, &colors);
      }
    }
    if (!h.Finish(why) || CodecAborted(progress)) return false;
    // The developed image (its size after half-size, a Fuji rotation or non-square pixels).
    struct stat st {};
    const std::int64_t bytes = std::int64_t(w) * hgt * colors * 2;
    if (w > 0 && hgt > 0 && (colors == 1 || colors == 3) && !VXImageSizeAllowed(progress, w, hgt, 16 * colors))
      return false;
    if (w <= 0 || hgt <= 0 || (colors != 1 && colors != 3) || fstat(image.Get(), &st) != 0 || st.st_size != bytes)
      return (why = "the developed raw does not match its header"), false;
    if (std::int64_t(w) * hgt > pixels && !memory.Reserve(0, "the developed image", bmp, w, hgt, 16 * colors, false))
      return false;
    void* map = mmap(nullptr, std::size_t(bytes), PROT_READ, MAP_SHARED, image.Get(), 0);
    if (map == MAP_FAILED) return (why = "the developed image cannot be read"), false;
    info.width = w;
    info.height = hgt;
    info.colors = colors;
    bool ok = DecoderAllocate(bmp, w, hgt, colors == 1 ? vx16g : vx48RGB);
    if (!ok) why = "not enough memory for the image";
    const std::size_t rowBytes = std::size_t(w) * std::size_t(colors) * 2;
    for (int y = 0; ok && y < hgt; ++y) {
      std::memcpy(bmp.Scanline(y), static_cast<const std::uint8_t*>(map) + rowBytes * std::size_t(y), rowBytes);
      ok = CodecProgress(progress, 95 + (y + 1) * 5 / hgt);
    }
    munmap(map, std::size_t(bytes));
    return ok;
  } catch (const std::bad_alloc&) {
    why = "not enough memory to develop the raw";
    progress.Fail(TVXFailure::OutOfMemory, why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

}  // namespace vxraw
