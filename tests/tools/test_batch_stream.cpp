// The streaming path of vistrel-batch against the whole-image path: for every format with row
// interfaces and every filter that looks at one pixel at a time, the same file byte for byte;
// what the stream leaves to the whole-image path; its memory, which does not grow with the
// image; and a stop in the middle.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/vistrelio.h"
#include "tools/vistrel_batch/cli.h"
#include "tools/vistrel_batch/pipeline.h"
#include "tools/vistrel_batch/stream.h"

extern char** environ;
namespace fs = std::filesystem;
using vxbatch::TFileResult;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Gradients, a checker of two reds and noise: every channel and every byte value in use.
std::unique_ptr<TVXBitmap> MakePicture(int w, int h) {
  auto bmp = std::make_unique<TVXBitmap>(w, h, vx24RGB);
  unsigned s = 7;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bmp->Scanline(y);
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const int noise = int((s >> 16) % 61) - 30;
      row[3 * x + 0] = std::uint8_t(std::clamp(x * 255 / (w - 1) + noise, 0, 255));
      row[3 * x + 1] = std::uint8_t(std::clamp(y * 255 / (h - 1) - noise, 0, 255));
      row[3 * x + 2] = std::uint8_t(std::clamp(((x / 7 + y / 5) % 2 ? 230 : 30) + noise, 0, 255));
    }
  }
  return bmp;
}

// An input: its file name and how it is made from the picture.
struct TInput {
  const char* Name;
  TVXPixelFormat Format;  // the picture converted to this first
  void (*Options)(TIOParams&);
};

const TInput kInputs[] = {
    {"baseline.jpg", vx24RGB, [](TIOParams& p) { p.JPEG_Quality = 85; }},
    {"progressive.jpg", vx24RGB, [](TIOParams& p) { p.JPEG_Progressive = true; }},
    {"grey.jpg", vx8g, [](TIOParams&) {}},
    {"colour.ppm", vx24RGB, [](TIOParams&) {}},
    {"grey.pgm", vx8g, [](TIOParams&) {}},
    {"deep.ppm", vx48RGB, [](TIOParams&) {}},
    {"bits.pbm", vx1g, [](TIOParams&) {}},
    {"colour.png", vx24RGB, [](TIOParams& p) { p.PNG_Compression = 3; }},
    {"grey.png", vx8g, [](TIOParams&) {}},
    {"deep.png", vx48RGB, [](TIOParams&) {}},
    {"deepgrey.png", vx16g, [](TIOParams&) {}},
    {"bits.png", vx1g, [](TIOParams&) {}},
    {"interlaced.png", vx24RGB, [](TIOParams& p) { p.PNG_Interlaced = true; }},
    {"palette.png", vx8p, [](TIOParams&) {}},
    {"colour.tif", vx24RGB, [](TIOParams&) {}},
    {"lzw.tif", vx24RGB, [](TIOParams& p) { p.TIFF_Compression = ioTIFF_LZW; }},
    {"deflate.tif", vx24RGB, [](TIOParams& p) { p.TIFF_Compression = ioTIFF_ZIP; }},
    {"grey.tif", vx8g, [](TIOParams& p) { p.SamplesPerPixel = 1; }},
    {"deep.tif", vx48RGB, [](TIOParams& p) { p.BitsPerSample = 16; }},
};

// A chain of -f specs.
struct TChain {
  const char* Name;
  std::vector<std::string> Specs;
};

const std::vector<TChain>& Chains() {
  static const std::vector<TChain> chains = {
      {"none", {}},
      {"brightness", {"brightness=40"}},
      {"darker", {"brightness=-60"}},
      {"intensity", {"intensity=10,-10,20"}},
      {"tint", {"tint=40"}},
      {"gamma", {"gamma=1.8,35"}},
      {"greygamma", {"gamma=0.6,-100"}},
      {"chain", {"tint=-75", "brightness=-20", "intensity=0,30,0"}},
  };
  return chains;
}

const char* const kOutputs[] = {"jpg", "ppm", "pgm", "pbm", "png", "tif"};

class BatchStream : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(tmp ? tmp : "/tmp") / (std::string("stream_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    vxbatch::InitSuite();
    // Bands of a few rows, so that every file crosses many band boundaries.
    vxbatch::SetStreamBandBytes(4096);
  }
  void TearDown() override {
    vxbatch::SetStreamBandBytes(0);
    vxbatch::ClearStopRequest();
    fs::remove_all(dir);
  }
  fs::path P(const std::string& rel) const { return dir / rel; }

  void MakeInput(const TInput& in, const TVXBitmap& picture) {
    TVXBitmap bmp(&const_cast<TVXBitmap&>(picture));
    if (bmp.PixelFormat() != in.Format) bmp.SetPixelFormat(in.Format);
    TVistrelIO io(&bmp);
    in.Options(io.Params());
    io.SaveToFile(P(in.Name).string(), 0);
    ASSERT_FALSE(io.Aborting()) << in.Name << ": " << io.LastError();
  }

  static vxbatch::TOptions Options(const std::vector<std::string>& specs) {
    vxbatch::TOptions o;
    for (const std::string& s : specs) o.Filters.push_back(vxbatch::ParseFilterSpec(s));
    return o;
  }

  // The file of the whole-image path.
  std::string Whole(const fs::path& in, const fs::path& out, vxbatch::TOptions o) {
    o.Stream = false;
    std::string error;
    EXPECT_EQ(vxbatch::ProcessFile(in.string(), out, o, [](const std::string&, int) {}, error), TFileResult::Done)
        << error;
    return ReadAll(out);
  }

  fs::path dir;
};

TEST_F(BatchStream, EveryFormatAndPointFilterWritesTheBytesOfTheWholeImagePath) {
  // Filters work on 24-bit colour, so other inputs stream only without filters (the depth of
  // the output would depend on the whole result); JPEG takes no 16-bit rows. Everything else
  // streams, and every file streamed must match.
  // An interlaced or paletted PNG is read whole; so is an image with alpha (none here).
  auto streams = [](const TInput& in, const TChain& c, const std::string& ext) {
    if (in.Format == vx8p || std::string(in.Name) == "interlaced.png") return false;
    if (!c.Specs.empty() && in.Format != vx24RGB) return false;
    return !(ext == "jpg" && (in.Format == vx48RGB || in.Format == vx16g));
  };
  const auto picture = MakePicture(151, 117);
  for (const TInput& in : kInputs) MakeInput(in, *picture);
  int streamed = 0;
  for (const TInput& in : kInputs)
    for (const TChain& c : Chains())
      for (const char* ext : kOutputs) {
        const std::string name = std::string(in.Name) + "." + c.Name + "." + ext;
        SCOPED_TRACE(name);
        const vxbatch::TOptions o = Options(c.Specs);
        const std::string whole = Whole(P(in.Name), P("whole." + name), o);
        std::string error;
        const auto r = vxbatch::StreamFile(P(in.Name).string(), P("stream." + name), o, [](const std::string&, int) {},
                                           error);
        if (streams(in, c, ext)) {
          ASSERT_TRUE(r.has_value()) << "not streamed";
          ASSERT_EQ(*r, TFileResult::Done) << error;
          ++streamed;
          EXPECT_TRUE(ReadAll(P("stream." + name)) == whole) << "the files differ";
        } else {
          EXPECT_FALSE(r.has_value());
          EXPECT_FALSE(fs::exists(P("stream." + name)));
        }
      }
  EXPECT_GT(streamed, 200);
}

TEST_F(BatchStream, SaveOptionsReachTheStreamedFile) {
  const auto picture = MakePicture(97, 64);
  MakeInput(kInputs[0], *picture);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"-q", "60"}, {"--progressive"}, {"-q", "95", "--progressive"}}) {
    vxbatch::TOptions o = Options({"tint=10"});
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"in.jpg", "out.jpg"});
    o.SaveOptions = vxbatch::ParseCommandLine(args).SaveOptions;
    const std::string whole = Whole(P("baseline.jpg"), P("whole.jpg"), o);
    std::string error;
    ASSERT_EQ(vxbatch::StreamFile(P("baseline.jpg").string(), P("stream.jpg"), o, [](const std::string&, int) {},
                                  error),
              TFileResult::Done);
    EXPECT_TRUE(ReadAll(P("stream.jpg")) == whole) << extra.front();
  }
}

// An EXIF block ("Exif\0\0", little-endian TIFF) whose first directory holds one orientation entry.
std::vector<std::uint8_t> ExifWithOrientation(int orientation) {
  return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
          0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
}

TEST_F(BatchStream, ProfilesAndOrientationAsTheWholeImagePathHasThem) {
  const auto picture = MakePicture(120, 90);
  // saved makes name from the picture with profile and EXIF orientation 6.
  auto saved = [&](const char* name, const TVXColorProfile& profile) {
    TVXBitmap bmp(picture.get());
    bmp.SetColorProfile(profile);
    TVistrelIO io(&bmp);
    io.Params().EXIF_Data = ExifWithOrientation(6);
    io.SaveToFile(P(name).string(), 0);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
  };
  saved("tagged.jpg", TVXColorProfile::SRGBICC());
  TVXColorDescription wide;  // BT.2020 primaries, gamma 2.2: samples that take a transform
  wide.Primaries = 9;
  wide.Transfer = 4;
  saved("wide.jpg", TVXColorProfile::FromICC(TVXColorProfile::FromDescription(wide).ToICC()));
  MakeInput(kInputs[0], *picture);
  struct TCase {
    const char* Input;
    const char* Output;
    bool AutoOrient, ToSRGB, Strip, Streams;
  };
  const TCase cases[] = {
      {"tagged.jpg", "kept.jpg", false, false, false, true},     // profile and tag written back
      {"tagged.jpg", "upright.jpg", true, false, false, false},  // turning needs the whole image
      {"tagged.jpg", "plain.ppm", false, false, false, true},    // sRGB already: the profile dropped
      {"tagged.jpg", "converted.jpg", false, true, false, true},
      {"wide.jpg", "wide.jpg", false, false, false, true},
      {"wide.jpg", "wide.ppm", false, false, false, true},       // into sRGB for a format without one
      {"wide.jpg", "wide-srgb.jpg", false, true, false, true},   // --to-srgb before the filter
      {"wide.jpg", "wide-stripped.png", false, false, true, true},
      {"baseline.jpg", "srgb.jpg", false, true, false, true},    // sRGB already: the profile added
      {"baseline.jpg", "stripped.jpg", false, false, true, true},
      {"baseline.jpg", "upright.ppm", true, false, false, true},  // nothing to turn
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    vxbatch::TOptions o = Options({"brightness=30"});
    o.AutoOrient = c.AutoOrient;
    o.ToSRGB = c.ToSRGB;
    o.StripProfile = c.Strip;
    const std::string whole = Whole(P(c.Input), P(std::string("whole.") + c.Output), o);
    std::string error;
    const auto r = vxbatch::StreamFile(P(c.Input).string(), P(c.Output), o, [](const std::string&, int) {}, error);
    ASSERT_EQ(r.has_value(), c.Streams);
    if (c.Streams) {
      EXPECT_EQ(*r, TFileResult::Done) << error;
      EXPECT_TRUE(ReadAll(P(c.Output)) == whole) << "the files differ";
    }
  }
}

TEST_F(BatchStream, WhatRowsCannotDoIsLeftToTheWholeImagePath) {
  const auto picture = MakePicture(64, 48);
  MakeInput(kInputs[0], *picture);
  auto notStreamed = [&](const vxbatch::TOptions& o, const std::string& input, const std::string& out) {
    std::string error;
    return !vxbatch::StreamFile(P(input).string(), P(out), o, [](const std::string&, int) {}, error).has_value() &&
           !fs::exists(P(out));
  };
  EXPECT_TRUE(notStreamed(Options({"contrast=20"}), "baseline.jpg", "a.jpg")) << "a filter of the whole image";
  EXPECT_TRUE(notStreamed(Options({"brightness=5", "resample=30,20"}), "baseline.jpg", "b.jpg"));
  EXPECT_TRUE(notStreamed(Options({}), "baseline.jpg", "c.bmp")) << "a writer without rows";
  EXPECT_TRUE(notStreamed(Options({}), "missing.jpg", "d.jpg"));

  // A file whose extension says JPEG but whose content is PPM is the whole-image path's to
  // find out (by its content); a broken file is its to report.
  fs::copy_file(P("baseline.jpg"), P("named.ppm"));
  std::ofstream(P("broken.jpg"), std::ios::binary) << ReadAll(P("baseline.jpg")).substr(0, 700);
  std::string error;
  vxbatch::TOptions o = Options({"brightness=10"});
  EXPECT_EQ(vxbatch::ProcessFile(P("named.ppm").string(), P("e.jpg"), o, [](const std::string&, int) {}, error),
            TFileResult::Done)
      << error;
  const std::string whole = Whole(P("named.ppm"), P("e2.jpg"), o);
  EXPECT_TRUE(ReadAll(P("e.jpg")) == whole) << "the files differ";
  EXPECT_EQ(vxbatch::ProcessFile(P("broken.jpg").string(), P("f.jpg"), o, [](const std::string&, int) {}, error),
            TFileResult::Failed);
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(P("f.jpg")));
}

TEST_F(BatchStream, AStopBeforeTheLastRowWritesNothingAndKeepsTheOldFile) {
  // Bands of 4 rows, 225 of them. The reader may run up to 8 bands ahead of the writer; near the
  // end the writer's reports wait a little so that it does, and a stop at 99 % comes when every
  // row has been read but the last ones are not yet written.
  const auto picture = MakePicture(300, 900);
  MakeInput(kInputs[3], *picture);
  std::ofstream(P("out.ppm")) << "old contents";
  const struct {
    const char* when;
    bool (*stopAt)(std::size_t report, int per);
  } cases[] = {
      {"at the second report", [](std::size_t report, int) { return report == 1; }},
      {"at 99 %", [](std::size_t, int per) { return per >= 99; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    vxbatch::ClearStopRequest();
    std::vector<int> reports;
    auto progress = [&](const std::string& step, int per) {
      EXPECT_EQ(step, "save");
      if (c.stopAt(reports.size(), per)) vxbatch::RequestStop();
      else if (per >= 90) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      reports.push_back(per);
    };
    std::string error;
    const auto r = vxbatch::StreamFile(P("colour.ppm").string(), P("out.ppm"), Options({"brightness=10"}), progress, error);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, TFileResult::Interrupted);
    EXPECT_TRUE(ReadAll(P("out.ppm")) == "old contents");
    ASSERT_GE(reports.size(), 2u);
    EXPECT_LT(reports.back(), 100);
  }

  vxbatch::ClearStopRequest();
  std::vector<int> reports;
  std::string error;
  ASSERT_EQ(vxbatch::StreamFile(P("colour.ppm").string(), P("out.ppm"), Options({"brightness=10"}),
                                [&](const std::string&, int per) { reports.push_back(per); }, error),
            TFileResult::Done);
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

// The tool as a process: its exit status and the peak of its resident memory in bytes.
std::pair<int, std::int64_t> RunMeasured(const std::vector<std::string>& args) {
  std::vector<std::string> all = {VX_BATCH_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, VX_BATCH_EXE, nullptr, nullptr, argv.data(), environ) != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::int64_t(usage.ru_maxrss) * 1024};
}

TEST_F(BatchStream, MemoryDoesNotGrowWithTheImage) {
  // A 4000 x 4000 PPM (48 MB of pixels) written a band at a time, tinted into a JPEG.
  {
    std::ofstream f(P("big.ppm"), std::ios::binary);
    f << "P6\n4000 4000\n255\n";
    std::string row(4000 * 3, '\0');
    for (int y = 0; y < 4000; ++y) {
      for (int x = 0; x < 4000 * 3; ++x) row[std::size_t(x)] = char((x * 7 + y * 3) & 255);
      f.write(row.data(), std::streamsize(row.size()));
    }
  }
  const auto [status, peak] = RunMeasured({"-f", "tint=40", "-f", "brightness=10", P("big.ppm").string(), P("big.jpg").string()});
  ASSERT_EQ(status, 0);
  EXPECT_LT(peak, std::int64_t(32) << 20) << "a streamed chain holds a few bands, not the 48 MB image";
  const auto [status2, peak2] = RunMeasured({"-f", "contrast=10", P("big.ppm").string(), P("big2.jpg").string()});
  ASSERT_EQ(status2, 0);
  EXPECT_GT(peak2, std::int64_t(48) << 20) << "the whole-image path holds the image";
}

}  // namespace
