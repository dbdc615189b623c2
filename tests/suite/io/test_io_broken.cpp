// Hostile input: the malformed fixtures, every truncation and random damage of small valid
// files. A load may fail, but must end cleanly.
#include <set>

#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

TEST(Broken, EveryFixtureFailsCleanly) {
  const std::string folder = TestData("broken");
  std::ifstream readme(folder + "/README");
  ASSERT_TRUE(readme) << "tests/data/broken/README is missing";
  std::set<std::string> listed;
  for (std::string line; std::getline(readme, line);) {
    const auto colon = line.find(": ");
    // A listed name stands before ": " and holds no blank. "cut.bmp: header only" gives "cut.bmp",
    // while "Each file here: see below" is skipped as prose, since its first blank comes before
    // the colon.
    if (colon == std::string::npos || line.find(' ') < colon) continue;
    listed.insert(line.substr(0, colon));
  }
  EXPECT_GE(listed.size(), 10u);
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name == "README") continue;
    EXPECT_TRUE(listed.count(name)) << name << " has no line in the README";
    TVistrelIO io;
    // Starts as true so that a throw, which skips the assignment, also fails the check for false
    // below.
    bool ok = true;
    EXPECT_NO_THROW(ok = io.LoadFromFile(e.path().string(), true)) << name;
    EXPECT_FALSE(ok) << name;
    EXPECT_TRUE(io.Aborting()) << name;
  }
}

struct Sample {
  const char* name;
  TIOFileType code;
  TVXPixelFormat pf;
  void (*options)(TIOParams&);
};

// Saves a 19 by 11 pattern to memory and returns the bytes. The odd width keeps rows off even
// boundaries: 57 bytes at 24 bits, nine and a half at 4 bits, 19 bits at 1 bit. ASSERT macros
// return without a value, so a function that returns data has to use EXPECT.
std::vector<std::uint8_t> Encode(const Sample& s) {
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), 19, 11, s.pf);
  if (s.options) s.options(io.Params());
  TMemoryStream m;
  io.SaveToStream(m, s.code);
  EXPECT_FALSE(io.Aborting()) << s.name;
  return m.Data();
}

const Sample kSamples[] = {
    {"bmp24", ioBMP, vx24RGB, nullptr},
    {"bmp8rle", ioBMP, vx8p, [](TIOParams& p) { p.BMP_Compression = ioBMP_RLE; }},
    {"bmp4", ioBMP, vx8p, [](TIOParams& p) { p.BitsPerSample = 4; }},
    {"bmp1", ioBMP, vx1g, nullptr},
    {"ppm_raw", ioPXM, vx24RGB, nullptr},
    {"pgm_plain", ioPXM, vx8g, [](TIOParams& p) { p.PXM_Raw = false; }},
    {"pbm_plain", ioPXM, vx1g, [](TIOParams& p) { p.PXM_Raw = false; }},
    {"tga_rle", ioTGA, vx24RGB, [](TIOParams& p) { p.TGA_Compression = ioTGA_RLE; }},
    {"tga_mapped", ioTGA, vx8p, nullptr},
    {"pcx24", ioPCX, vx24RGB, nullptr},
    {"pcx8", ioPCX, vx8p, nullptr},
    {"heic", ioHEIF, vx24RGB, nullptr},
    {"avif", ioHEIF, vx24RGB, [](TIOParams& p) { p.HEIF_Compression = ioHEIF_AV1; }},
};

TEST(Broken, EveryTruncationEndsCleanly) {
  for (const Sample& s : kSamples) {
    const auto data = Encode(s);
    ASSERT_FALSE(data.empty()) << s.name;
    // Runs from the empty buffer to one byte short of the full file. The full length is loaded
    // after the loop, to show that the sample itself was good.
    for (std::size_t n = 0; n < data.size(); ++n) {
      TVistrelIO io;
      bool ok = true;
      EXPECT_NO_THROW(ok = io.LoadFromBuffer(data.data(), n, s.code)) << s.name << " at " << n;
      // a cut inside the pixel data must not pass for a whole image (PCX 8-bit palettes and
      // an RLE stream cut after its last pixel may still decode)
      if (ok && n + 800 < data.size() && s.code != ioPCX) ADD_FAILURE() << s.name << " accepted a cut at " << n;
    }
    TVistrelIO whole;
    EXPECT_TRUE(whole.LoadFromBuffer(data.data(), data.size(), s.code)) << s.name;
  }
}

TEST(Broken, RandomDamageEndsCleanly) {
  // The fixed seed repeats the same damage for the same encoded bytes. All samples draw from this
  // one generator, so adding or reordering them changes the damage done to those that follow.
  std::mt19937 rng(12345);
  for (const Sample& s : kSamples) {
    const auto data = Encode(s);
    for (int round = 0; round < 300; ++round) {
      auto d = data;
      // One to eight bytes are overwritten. A new byte may equal the old one, so a round can leave
      // the file intact; that is why the result of the load is not checked, only that nothing is
      // thrown.
      const int flips = 1 + int(rng() % 8);
      for (int i = 0; i < flips; ++i) {
        // damage the headers more often than the pixels
        const std::size_t at = (rng() % 2) ? rng() % std::min<std::size_t>(d.size(), 160) : rng() % d.size();
        d[at] = std::uint8_t(rng());
      }
      TVistrelIO io;
      EXPECT_NO_THROW(io.LoadFromBuffer(d.data(), d.size(), s.code)) << s.name;
      // The load above is told its format, so detection gets its own run over the same damaged
      // bytes.
      TMemoryStream m(d);
      EXPECT_NO_THROW(DetectStreamFormat(m));
    }
  }
}

}  // namespace
