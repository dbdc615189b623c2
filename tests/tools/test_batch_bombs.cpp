// vistrel-batch on files whose headers make their decoders ask for far more memory than the
// files hold (made by fuzz/make_bombs.py at test time), always under a memory limit: an
// address-space limit, and a memory cgroup of the test's own when the test may make one. Each
// such file is refused with a message, without its memory; a batch with such files among good
// ones writes every good one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/vistrelio.h"
#include "tests/memory_limit.h"

namespace fs = std::filesystem;
using vxtest::TMemoryLimitKind;

namespace {

class BatchBombs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = fs::path(tmp ? tmp : "/tmp") / ("batch_bombs_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bombs");
    const char* data = std::getenv("VX_TEST_DATA");
    const fs::path script = fs::path(data ? data : "tests/data").parent_path().parent_path() / "fuzz" / "make_bombs.py";
    made_ = std::system(("python3 '" + script.string() + "' --budget '" + (dir_ / "bombs").string() + "' >/dev/null 2>&1")
                            .c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "python3 or fuzz/make_bombs.py not available";
  }

  static fs::path Bomb(const char* name) { return dir_ / "bombs" / name; }
  static vxtest::TLimitedRun Run(TMemoryLimitKind kind, std::uint64_t bytes, std::vector<std::string> args) {
    args.insert(args.begin(), VX_BATCH_EXE);
    return vxtest::RunUnderMemoryLimit(kind, bytes, args, dir_);
  }

  static inline fs::path dir_;
  static inline bool made_ = false;
};

const char* const kBombs[] = {"webp_anim_canvas_65535.webp", "webp_lossless_16384_flat.webp",
                              "webp_lossless_16384_cut.webp", "j2k_flat_12000.j2k", "jpeg_progressive_24000.jpg",
                              "tiff_rgb4_14700.tif"};

// 1.5 GiB: below what each needs, above what the image cap alone refuses for most of them,
// so that the decoders' own reservations answer.
TEST_F(BatchBombs, EachIsRefusedWithAMessageAndWithoutItsMemory) {
  for (const TMemoryLimitKind kind : {TMemoryLimitKind::AddressSpace, TMemoryLimitKind::Cgroup}) {
    if (kind == TMemoryLimitKind::Cgroup && !vxtest::CgroupLimitAvailable()) continue;
    for (const char* name : kBombs) {
      SCOPED_TRACE(std::string(name) + " under " + vxtest::LimitName(kind));
      const fs::path out = dir_ / "out.ppm";
      const auto r = Run(kind, std::uint64_t(3) << 29, {Bomb(name).string(), out.string()});
      EXPECT_EQ(r.Status, 1) << r.Err;
      EXPECT_NE(r.Err.find("cannot read"), std::string::npos) << r.Err;
      const bool layout = std::string(name).rfind("tiff", 0) == 0;
      EXPECT_NE(r.Err.find(layout ? "cannot be read" : "memory"), std::string::npos) << r.Err;
      EXPECT_LT(r.PeakBytes, std::uint64_t(200) << 20);
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The animated WebP first among 60 photos, the other files that cannot be decoded in 3 GiB
// between them, four jobs at once in 3 GiB: every photo is written, every hostile file named.
TEST_F(BatchBombs, HostileFilesAmongGoodOnesLeaveEveryGoodOneWritten) {
  const fs::path in = dir_ / "photos", outDir = dir_ / "written";
  fs::create_directories(in);
  {
    TVistrelIO io;
    TVXBitmap& photo = *io.VXBitmap();
    ASSERT_TRUE(photo.Allocate(1600, 1200, vx24RGB));
    for (int y = 0; y < photo.Height(); ++y) {
      std::uint8_t* row = photo.Scanline(y);
      for (int x = 0; x < photo.Width() * 3; ++x) row[x] = std::uint8_t((x * 7 + y * 3 + (x * y) % 29) & 0xFF);
    }
    io.SaveToFile((in / "photo00.ppm").string(), 0);
    ASSERT_FALSE(io.Aborting());
  }
  std::vector<std::string> args = {"-j", "4", "-f", "autoenhance1", "-d", outDir.string()};
  const char* const hostile[] = {"webp_anim_canvas_65535.webp", "webp_lossless_16384_cut.webp", "tiff_rgb4_14700.tif"};
  std::size_t nextBomb = 0;
  for (int i = 0; i < 60; ++i) {
    const fs::path p = in / ("photo" + std::to_string(100 + i).substr(1) + ".ppm");
    if (i > 0) fs::copy_file(in / "photo00.ppm", p, fs::copy_options::overwrite_existing);
    if (i % 20 == 0) args.push_back(Bomb(hostile[nextBomb++]).string());
    args.push_back(p.string());
  }
  const bool cgroup = vxtest::CgroupLimitAvailable();
  const auto r =
      Run(cgroup ? TMemoryLimitKind::Cgroup : TMemoryLimitKind::AddressSpace, std::uint64_t(3) << 30, args);
  EXPECT_EQ(r.Status, 1) << r.Err;
  for (const char* name : hostile) EXPECT_NE(r.Err.find(std::string(name) + ": cannot read"), std::string::npos) << name;
  int written = 0;
  for (const auto& e : fs::directory_iterator(outDir))
    if (e.path().extension() == ".ppm" && fs::file_size(e.path()) > 1600 * 1200 * 3) ++written;
  EXPECT_EQ(written, 60) << r.Err;
}

}  // namespace
