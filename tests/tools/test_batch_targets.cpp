// vistrel-batch writing to targets that are not regular files: a FIFO, a link to one and
// a character device are written through and stay what they were; a dangling link creates
// the file it names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "suite/io/vistrelio.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

class BatchTargets : public ::testing::Test {
protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = (fs::path(t && *t ? t : "/tmp") / "batch-targets-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    TVistrelIO io;
    ASSERT_TRUE(io.VXBitmap()->Allocate(16, 8, vx24RGB, 128));
    io.SaveToFile((dir / "in.png").string());
    ASSERT_FALSE(io.Aborting());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the tool; its output streams go to files in the folder.
  int Run(std::vector<std::string> args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), VX_BATCH_EXE);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int st = -1;
    if (posix_spawn(&pid, VX_BATCH_EXE, &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // What a reader of the FIFO receives until the writer closes it (empty after ten
  // seconds without a writer).
  std::future<std::string> Drain(const fs::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return std::async(std::launch::async, [fd] {
      std::string got;
      for (int waited = 0; fd >= 0 && waited < 10000; ++waited) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, std::size_t(n));
        else if (n == 0 && !got.empty()) break;
        else ::usleep(1000);
      }
      if (fd >= 0) ::close(fd);
      return got;
    });
  }

  fs::path dir;
};

TEST_F(BatchTargets, AFifoAndALinkToOneReceiveTheImageAndStayAFifo) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", dir / "link.png");
  for (const char* out : {"pipe", "link.png"}) {
    auto reader = Drain(dir / "pipe");
    EXPECT_EQ(Run({"-f", "contrast=5", (dir / "in.png").string(), (dir / out).string()}), 0) << out;
    EXPECT_EQ(reader.get().substr(0, 4), "\x89PNG") << out;
    EXPECT_TRUE(fs::is_fifo(dir / "pipe")) << out;
  }
}

TEST_F(BatchTargets, ACharacterDeviceStaysADeviceAndADanglingLinkCreatesItsFile) {
  fs::create_symlink("made.png", dir / "dangling.png");
  EXPECT_EQ(Run({(dir / "in.png").string(), (dir / "dangling.png").string()}), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "made.png")));

  const fs::path node = dir / "mynull";
  if (::geteuid() != 0 || ::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (not root)";
  EXPECT_EQ(Run({"-f", "contrast=5", (dir / "in.png").string(), node.string()}), 0);
  EXPECT_TRUE(fs::is_character_file(node));
}

}  // namespace
