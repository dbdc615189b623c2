// The decoders' own working memory: reservations add up and are refused with their size, an
// image that fits only in a temporary file is sent there, and every header of
// fuzz/make_bombs.py is refused by its decoder before the decoder takes the memory (each run
// in a child under an address-space limit, with a small budget).
#include <cstdlib>

#include "suite/io/decodemem.h"
#include "tests/child_process.h"
#include "tests/suite/io/codec_test_util.h"
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

struct TBudget {
  explicit TBudget(std::int64_t bytes) { SetVXDecoderMemoryBudget(bytes); }
  ~TBudget() { SetVXDecoderMemoryBudget(0); }
};

TEST(DecoderMemory, ReservationsAddUpAndAreRefusedWithTheirSize) {
  TBudget budget(100 << 20);
  bool aborting = false;
  TProgressRec call;
  InitProgressRec(nullptr, &aborting, call, {});
  TVXDecoderMemory a, b(&call);
  ASSERT_TRUE(a.Reserve(60 << 20, "a canvas"));
  EXPECT_EQ(VXDecoderMemoryRoom(), 40 << 20);
  EXPECT_FALSE(b.Reserve(50 << 20, "the planes"));
  const std::string why = "decoding needs 50 MiB of memory for the planes, more than the 40 MiB available";
  EXPECT_EQ(b.Why(), why);
  // The refusal fails the call whose record the reservation was given, as out of memory (what
  // another decoder holds may be free when the file is tried again alone).
  EXPECT_TRUE(aborting);
  EXPECT_EQ(call.Failure, TVXFailure::OutOfMemory);
  EXPECT_EQ(call.Reason, why);
  EXPECT_EQ(b.Bytes(), 0);
  a.Release();
  EXPECT_TRUE(b.Reserve(50 << 20, "the planes"));
  EXPECT_EQ(VXDecoderMemoryRoom(), 50 << 20);
}

TEST(DecoderMemory, AnImageThatFitsOnlyInAFileIsSentThereForTheDecode) {
  TBudget budget(100 << 20);
  TVXBitmap bmp;
  const std::int64_t before = bmp.MinFileSize();
  ASSERT_GT(before, 64 << 20);  // a 4000 x 4000 grey image would stay in memory
  {
    TVXDecoderMemory m;
    // 60 MiB of buffers beside a 16 MB image in memory fit; 90 MiB fit only without it.
    ASSERT_TRUE(m.Reserve(60 << 20, "a canvas", bmp, 4000, 4000, 8, false));
    EXPECT_EQ(bmp.MinFileSize(), before);
    ASSERT_TRUE(m.Reserve(30 << 20, "a band", bmp, 4000, 4000, 8, true));
    ASSERT_TRUE(bmp.Allocate(4000, 4000, vx8g));
    EXPECT_EQ(bmp.Location(), vxFile);
    ASSERT_NE(bmp.AlphaChannel(), nullptr);
    EXPECT_EQ(bmp.AlphaChannel()->Location(), vxFile);
    EXPECT_FALSE(m.Reserve(20 << 20, "more", bmp, 4000, 4000, 8, true));
    EXPECT_NE(m.Why().find("20 MiB of memory for more"), std::string::npos) << m.Why();
  }
  EXPECT_EQ(bmp.MinFileSize(), before);
  EXPECT_EQ(bmp.AlphaChannel()->MinFileSize(), before);
}

// The bombs' folder, made once for this program by fuzz/make_bombs.py.
const fs::path& Bombs() {
  static TempDir dir;
  static const bool made = [] {
    const fs::path data = fs::weakly_canonical(fs::path(TestData("x"))).parent_path();
    const fs::path script = data.parent_path().parent_path() / "fuzz" / "make_bombs.py";
    return std::system(("python3 '" + script.string() + "' --budget '" + dir.path().string() + "' >/dev/null").c_str()) == 0;
  }();
  EXPECT_TRUE(made) << "fuzz/make_bombs.py failed";
  return dir.path();
}

struct TBombCase {
  const char* file;
  TIOFileType type;
  const char* says;  // a part of the reason
};

// With a budget of 256 MiB and no image cap in the way, each decoder names what it would
// have needed. The child's address space is limited to 2 GiB, so a decoder that forgot its
// reservation fails there instead of taking the machine.
TEST(DecoderMemory, EveryBombIsRefusedBeforeItsBuffersAreTaken) {
  if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  const TBombCase cases[] = {
      {"webp_anim_canvas_65535.webp", ioWEBP, "32 GiB of memory for the animation's canvas"},
      {"webp_lossless_16384_flat.webp", ioWEBP, "2.0 GiB of memory for the decoded pixels"},
      {"webp_lossless_16384_cut.webp", ioWEBP, "2.0 GiB of memory for the decoded pixels"},
      {"j2k_flat_12000.j2k", ioJ2K, "1.6 GiB of memory for the component planes"},
      {"jpeg_progressive_24000.jpg", ioJPEG, "1.6 GiB of memory for the coefficients of a progressive JPEG"},
      {"tiff_rgb4_14700.tif", ioTIFF, "this TIFF layout (3 samples of 4 bits, photometric 2) cannot be read"},
  };
  for (const TBombCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto data = ReadAll((Bombs() / c.file).string());
    ASSERT_FALSE(data.empty());
    const vxtest::TChildRun run = vxtest::RunInChild(
        [&] {
          SetVXMaxImageBytes(std::int64_t(64) << 30);
          SetVXDecoderMemoryBudget(256 << 20);
          TVXBitmap bmp;
          TIOParams p;
          std::string why;
          const bool ok = Read(c.type, data, bmp, p, &why);
          return (ok ? "decoded: " : "") + why;
        },
        std::uint64_t(2) << 30);
    ASSERT_TRUE(run.Exited) << "the decoder ended its process";
    const std::string& report = run.Report;
    EXPECT_NE(report.find(c.says), std::string::npos) << report;
    EXPECT_LT(run.PeakKiB, 200 * 1024) << "peak KiB";
  }
}

}  // namespace
