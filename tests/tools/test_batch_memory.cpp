// vistrel-batch when an image cannot get the memory a step needs, always under a memory limit
// (an address-space limit, or a memory cgroup of the test's own when the test may make one):
// the file fails with a message saying so, instead of a success that kept the old image or a
// process the kernel ends.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/memory_limit.h"

namespace fs = std::filesystem;
using vxtest::TMemoryLimitKind;

namespace {

void Put32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
}

void PngChunk(std::FILE* f, const char* kind, const std::string& data) {
  std::string c;
  Put32(c, std::uint32_t(data.size()));
  c += kind;
  c += data;
  Put32(c, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4))));
  std::fwrite(c.data(), 1, c.size(), f);
}

// A valid w x h RGB PNG of one colour, made row by row (a few hundred kilobytes for tens of
// megapixels).
bool FlatPng(const fs::path& path, int w, int h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
  std::string ihdr;
  Put32(ihdr, std::uint32_t(w));
  Put32(ihdr, std::uint32_t(h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  PngChunk(f, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 1);
  std::string row(std::size_t(1 + 3 * w), char(90));
  row[0] = 0;
  std::string out(1 << 20, '\0'), idat;
  for (int y = 0; y <= h; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = y < h ? uInt(row.size()) : 0;
    const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      idat.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  PngChunk(f, "IDAT", idat);
  PngChunk(f, "IEND", "");
  return std::fclose(f) == 0;
}

class BatchMemory : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = fs::path(tmp ? tmp : "/tmp") / ("batch_memory_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (mounted_) ::umount2((dir_ / "tmp").c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  vxtest::TLimitedRun Run(TMemoryLimitKind kind, std::uint64_t bytes, std::vector<std::string> args,
                          const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), VX_BATCH_EXE);
    return vxtest::RunUnderMemoryLimit(kind, bytes, args, dir_, env);
  }
  fs::path dir_;
  bool mounted_ = false;
};

// `ulimit -v 400000` and a resampling whose work buffers do not fit: the file fails, named so,
// where the resampling once kept the old image and the tool said it was written.
TEST_F(BatchMemory, AResamplingThatCannotGetItsMemoryFailsAndSaysSo) {
  ASSERT_TRUE(FlatPng(dir_ / "in.png", 8000, 6000));
  const auto r = Run(TMemoryLimitKind::AddressSpace, 400000ull * 1024,
                     {"--quiet", "-f", "resample=9000,7000,lanczos3", (dir_ / "in.png").string(), (dir_ / "out.png").string()});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("Cannot resample the image to 9000 x 7000"), std::string::npos) << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

// An image too large for memory, whose temporary file cannot be made (the temporary folder a
// full tmpfs of 2 MiB), in a memory cgroup of 128 MiB: refused with a file error saying so,
// where the image once went to memory and the kernel ended the process.
TEST_F(BatchMemory, AFullTemporaryFolderIsRefusedNotKilled) {
  if (!vxtest::CgroupLimitAvailable()) GTEST_SKIP() << "no memory cgroup of the test's own can be made here";
  fs::create_directory(dir_ / "tmp");
  mounted_ = ::mount("tmpfs", (dir_ / "tmp").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0;
  if (!mounted_) GTEST_SKIP() << "cannot mount a small tmpfs here";
  ASSERT_TRUE(FlatPng(dir_ / "in.png", 8000, 6000));  // 144 MB of pixels
  const auto r = Run(TMemoryLimitKind::Cgroup, std::uint64_t(128) << 20,
                     {"--quiet", "-f", "contrast=10", (dir_ / "in.png").string(), (dir_ / "out.png").string()},
                     {"TMPDIR=" + (dir_ / "tmp").string()});
  ASSERT_NE(r.Status, -1);
  EXPECT_EQ(r.Status, 1) << "ended by signal " << r.Status - 128 << "\n" << r.Err;
  EXPECT_NE(r.Err.find("the temporary folder \"" + (dir_ / "tmp").string() + "\" is full"), std::string::npos) << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

}  // namespace
