// What a save does to its target: nodes that are not regular files are written through (a
// FIFO without a reader refused at once), links are followed (dangling ones too), read-only
// files are refused, files with other names or owners are written in place, any name the
// folder takes can be written, and named temporary files that a killed save left behind are
// removed by the next save into that folder.
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <csignal>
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

// A disk with room for only so many bytes per file, for the span of the object.
struct FullDisk {
  explicit FullDisk(std::int64_t room) { SetTempFileWriteLimit(room); }
  ~FullDisk() { SetTempFileWriteLimit(-1); }
};

// A save that may fail by throwing or by Aborting: the message either way, empty on success.
std::string SaveFailure(TVistrelIO& io, const std::string& name, TIOFileType code = 0) {
  try {
    io.SaveToFile(name, code);
  } catch (const EFileError& e) {
    return e.what();
  }
  return io.Aborting() ? io.LastError() + " " : std::string();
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

// Formats whose writers go back to fill in offsets (TIFF) reach a pipe complete as well.
TEST_F(SaveTargets, AFifoOrALinkToOneIsWrittenThroughAndStaysAFifo) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", dir / "link.bmp");
  for (const TIOFileType code : {ioBMP, ioTIFF, ioPNG, ioJPEG}) {
    io.SaveToFile(dir / "plain.out", code);
    const auto expected = ReadAll(dir / "plain.out");
    fs::remove(dir / "plain.out");
    ASSERT_GT(expected.size(), 54u);
    for (const char* name : {"pipe", "link.bmp"}) {
      auto reader = Drain(dir / "pipe");
      io.SaveToFile(dir / name, code);
      EXPECT_FALSE(io.Aborting()) << code << " " << name << ": " << io.LastError();
      EXPECT_EQ(reader.get(), expected) << code << " " << name;
      EXPECT_TRUE(fs::is_fifo(dir / "pipe")) << name;
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"link.bmp", "pipe"}));  // no temporary file
}

// A pipe with no name, as a shell gives standard output to `| identify -`, reached through its
// /proc/self/fd link (whose text, "pipe:[N]", is no path).
TEST_F(SaveTargets, AnUnnamedPipeReachedThroughItsDescriptorLinkIsWrittenThrough) {
  const auto expected = Expected();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto reader = std::async(std::launch::async, [fd = fds[0]] {
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    ::close(fd);
    return got;
  });
  const std::string link = "/proc/self/fd/" + std::to_string(fds[1]);
  EXPECT_EQ(SaveFailure(io, link, ioBMP), "");
  ::close(fds[1]);
  EXPECT_EQ(reader.get(), expected);
}

// Nobody reads the FIFO: the save says so at once instead of waiting (in a child with an
// alarm, so that a save that waits fails the test rather than hanging it).
TEST_F(SaveTargets, AFifoWithoutAReaderIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    try {
      io.SaveToFile(dir / "pipe", ioBMP);
    } catch (const EFileError& e) {
      ::_exit(std::string(e.what()).find("nobody is reading") != std::string::npos ? 0 : 2);
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// A reader that goes away: the message says what happened, and the process lives on.
TEST_F(SaveTargets, AReaderThatClosedThePipeIsNamedInTheMessage) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int reader = ::open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  TVXSafeFileWriter w(dir / "pipe");
  ::close(reader);
  std::vector<std::uint8_t> data(1 << 20, 7);  // more than a pipe holds
  w.Stream().WriteBuffer(data.data(), std::int64_t(data.size()));
  try {
    w.Commit();
    ADD_FAILURE() << "the commit succeeded";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("the reading end of the pipe was closed"), std::string::npos) << e.what();
  }
}

// A full disk while the encoder writes: each codec's failure says so (not "Write Error"),
// the old file stays, and nothing else is left.
TEST_F(SaveTargets, AFullDiskIsNamedInTheMessageAndKeepsTheOldFile) {
  for (const char* name : {"a.bmp", "a.png", "a.jpg", "a.tif", "a.pcx", "a.tga", "a.ppm", "a.webp", "a.jp2"}) {
    WriteAll(dir / name, {'o', 'l', 'd'});
    std::string message;
    {
      FullDisk full(30);
      message = SaveFailure(io, dir / name);
    }
    EXPECT_NE(message.find("no space left on the device"), std::string::npos) << name << ": " << message;
    EXPECT_EQ(ReadAll(dir / name), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << name;
    fs::remove(dir / name);
  }
  EXPECT_TRUE(Listing(dir).empty());
  // The same on a device that is always full (its numbers made inside the private folder).
  const fs::path full = dir / "full";
  if (::geteuid() == 0 && ::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
    try {
      io.SaveToFile(full.string(), ioBMP);
      ADD_FAILURE() << "saved onto a full device";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find("no space left on the device"), std::string::npos) << e.what();
    }
  }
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

// Runs body in a child process that has become the user and group nobody (needs root).
// The child's result: 0 passed, anything else failed; -1 when the test cannot run here.
template <class F>
int AsNobody(F body) {
  if (::geteuid() != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}

TEST_F(SaveTargets, AReadOnlyFileIsRefusedAndStaysAsItWas) {
  // A file without write permission (refused to root too: it was made read-only on purpose).
  WriteAll(dir / "ro.bmp", {'o', 'l', 'd'});
  fs::permissions(dir / "ro.bmp", fs::perms(0444));
  try {
    io.SaveToFile(dir / "ro.bmp", ioBMP);
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("the file is read-only"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ReadAll(dir / "ro.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(int(fs::status(dir / "ro.bmp").permissions()), 0444);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"ro.bmp"});

  // Another user's file in a folder everybody may write: the rename would be allowed, writing
  // the file is not.
  WriteAll(dir / "theirs.bmp", {'o', 'l', 'd'});
  fs::permissions(dir / "theirs.bmp", fs::perms(0644));
  fs::permissions(dir.path(), fs::perms(0777));
  const int r = AsNobody([&] {
    try {
      io.SaveToFile(dir / "theirs.bmp", ioBMP);
    } catch (const EFileError& e) {
      return std::string(e.what()).find("Permission denied") != std::string::npos;
    }
    return false;
  });
  if (r < 0) GTEST_SKIP() << "cannot act as another user here";
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ReadAll(dir / "theirs.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

TEST_F(SaveTargets, AReplacedFileKeepsItsModeAndAsRootItsOwnerAndGroup) {
  const auto expected = Expected();
  WriteAll(dir / "kept.bmp", {'o', 'l', 'd'});
  fs::permissions(dir / "kept.bmp", fs::perms(0604));
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "kept.bmp").c_str(), 1234, 5678), 0);
  }
  io.SaveToFile(dir / "kept.bmp", ioBMP);
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  EXPECT_EQ(ReadAll(dir / "kept.bmp"), expected);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "kept.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
}

// Every name of a hard-linked file sees the new image; a failed save changes none of them.
TEST_F(SaveTargets, AFileWithOtherNamesIsWrittenInPlace) {
  const auto expected = Expected();
  for (const bool named : {false, true}) {
    SetNamelessTempFiles(!named);
    WriteAll(dir / "a.bmp", std::vector<std::uint8_t>(100000, 'o'));  // longer than the new one
    fs::create_hard_link(dir / "a.bmp", dir / "b.bmp");
    const auto inode = fs::hard_link_count(dir / "a.bmp");
    {
      FullDisk full(30);
      EXPECT_NE(SaveFailure(io, dir / "a.bmp", ioBMP), "");
    }
    EXPECT_EQ(ReadAll(dir / "b.bmp"), std::vector<std::uint8_t>(100000, 'o'));

    io.SaveToFile(dir / "a.bmp", ioBMP);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    EXPECT_EQ(ReadAll(dir / "a.bmp"), expected);
    EXPECT_EQ(ReadAll(dir / "b.bmp"), expected);
    EXPECT_EQ(fs::hard_link_count(dir / "b.bmp"), inode);
    EXPECT_TRUE(fs::equivalent(dir / "a.bmp", dir / "b.bmp"));
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    fs::remove(dir / "a.bmp");
    fs::remove(dir / "b.bmp");
  }
  SetNamelessTempFiles(true);
}

// A user who may write another user's file (through its group), or a file in a folder that
// takes no new file, writes it in place: it stays that file, with its owner.
TEST_F(SaveTargets, AFileTheReplacementCouldNotKeepIsWrittenInPlace) {
  const auto expected = Expected();
  fs::create_directory(dir / "shared");
  fs::create_directory(dir / "closed");
  WriteAll(dir / "shared/group.bmp", {'o', 'l', 'd'});
  WriteAll(dir / "closed/open.bmp", {'o', 'l', 'd'});
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "shared/group.bmp").c_str(), 0, 65534), 0);
    fs::permissions(dir / "shared/group.bmp", fs::perms(0664));
    fs::permissions(dir / "shared", fs::perms(0777));
    fs::permissions(dir / "closed/open.bmp", fs::perms(0666));
    fs::permissions(dir / "closed", fs::perms(0555));
  }
  fs::permissions(dir.path(), fs::perms(0755));
  struct stat before {};
  ASSERT_EQ(::stat((dir / "shared/group.bmp").c_str(), &before), 0);
  // the copy of a file in a closed folder goes to the temporary folder, which must be theirs
  fs::create_directory(dir / "tmp");
  fs::permissions(dir / "tmp", fs::perms(0777));
  const int r = AsNobody([&] {
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (const char* name : {"shared/group.bmp", "closed/open.bmp"})
      if (!SaveFailure(io, dir / name, ioBMP).empty()) return false;
    return true;
  });
  fs::permissions(dir / "closed", fs::perms(0755));
  if (r < 0) GTEST_SKIP() << "cannot act as another user here";
  EXPECT_EQ(r, 0);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "shared/group.bmp").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(ReadAll(dir / "shared/group.bmp"), expected);
  EXPECT_EQ(ReadAll(dir / "closed/open.bmp"), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shared"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "closed"), fs::directory_iterator()), 1);
}

// The temporary name is longer than the target's: it is shortened, so that a name of the
// longest length the folder takes is written, new or replaced, in both temporary-file modes.
TEST_F(SaveTargets, TheLongestNameTheFolderTakesIsWritten) {
  const auto expected = Expected();
  for (const bool named : {false, true}) {
    SetNamelessTempFiles(!named);
    for (const std::size_t len : {std::size_t(244), std::size_t(255)}) {
      // a name of multi-byte letters, cut so that it stays valid UTF-8 when shortened
      std::string name;
      while (name.size() + 2 <= len - 4) name += "\xc3\xa9";
      name.resize(len - 4, 'x');
      name += ".bmp";
      ASSERT_EQ(name.size(), len);
      for (int pass = 0; pass < 2; ++pass) {  // created, then replaced
        io.SaveToFile(dir / name, ioBMP);
        ASSERT_FALSE(io.Aborting()) << len << " " << named << " " << io.LastError();
        EXPECT_EQ(ReadAll(dir / name), expected);
        EXPECT_EQ(Listing(dir), std::vector<std::string>{name});
      }
      fs::remove(dir / name);
    }
  }
  SetNamelessTempFiles(true);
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

// With durability at MakeSavesDurable, a committed save waits, complete, under a hidden name;
// MakeSavesDurable puts it in place, or says by the name given which save it could not.
TEST_F(SaveTargets, DeferredSavesTakeTheirNamesWhenMadeDurable) {
  const auto expected = Expected();
  struct Deferred {
    Deferred() { SetSaveDurability(TSaveDurability::AtMakeDurable); }
    ~Deferred() { SetSaveDurability(TSaveDurability::EachSave); }
  } deferred;
  for (const bool named : {false, true}) {
    SetNamelessTempFiles(!named);
    WriteAll(dir / "old.bmp", {'o', 'l', 'd'});
    io.SaveToFile(dir / "new.bmp", ioBMP);
    io.SaveToFile(dir / "old.bmp", ioBMP);
    io.SaveToFile(dir / "gone.bmp", ioBMP);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    EXPECT_FALSE(fs::exists(dir / "new.bmp"));
    EXPECT_EQ(ReadAll(dir / "old.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Listing(dir).size(), 4u);  // old.bmp and three hidden files
    // a name that has become a folder with content cannot be replaced
    fs::create_directories(dir / "gone.bmp/inside");
    const std::vector<TSaveFailure> failed = MakeSavesDurable();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].Name, dir / "gone.bmp");
    EXPECT_EQ(ReadAll(dir / "new.bmp"), expected);
    EXPECT_EQ(ReadAll(dir / "old.bmp"), expected);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"gone.bmp", "new.bmp", "old.bmp"}));
    EXPECT_TRUE(MakeSavesDurable().empty());  // nothing left to do
    for (const char* n : {"gone.bmp", "new.bmp", "old.bmp"}) fs::remove_all(dir / n);
  }
  SetNamelessTempFiles(true);
}

// What a save killed between naming its nameless file and the rename leaves (a named file of
// a process that is gone) is removed by a save in the default mode too.
TEST_F(SaveTargets, ALeftoverOfAKilledSaveIsRemovedInTheDefaultModeToo) {
  ASSERT_TRUE(NamelessTempFiles());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fs::path left;
    const int fd = CreateOwnedTempFile(dir.path(), ".photo.bmp", left);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(Listing(dir).size(), 1u);
  io.SaveToFile(dir / "photo.bmp", ioBMP);
  EXPECT_FALSE(io.Aborting()) << io.LastError();
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"photo.bmp"});
}

}  // namespace
