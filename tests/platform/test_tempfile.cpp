// Temporary files with and without nameless files (O_TMPFILE), the named path forced, and
// the recognisable names a crash may leave behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/core/tempfile.h"

namespace fs = std::filesystem;

namespace {

class TempDirTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = (fs::path(t && *t ? t : "/tmp") / "tempfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    SetNamelessTempFiles(GetParam());
  }
  void TearDown() override {
    SetNamelessTempFiles(true);
    fs::remove_all(dir_);
  }
  std::size_t Entries() const { return std::size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  fs::path dir_;
};

TEST_P(TempDirTest, APrivateFileThatNeverShowsInTheFolder) {
  TTemporaryFile f;
  ASSERT_TRUE(f.Create("IMG", dir_));
  EXPECT_EQ(Entries(), 0u);  // nameless, or unlinked at once
  struct stat st {};
  ASSERT_EQ(fstat(f.Handle(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(f.FileName().parent_path(), dir_);
  EXPECT_EQ(f.FileName().filename().string().rfind("IMG-", 0), 0u);
  // The named path really was taken when forced: the open file still carries its old name.
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(f.Handle()));
  EXPECT_EQ(opened.filename().string().rfind("IMG-", 0) == 0, !GetParam()) << opened;

  ASSERT_TRUE(f.SetSize(1 << 20));
  EXPECT_EQ(f.Size(), 1 << 20);
  const char text[] = "rows far into the file";
  ASSERT_TRUE(f.WriteAt(text, sizeof text, 1000000));
  char back[sizeof text] = {};
  ASSERT_TRUE(f.ReadAt(back, sizeof back, 1000000));
  EXPECT_STREQ(back, text);
  EXPECT_FALSE(f.ReadAt(back, sizeof back, (1 << 20) - 4));  // short read at the end

  TTemporaryFile moved = std::move(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
}

TEST_P(TempDirTest, FailuresAreReportedNotIgnored) {
  TTemporaryFile f;
  EXPECT_FALSE(f.Create("IMG", dir_ / "missing"));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.SetSize(10));
  EXPECT_FALSE(f.WriteAt("x", 1, 0));
  ASSERT_TRUE(f.Create("IMG", dir_));
  EXPECT_FALSE(f.SetSize(-1));
}

TEST_P(TempDirTest, OwnedNamesCarryHostAndProcessAndOnlyTheDeadOnesAreSwept) {
  fs::path a, b;
  const int fa = CreateOwnedTempFile(dir_, ".x", a), fb = CreateOwnedTempFile(dir_, ".x", b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  close(fa);
  close(fb);
  EXPECT_NE(a, b);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(a.filename().string().rfind(".x.vx-" + std::string(host) + "-" + std::to_string(getpid()) + "-", 0), 0u) << a;
  EXPECT_EQ(RemoveStaleTempFiles(dir_), 0);  // ours: this process still runs

  // The same names with the id of a process that has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string me = "-" + std::to_string(getpid()) + "-", dead = "-" + std::to_string(child) + "-";
  std::string n = a.filename().string();
  n.replace(n.find(me), me.size(), dead);
  fs::rename(a, dir_ / n);
  EXPECT_EQ(RemoveStaleTempFiles(dir_), 1);
  EXPECT_FALSE(fs::exists(dir_ / n));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(RemoveStaleTempFiles(dir_ / "missing"), 0);
}

INSTANTIATE_TEST_SUITE_P(NamelessAndNamed, TempDirTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nameless" : "NamedForced"; });

TEST(TempFileNames, TheEnvironmentForcesTheNamedPath) {
  // Read once per process: a fresh process with the variable set.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The setting is read once, so the variable counts only for a process that starts
    // with it: run this program again.
    setenv("VX_NO_NAMELESS_TEMPFILES", "1", 1);
    execl("/proc/self/exe", "self", "--gtest_filter=TempFileNames.ChildReportsTheSetting", nullptr);
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TempFileNames, ChildReportsTheSetting) {
  const char* e = std::getenv("VX_NO_NAMELESS_TEMPFILES");
  EXPECT_EQ(NamelessTempFiles(), !(e && std::string(e) == "1"));
}

TEST(TempFileNames, SameMomentDifferentNames) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) names.insert(MakeTemporaryName("IMG"));
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(MakeTemporaryName("").rfind("~vxtemp-", 0), 0u);
}

}  // namespace
