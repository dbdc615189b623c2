// What a save does to its target: nodes that are not regular files are written through,
// links are followed (dangling ones too), and named temporary files that a killed save
// left behind are removed by the next save into that folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <future>

#include "platform/core/tempfile.h"
#include "suite/io/safefile.h"
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads everything from a FIFO on another thread, as `cat fifo` would, until its writer
// closes it; gives up after ten seconds without a writer (a save that replaced the FIFO).
std::future<std::vector<std::uint8_t>> Drain(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return std::async(std::launch::async, [fd] {
    std::vector<std::uint8_t> got;
    bool connected = false;
    for (int idle = 0; fd >= 0 && idle < 100;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        ++idle;
        continue;
      }
      std::uint8_t buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        got.insert(got.end(), buf, buf + n);
        connected = true;
      } else if (n == 0 && (connected || (p.revents & POLLHUP))) {
        break;  // the writer closed its end
      } else {
        ++idle;
        ::usleep(1000);
      }
    }
    if (fd >= 0) ::close(fd);
    return got;
  });
}

class SaveTargets : public ::testing::Test {
protected:
  void SetUp() override { FillPattern(*io.VXBitmap(), 5, 4, vx24RGB); }
  // The bytes a save of the image as BMP produces in a plain file.
  std::vector<std::uint8_t> Expected() {
    io.SaveToFile(dir / "plain.bmp");
    EXPECT_FALSE(io.Aborting());
    auto bytes = ReadAll(dir / "plain.bmp");
    fs::remove(dir / "plain.bmp");
    return bytes;
  }
  TempDir dir;
  TVistrelIO io;
};

TEST_F(SaveTargets, AFifoOrALinkToOneIsWrittenThroughAndStaysAFifo) {
  const auto expected = Expected();
  ASSERT_GT(expected.size(), 54u);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", dir / "link.bmp");
  for (const char* name : {"pipe", "link.bmp"}) {
    auto reader = Drain(dir / "pipe");
    io.SaveToFile(dir / name, ioBMP);
    EXPECT_FALSE(io.Aborting()) << name << ": " << io.LastError();
    EXPECT_EQ(reader.get(), expected) << name;
    EXPECT_TRUE(fs::is_fifo(dir / "pipe")) << name;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"link.bmp", "pipe"}));  // no temporary file
}

TEST_F(SaveTargets, ACharacterDeviceIsWrittenThroughAndStaysADevice) {
  const fs::path node = dir / "mynull";
  // The null device's numbers, made inside the private folder; needs root.
  if (::geteuid() != 0 || ::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (not root)";
  io.SaveToFile(node.string(), ioBMP);
  EXPECT_FALSE(io.Aborting()) << io.LastError();
  EXPECT_TRUE(fs::is_character_file(node));
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"mynull"});
}

TEST_F(SaveTargets, ALinkToARegularFileReplacesThatFileAndADanglingLinkCreatesIt) {
  const auto expected = Expected();
  fs::create_directory(dir / "sub");
  WriteAll(dir / "sub/real.bmp", {'o', 'l', 'd'});
  // a relative chain of two links, one of them through a folder
  fs::create_symlink("sub/real.bmp", dir / "hop");
  fs::create_symlink("hop", dir / "first.bmp");
  io.SaveToFile(dir / "first.bmp", ioBMP);
  EXPECT_EQ(ReadAll(dir / "sub/real.bmp"), expected);
  EXPECT_TRUE(fs::is_symlink(dir / "first.bmp") && fs::is_symlink(dir / "hop"));

  fs::create_symlink("sub/new.bmp", dir / "dangling.bmp");
  io.SaveToFile(dir / "dangling.bmp", ioBMP);
  EXPECT_FALSE(io.Aborting()) << io.LastError();
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.bmp"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "sub/new.bmp")));
  EXPECT_EQ(ReadAll(dir / "sub/new.bmp"), expected);
}

TEST_F(SaveTargets, ASocketALinkLoopAndAFolderAreRefusedAndStayAsTheyWere) {
  const std::string sock = dir / "sock";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  fs::create_directory(dir / "folder.bmp");
  for (const char* name : {"sock", "loop1", "folder.bmp"}) {
    EXPECT_THROW(io.SaveToFile(dir / name, ioBMP), EFileError) << name;
    EXPECT_TRUE(io.Aborting());
  }
  EXPECT_TRUE(fs::is_socket(sock));
  EXPECT_TRUE(fs::is_directory(dir / "folder.bmp"));
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"folder.bmp", "loop1", "loop2", "sock"}));
  ::close(s);
}

// Restores the choice of nameless temporary files.
struct NamedTempFilesForced {
  NamedTempFilesForced() { SetNamelessTempFiles(false); }
  ~NamedTempFilesForced() { SetNamelessTempFiles(true); }
};

TEST_F(SaveTargets, WithoutNamelessFilesASaveStillReplacesAtomically) {
  const auto expected = Expected();
  NamedTempFilesForced forced;
  WriteAll(dir / "out.bmp", {'o', 'l', 'd'});
  {
    TVXSafeFileWriter w(dir / "out.bmp");
    w.Stream().WriteBuffer("new", 3);
    // the new content has a name of ours while it is written, the old file is untouched
    const auto names = Listing(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".out.bmp.vx-", 0), 0u) << names[0];
    EXPECT_NE(names[0].find("-" + std::to_string(::getpid()) + "-"), std::string::npos) << names[0];
    EXPECT_EQ(ReadAll(dir / "out.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  }  // not committed: gone
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.bmp"});
  io.SaveToFile(dir / "out.bmp", ioBMP);
  EXPECT_EQ(ReadAll(dir / "out.bmp"), expected);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.bmp"});
}

TEST_F(SaveTargets, TheNextSaveRemovesWhatAKilledSaveLeftAndNothingElse) {
  NamedTempFilesForced forced;
  // A process that dies in the middle of a save (no destructor runs) leaves its file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* w = new TVXSafeFileWriter(dir / "photo.bmp");
    w->Stream().WriteBuffer("half", 4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(Listing(dir).size(), 1u);
  const std::string left = Listing(dir)[0];
  EXPECT_NE(left.find("-" + std::to_string(child) + "-"), std::string::npos) << left;

  // Kept: a file of a process that still runs (pid 1), one of another host, and others' files.
  fs::path alive;
  const int fd = CreateOwnedTempFile(dir.path(), ".photo.bmp", alive);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string mine = "-" + std::to_string(::getpid()) + "-";
  std::string living = alive.filename().string();
  living.replace(living.find(mine), mine.size(), "-1-");
  fs::rename(alive, dir / living);
  const std::string elsewhere = ".photo.bmp.vx-otherhost-" + std::to_string(child) + "-0000ABCD.tmp";
  for (const std::string& n : {elsewhere, std::string(".photo.bmp.12345678.tmp"), std::string("IMG-0000ABCD.tmp")})
    WriteAll(dir / n, {'x'});

  io.SaveToFile(dir / "other.bmp", ioBMP);  // a different file in the same folder
  EXPECT_FALSE(io.Aborting()) << io.LastError();
  const auto names = Listing(dir);
  EXPECT_EQ(std::count(names.begin(), names.end(), left), 0);
  for (const std::string& kept : {living, elsewhere, std::string(".photo.bmp.12345678.tmp"), std::string("IMG-0000ABCD.tmp")})
    EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
  for (const std::string& n : {living, elsewhere, std::string(".photo.bmp.12345678.tmp"), std::string("IMG-0000ABCD.tmp")})
    fs::remove(dir / n);  // none may reach the final check for leftovers
}

}  // namespace
