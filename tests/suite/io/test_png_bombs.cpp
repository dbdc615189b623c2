// PNG files that claim far more memory than they hold: a metadata chunk whose length says
// gigabytes over a few bytes is refused before libpng allocates it, oversized metadata is
// capped, and honest chunks still pass.
#include <zlib.h>

#include "suite/io/png/png_lib.h"
#include "suite/bitmap/progress.h"
#include "tests/child_process.h"
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

std::vector<std::uint8_t> Chunk(const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  const std::uint32_t n = std::uint32_t(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(n >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // a null buffer would reset it
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(crc >> s));
  return out;
}

// A valid 2 x 2 grey PNG with an extra chunk of `extra` bytes before its image data.
std::vector<std::uint8_t> PngWith(const char* type, std::size_t extra) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  auto add = [&](const std::vector<std::uint8_t>& c) { png.insert(png.end(), c.begin(), c.end()); };
  add(Chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 0, 0, 0, 0}));
  std::vector<std::uint8_t> text(extra, 'a');
  if (extra > 2) text[1] = 0;  // keyword "a"
  add(Chunk(type, text));
  const std::uint8_t raw[6] = {0, 10, 20, 0, 30, 40};
  std::vector<std::uint8_t> z(64);
  uLongf zn = uLongf(z.size());
  compress(z.data(), &zn, raw, sizeof raw);
  z.resize(zn);
  add(Chunk("IDAT", z));
  add(Chunk("IEND", {}));
  return png;
}

struct Outcome {
  bool ok;
  std::string error;
};

Outcome Decode(const std::vector<std::uint8_t>& bytes) {
  TMemoryStream s(bytes.data(), bytes.size());
  TVXBitmap bmp;
  vxpng::DecodeResult r;
  TProgressRec progress;
  const bool ok = vxpng::Decode(s, bmp, r, progress);
  return {ok, r.error};
}

TEST(PngBombs, ChunksClaimingMoreThanTheFileHoldsAreRefusedWithoutTheirMemory) {
  const fs::path folder = TestData("broken");
  int seen = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("png_", 0) != 0 || name.find("_claims_") == std::string::npos) continue;
    ++seen;
    // In a child process, whose peak resident memory tells what the attempt cost.
    const vxtest::TChildRun run = vxtest::RunInChild([&] {
      const Outcome o = Decode(ReadAll(e.path().string()));
      return std::string(o.ok ? "1" : "0") + " " + o.error;
    });
    std::istringstream in(run.Report);
    int ok = 1;
    in >> ok;
    std::string error;
    std::getline(in, error);
    EXPECT_EQ(ok, 0) << name;
    EXPECT_NE(error.find("claims"), std::string::npos) << name << ":" << error;
    EXPECT_LT(run.PeakKiB, 256 * 1024) << name;  // far below the gigabytes claimed
  }
  EXPECT_GE(seen, 6) << "the bombs of fuzz/make_bombs.py are missing from tests/data/broken";
}

TEST(PngBombs, MetadataIsCappedAndHonestChunksPass) {
  for (const char* type : {"tEXt", "zTXt", "vpAg"}) {
    const Outcome small = Decode(PngWith(type, 1000));
    EXPECT_TRUE(small.ok) << type << ": " << small.error;
    // Present in full, but more than any metadata we keep.
    const Outcome big = Decode(PngWith(type, (16u << 20) + 1));
    EXPECT_FALSE(big.ok) << type;
    EXPECT_NE(big.error.find("allowed for metadata"), std::string::npos) << big.error;
  }
  // A truncated image still fails as before, and an honest file loads.
  auto png = PngWith("tEXt", 10);
  EXPECT_TRUE(Decode(png).ok);
  png.resize(png.size() - 20);
  EXPECT_FALSE(Decode(png).ok);
}

}  // namespace
