// vistrel-batch run as a process: its pixels against the same calls made through the library,
// --info on every format the suite writes and reads, failures of single files, usage errors,
// independence of -j, and the protection of inputs and outputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"
#include "suite/proc/vistrelproc.h"
#include "suite/bitmap/orientation.h"
#include "suite/io/colorio.h"
#include "tools/vistrel_batch/pipeline.h"

// POSIX leaves the declaration of this variable to the program. It hands the test's own
// environment on to posix_spawn.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// The result of one process. Status is its exit code, or 128 plus the signal number if a signal
// ended it; it stays at -1 when no process could be started.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// Reads the bytes unchanged. A file that can't be opened gives an empty string, the same as an
// empty file, so tests that compare two results also check that they aren't empty where it
// matters.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Gives each test a folder of its own and runs programs from it. Tests build inputs with the
// library, start the tool through Run or Spawn, and compare its status, its two output streams and
// its files with what the library gives directly.
class BatchTool : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite name, test name and process number together keep tests that run at the same time in
    // separate processes apart. What an earlier run with the same name left behind is removed
    // first.
    dir = fs::path(tmp ? tmp : "/tmp") / (std::string("batch_") + info->test_suite_name() + "_" + info->name() +
                                          "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Joins a relative name to the test folder. Paths made with it don't depend on the folder the
  // tool is started in as long as the temporary folder is absolute.
  fs::path P(const std::string& rel) const { return dir / rel; }

  // Runs the tool with args (no shell), stdout and stderr captured.
  // Runs the tool with args (no shell), stdout and stderr captured. With interruptAfterMs > 0,
  // SIGINT is sent to it after that many milliseconds.
  TRun Run(const std::vector<std::string>& args, const fs::path& cwd = {}, int interruptAfterMs = 0) {
    return Spawn(VX_BATCH_EXE, args, cwd, interruptAfterMs);
  }

  // Runs program (looked up in PATH when it has no slash) with args. childSetup, when given,
  // runs in the child before the program starts (limits, affinity, another user); it may make
  // only system calls.
  TRun Spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd = {},
             int interruptAfterMs = 0, void (*childSetup)(void*) = nullptr, void* setupArg = nullptr) {
    const fs::path out = P(".stdout"), err = P(".stderr");
    // The argument list is finished before the fork. The strings must stay unchanged from here on,
    // because argv holds pointers into them, and execvp expects a null pointer at the end.
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    TRun r;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves through _exit on failure, which skips the test program's exit handlers
      // and doesn't write its buffered output a second time. 127 is what a shell reports for a
      // command it can't start.
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      // Comes after the capture files are open. A setup that changes the user would otherwise lose
      // the right to create them in the test folder; descriptors already open remain usable.
      if (childSetup) childSetup(setupArg);
      ::execvp(program.c_str(), argv.data());
      ::_exit(127);
    }
    if (pid > 0) {
      int st = 0;
      if (interruptAfterMs > 0) {
        ::usleep(useconds_t(interruptAfterMs) * 1000);
        ::kill(pid, SIGINT);
      }
      ::waitpid(pid, &st, 0);
      // A process ended by signal 9, for example, gives 137, the way a shell reports it.
      r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // The process has been waited for, so both files are complete. They are removed so that they
    // don't appear in a later look at the folder.
    r.Out = ReadAll(out);
    r.Err = ReadAll(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path dir;
};

// Makes escape and carriage return characters visible, so that a failure message with terminal
// output can be read and doesn't move the cursor.
std::string PrintableEscapes(const std::string& s) {
  std::string r;
  for (char c : s) r += (c == '\x1b') ? std::string("<ESC>") : c == '\r' ? std::string("<CR>") : std::string(1, c);
  return r;
}

// A 24-bit picture with gradients, edges and noise, so that every filter has work to do.
std::unique_ptr<TVXBitmap> MakePicture(int w, int h, unsigned seed = 1) {
  // The noise comes from a small generator started with the seed and not from a random source, so
  // equal arguments give equal pictures. Tests use this to make the original again instead of
  // keeping a copy.
  auto bmp = std::make_unique<TVXBitmap>(w, h, vx24RGB);
  unsigned s = seed;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bmp->Scanline(y);
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      // The upper bits are taken because the low ones of such a generator repeat quickly. 41
      // possible remainders minus 20 give noise from -20 to 20.
      const int noise = int((s >> 16) % 41) - 20;
      // Blue rises from 0 to 255 across the width and green down the height. The max keeps a
      // picture of one column or one row from dividing by zero.
      const int b = x * 255 / std::max(1, w - 1), g = y * 255 / std::max(1, h - 1);
      // Tiles of 5 x 4 pixels alternate between 220 and 40, which gives the sharp edges.
      const int r = (x / 5 + y / 4) % 2 ? 220 : 40;
      // Bytes lie in the order blue, green, red. Without the clamp a bright value plus noise, such
      // as 255 + 20, would wrap round to a dark one.
      row[3 * x + 0] = std::uint8_t(std::clamp(b + noise, 0, 255));
      row[3 * x + 1] = std::uint8_t(std::clamp(g - noise, 0, 255));
      row[3 * x + 2] = std::uint8_t(std::clamp(r + noise / 2, 0, 255));
    }
  }
  return bmp;
}

void SaveThroughLibrary(TVXBitmap& bmp, const fs::path& name) {
  TVistrelIO io(&bmp);
  io.SaveToFile(name.string(), 0);
  // An ASSERT in a helper ends only the helper. The calling test is marked as failed but goes on.
  ASSERT_FALSE(io.Aborting()) << name << ": " << io.LastError();
}

// Gives null for a file the library can't read, so callers check the pointer before using it.
std::unique_ptr<TVXBitmap> LoadThroughLibrary(const fs::path& name) {
  auto bmp = std::make_unique<TVXBitmap>();
  TVistrelIO io(bmp.get());
  if (!io.LoadFromFile(name.string(), true)) return nullptr;
  return bmp;
}

// Same size, format and bytes, row by row.
::testing::AssertionResult SamePixels(TVXBitmap& a, TVXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << a.Width() << "x" << a.Height() << " format " << a.PixelFormat() << " vs "
                                         << b.Width() << "x" << b.Height() << " format " << b.PixelFormat();
  // Bytes that hold pixels, without any padding at the end of a row: 41 pixels of 24 bits are 123
  // bytes.
  const std::size_t n = std::size_t(a.Width()) * std::size_t(a.BitCount()) / 8;
  for (int y = 0; y < a.Height(); ++y) {
    // One row is copied before the other is fetched, so the comparison doesn't need two row
    // pointers to be valid at the same time.
    std::vector<std::uint8_t> ra(a.Scanline(y), a.Scanline(y) + n);
    if (std::memcmp(ra.data(), b.Scanline(y), n) != 0) return ::testing::AssertionFailure() << "row " << y << " differs";
  }
  return ::testing::AssertionSuccess();
}

// The library calls a filter spec stands for, written out independently of the tool.
struct TChainCase {
  // Name also becomes the output file's name, so it has to be unique in the table. Each entry of
  // Specs is passed with its own -f, and Library makes the same change to a bitmap in place.
  const char* Name;
  std::vector<std::string> Specs;
  std::function<void(TVXBitmap&)> Library;
};

// A spec without arguments pins down the tool's defaults: plain autoenhance1 must equal the
// library call with 60, 20, 25 and 2. brightness is checked as an intensity change by the same
// amount in the three channels.
std::vector<TChainCase> ChainCases() {
  auto proc = [](TVXBitmap& b) { return TVistrelProc::CreateFromBitmap(&b); };
  return {
      {"autoenhance1", {"autoenhance1"}, [=](TVXBitmap& b) { proc(b)->AutoImageEnhance1(60, 20, 25, 2); }},
      {"autoenhance1_args", {"autoenhance1=10,30,50,1"}, [=](TVXBitmap& b) { proc(b)->AutoImageEnhance1(10, 30, 50, 1); }},
      {"autoenhance2", {"autoenhance2"}, [=](TVXBitmap& b) { proc(b)->AutoImageEnhance2(3, 2, 1.8, 200, true); }},
      {"autoenhance2_rgb", {"autoenhance2=2,0,1.2,30,0"}, [=](TVXBitmap& b) { proc(b)->AutoImageEnhance2(2, 0, 1.2, 30, false); }},
      {"autoenhance3", {"autoenhance3"}, [=](TVXBitmap& b) { proc(b)->AutoImageEnhance3(0.35, 80); }},
      {"tint", {"tint=75"}, [=](TVXBitmap& b) { proc(b)->AdjustTint(75); }},
      {"contrast", {"contrast=-37.5"}, [=](TVXBitmap& b) { proc(b)->Contrast(-37.5); }},
      {"brightness", {"brightness=-60"}, [=](TVXBitmap& b) { proc(b)->IntensityRGBAll(-60, -60, -60); }},
      {"intensity", {"intensity=30,-20,10"}, [=](TVXBitmap& b) { proc(b)->IntensityRGBAll(30, -20, 10); }},
      {"softshadow", {"softshadow=4,4"},
       [=](TVXBitmap& b) {
         // The shadow is worked out in full colour and leaves its soft edge in the alpha channel.
         // The last step merges that onto white, so the saved picture has no alpha.
         b.SetPixelFormat(vx24RGB);
         proc(b)->AddSoftShadow(4, 4, vxspBottomRight, true, clBlack, 100, 128);
         b.RemoveAlphaChannel(true, clWhite);
       }},
      {"resample_none", {"resample=50,-1"}, [](TVXBitmap& b) { b.Resample(50, -1, rfNone, false, false); }},
      {"resample_lanczos", {"resample=23,0,lanczos3"}, [](TVXBitmap& b) { b.Resample(23, 0, rfLanczos3, false, false); }},
      {"chain",
       {"resample=60,40,mitchell", "autoenhance2", "contrast=20", "tint=-30", "softshadow=2.5,3", "brightness=10"},
       [=](TVXBitmap& b) {
         // The calls stand in the order of the specs, since each filter works on the result of the
         // one before. The brightness step, for instance, also acts on the white border the shadow
         // added.
         b.Resample(60, 40, rfMitchell, false, false);
         proc(b)->AutoImageEnhance2(3, 2, 1.8, 200, true);
         proc(b)->Contrast(20);
         proc(b)->AdjustTint(-30);
         proc(b)->AddSoftShadow(2.5, 3, vxspBottomRight, true, clBlack, 100, 128);
         b.RemoveAlphaChannel(true, clWhite);
         proc(b)->IntensityRGBAll(10, 10, 10);
       }},
  };
}

// Runs the tool once per case and makes the same calls in this process. Both sides start from
// in.png and not from the bitmap in memory, so that reading the file can't be the cause of a
// difference.
TEST_F(BatchTool, FilterChainGivesTheLibrarysPixels) {
  auto src = MakePicture(41, 29);
  SaveThroughLibrary(*src, P("in.png"));
  for (const TChainCase& c : ChainCases()) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args;
    // The option is repeated for each spec; the order given is the order in which the filters run.
    for (const std::string& s : c.Specs) args.insert(args.end(), {"-f", s});
    const fs::path out = P(std::string(c.Name) + ".png");
    args.insert(args.end(), {P("in.png").string(), out.string()});
    const TRun r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");  // no progress display when standard error is not a terminal
    EXPECT_EQ(r.Out, "");

    auto expected = LoadThroughLibrary(P("in.png"));
    ASSERT_TRUE(expected);
    c.Library(*expected);
    auto got = LoadThroughLibrary(out);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SamePixels(*got, *expected));
  }
}

TEST_F(BatchTool, SoftShadowOnAGreyImageIsAShadowOnWhite) {
  TVXBitmap grey(40, 30, vx8g, 128);
  SaveThroughLibrary(grey, P("grey.png"));
  const TRun r = Run({"-f", "softshadow=4,4", P("grey.png").string(), P("card.png").string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  auto card = LoadThroughLibrary(P("card.png"));
  ASSERT_TRUE(card);
  const int e = SoftShadowExtent(4, 4, 4);  // 28: the image sits at (14, 14)
  ASSERT_EQ(card->Width(), 40 + e);
  ASSERT_EQ(card->Height(), 30 + e);
  // The image covers columns 14 to 53 and rows 14 to 43. (55, 45) lies just outside its lower
  // right corner, where the shadow falls, while (0, 0) is far enough away to be pure white.
  const TRGB corner = card->Pixels(0, 0), shadow = card->Pixels(14 + 40 + 1, 14 + 30 + 1),
             inside = card->Pixels(30, 25);
  EXPECT_EQ(corner, (TRGB{255, 255, 255}));
  EXPECT_LT(shadow.g, 200);
  EXPECT_GT(shadow.g, 0);
  EXPECT_EQ(inside, (TRGB{128, 128, 128}));
}

TEST_F(BatchTool, OutputDepthHoldsTheFiltersResult) {
  // A 1-bit image with a soft shadow: the shadow's greys are kept (8-bit grey, not 1-bit).
  TVXBitmap bilevel(32, 24, vx1g, 0);
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 32; ++x) bilevel.SetPixels(x, y, TRGB{255, 255, 255});
  SaveThroughLibrary(bilevel, P("bilevel.png"));
  // A paletted image tinted: written in full colour, pixel for pixel the library's result.
  TVXBitmap paletted(20, 10, vx8p, 0);
  // The three channels differ, with i * 7 wrapping at 256, so this palette is full of colours and
  // a tinted result can't be held in grey.
  for (int i = 0; i < 256; ++i) paletted.SetPalette(i, TRGB{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) paletted.Scanline(y)[x] = std::uint8_t(y * 20 + x);
  // The rows use indexes 0 to 199, each of them once, so every one of those palette entries is
  // tested.
  SaveThroughLibrary(paletted, P("paletted.png"));
  // A grey image brightened stays grey.
  TVXBitmap grey(16, 16, vx8g, 100);
  SaveThroughLibrary(grey, P("grey.png"));

  ASSERT_EQ(Run({"-f", "softshadow=3,3", P("bilevel.png").string(), P("bilevel_out.png").string()}).Status, 0);
  ASSERT_EQ(Run({"-f", "tint=100", P("paletted.png").string(), P("paletted_out.png").string()}).Status, 0);
  ASSERT_EQ(Run({"-f", "brightness=20", P("grey.png").string(), P("grey_out.png").string()}).Status, 0);
  // One line per file in argument order, which lets the loop below match lines to depths by
  // position.
  const TRun info = Run({"--info", P("bilevel_out.png").string(), P("paletted_out.png").string(), P("grey_out.png").string()});
  ASSERT_EQ(info.Status, 0) << info.Err;
  std::istringstream lines(info.Out);
  std::string line;
  // The two columns are bits per sample and samples per pixel: 8 and 1 for the shadowed bilevel
  // image, 8 and 3 for the tinted one, 8 and 1 for the grey one.
  for (const char* depth : {"\t8\t1\t", "\t8\t3\t", "\t8\t1\t"}) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find(depth), std::string::npos) << line;
  }

  auto shadowed = LoadThroughLibrary(P("bilevel_out.png"));
  ASSERT_TRUE(shadowed);
  const int e = SoftShadowExtent(3, 3, 3);
  // Half of the extent lies on each side of the image, so this is the point just beyond its lower
  // right corner. A 1-bit file could hold only 0 or 255 there.
  const TRGB s = shadowed->Pixels(e / 2 + 32 + 1, e / 2 + 24 + 1);
  EXPECT_TRUE(s.g > 0 && s.g < 255) << int(s.g);

  auto tinted = LoadThroughLibrary(P("paletted_out.png"));
  auto expected = LoadThroughLibrary(P("paletted.png"));
  ASSERT_TRUE(tinted && expected);
  TVistrelProc::CreateFromBitmap(expected.get())->AdjustTint(100);
  // SamePixels also compares formats. The file may be read in another format than the one the
  // filter leaves in memory, so the two are brought together first.
  if (tinted->PixelFormat() != expected->PixelFormat()) tinted->SetPixelFormat(expected->PixelFormat());
  EXPECT_TRUE(SamePixels(*tinted, *expected));
}

TEST_F(BatchTool, InfoOnEveryFormatTheSuiteReads) {
  auto src = MakePicture(24, 17);
  SaveThroughLibrary(*src, P("src.png"));
  std::vector<std::string> files;
  std::vector<int> codes;
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TVXFileFormatInfo* f = GetFileFormat(i);
    const TVXCodec* codec = FindCodec(f->FileType);
    if (!f->ReadFunction || !codec || !codec->Read) continue;
    const std::string ext = f->SuitableExtension();
    if (ext.empty()) continue;
    const fs::path name = P("img_" + std::to_string(f->FileType) + "." + ext);
    if (!codec->Write) {
      // A format the suite reads only: made by ImageMagick when it is installed and writes it
      // (for a format it cannot write it writes another under that name, which is left out).
      TVXBitmap check;
      TVistrelIO reader(&check);
      if (Spawn("convert", {P("src.png").string(), name.string()}).Status == 0 && fs::exists(name) &&
          reader.LoadFromFile(name.string(), true) && reader.Params().FileType == f->FileType) {
        files.push_back(name.string());
        codes.push_back(f->FileType);
      }
      continue;
    }
    TVistrelIO io(src.get());
    io.Params().DpiX = io.Params().DpiY = 150;
    io.SaveToFile(name.string(), 0);
    if (io.Aborting()) {
      ADD_FAILURE() << f->FullName << " has a writer that failed: " << io.LastError();
      continue;
    }
    files.push_back(name.string());
    codes.push_back(f->FileType);
  }
  ASSERT_FALSE(files.empty());

  std::vector<std::string> args = {"--info"};
  args.insert(args.end(), files.begin(), files.end());
  const TRun r = Run(args);
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::istringstream lines(r.Out);
  std::string line;
  int storing = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for " << files[k];
    // The fields as the library reads them.
    TVXBitmap bmp;
    TVistrelIO io(&bmp);
    ASSERT_TRUE(io.LoadFromFile(files[k], true)) << files[k];
    const TIOParams& p = io.Params();
    const std::string expected = files[k] + "\t" + std::to_string(codes[k]) + "\t" + FindFormatInfo(codes[k])->FullName +
                                 "\t24\t17\t" + std::to_string(p.BitsPerSample) + "\t" +
                                 std::to_string(p.SamplesPerPixel) + "\t" +
                                 (p.DpiStored ? std::to_string(p.DpiX) + "\t" + std::to_string(p.DpiY) : "\t") +
                                 "\t" + (p.Orientation ? std::to_string(p.Orientation) : "") + "\t";
    EXPECT_EQ(line, expected);
    EXPECT_EQ(p.FileType, codes[k]);
    // Written at 150 dpi: a format that stores a resolution gives it back; the others give
    // empty fields, never a default taken for the file's own.
    if (p.DpiStored) {
      EXPECT_EQ(p.DpiX, 150) << files[k];
      ++storing;
    } else {
      EXPECT_NE(line.find("\t17\t" + std::to_string(p.BitsPerSample) + "\t" + std::to_string(p.SamplesPerPixel) + "\t\t\t"),
                std::string::npos) << line;
    }
  }
  EXPECT_GE(storing, 4) << "PNG, JPEG, TIFF, BMP and PCX store a resolution";
  EXPECT_FALSE(std::getline(lines, line)) << "extra line " << line;

  // The format shown is the one the content was read as, not the extension's.
  fs::copy_file(P("src.png"), P("png_named.jpg"));
  const TRun misnamed = Run({"--info", P("png_named.jpg").string()});
  EXPECT_EQ(misnamed.Status, 0) << misnamed.Err;
  EXPECT_EQ(misnamed.Out.substr(0, misnamed.Out.find("\t24\t")), P("png_named.jpg").string() + "\t8\tPortable Network Graphics");

  // One unreadable file: its line is missing, a reason goes to stderr, the status is 1.
  std::ofstream(P("junk.png")) << "this is not an image";
  const TRun bad = Run({"--info", files[0], P("junk.png").string()});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_EQ(std::count(bad.Out.begin(), bad.Out.end(), '\n'), 1);
  EXPECT_NE(bad.Err.find(P("junk.png").string()), std::string::npos) << bad.Err;
}

// Puts four different failures between two good files. c.png comes last, so finding its output
// shows that the run went on after them.
TEST_F(BatchTool, OneUnreadableFileIsReportedAndTheOthersAreWritten) {
  for (const char* n : {"a.png", "c.png"}) {
    // The first letter of the name is the seed, which gives the two files different pixels.
    // Outputs that were swapped would be noticed.
    auto pic = MakePicture(20, 12, unsigned(n[0]));
    SaveThroughLibrary(*pic, P(n));
  }
  // A correct PNG signature followed by text, so the file passes for a PNG at first and fails in
  // the decoder. The length is written out: 8 signature bytes and 10 of text.
  std::ofstream(P("broken.png"), std::ios::binary) << std::string("\x89PNG\r\n\x1a\nnot really", 18);
  fs::create_directories(P("folder.png"));
  // Opening a pipe for reading waits until someone writes to it, and nobody does here. The tool
  // has to notice what kind of file it is before it opens it.
  ASSERT_EQ(::mkfifo(P("pipe.png").c_str(), 0600), 0);  // must not block the tool
  const TRun r = Run({"-f", "brightness=20", "-d", P("out").string(), P("a.png").string(), P("broken.png").string(),
                      P("missing.png").string(), P("folder.png").string(), P("pipe.png").string(), P("c.png").string()});
  EXPECT_EQ(r.Status, 1);
  std::istringstream err(r.Err);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(err, line)) lines.push_back(line);
  // One line per failing file and nothing more; the loop below checks that each name appears
  // exactly once, followed by a colon.
  EXPECT_EQ(lines.size(), 4u) << r.Err;
  for (const char* n : {"broken.png", "missing.png", "folder.png", "pipe.png"}) {
    const auto hit = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(P(n).string() + ": ") != std::string::npos;
    });
    EXPECT_EQ(hit, 1) << n << " in\n" << r.Err;
    EXPECT_FALSE(fs::exists(P("out") / n)) << n;
  }
  for (const char* n : {"a.png", "c.png"}) {
    auto got = LoadThroughLibrary(P("out") / n);
    ASSERT_TRUE(got) << n;
    auto expected = LoadThroughLibrary(P(n));
    TVistrelProc::CreateFromBitmap(expected.get())->IntensityRGBAll(20, 20, 20);
    EXPECT_TRUE(SamePixels(*got, *expected)) << n;
  }
}

TEST_F(BatchTool, AFileThatCannotBeReadSaysWhatIsWrong) {
  auto pic = MakePicture(400, 300);
  SaveThroughLibrary(*pic, P("good.png"));
  SaveThroughLibrary(*pic, P("good.jpg"));
  SaveThroughLibrary(*pic, P("good.tif"));
  const std::string png = ReadAll(P("good.png")), jpg = ReadAll(P("good.jpg")), tif = ReadAll(P("good.tif"));
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Reason;
    bool WholeHeader;  // --info reads only the header, which is whole: it gives the file's line
  };
  const char* const kEndsEarly = "the file ends before its image data does";
  const TCase cases[] = {
      {"empty.png", "", "the file is empty", false},
      {"cut.jpg", jpg.substr(0, jpg.size() / 2), kEndsEarly, true},
      {"cut.png", png.substr(0, png.size() / 3), kEndsEarly, true},
      {"cut.tif", tif.substr(0, 12), kEndsEarly, false},
      {"claims.ppm", "P6\n60000 60000\n255\nxyz", kEndsEarly, false},
      // A JPEG under a PNG name: the reason is the JPEG decoder's, not "not a PNG".
      {"jpeg_named.png", jpg.substr(0, jpg.size() / 2), kEndsEarly, true},
  };
  std::vector<std::string> convert = {"-d", P("out").string()}, info = {"--info"};
  for (const TCase& c : cases) {
    std::ofstream(P(c.Name), std::ios::binary) << c.Bytes;
    convert.push_back(P(c.Name).string());
    info.push_back(P(c.Name).string());
  }
  auto reasonOf = [](const TRun& r, const std::string& name) -> std::string {
    const std::string head = name + ": cannot read: ";
    const std::size_t at = r.Err.find(head);
    return at == std::string::npos ? std::string() : r.Err.substr(at, r.Err.find('\n', at) - at);
  };
  const TRun r = Run(convert);
  EXPECT_EQ(r.Status, 1);
  for (const TCase& c : cases) {
    const std::string line = reasonOf(r, P(c.Name).string());
    ASSERT_FALSE(line.empty()) << c.Name << "\n" << r.Err;
    EXPECT_NE(line.find(c.Reason), std::string::npos) << line;
    EXPECT_EQ(line.find("Read Error"), std::string::npos) << line;
  }
  const TRun i = Run(info);
  EXPECT_EQ(i.Status, 1);
  for (const TCase& c : cases) {
    const std::string line = reasonOf(i, P(c.Name).string());
    if (c.WholeHeader) {
      EXPECT_TRUE(line.empty()) << line;
      EXPECT_NE(i.Out.find(P(c.Name).string() + "\t"), std::string::npos) << c.Name << "\n" << i.Out;
    } else {
      EXPECT_NE(line.find(c.Reason), std::string::npos) << c.Name << ": " << line;
    }
  }
}

// What the tool writes to its standard error when that is a terminal (a pseudo-terminal here).
std::string StderrOnTerminal(const std::vector<std::string>& args, int& status) {
  status = -1;
  // O_NOCTTY keeps the new terminal from becoming the test program's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
  // Opened before the reader starts, because reading the master side fails while nobody holds the
  // other side.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  std::string seen;
  // Reads while the tool is running. The terminal buffers only a limited amount; if nobody emptied
  // it, the tool would stop in a write and the wait below would not end.
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the last writer has gone
      seen.append(buf, std::size_t(n));
    }
  });
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard error goes to the terminal. Standard output is sent to /dev/null, so what is
  // read back holds progress and messages alone.
  posix_spawn_file_actions_adddup2(&fa, slave, 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), VX_BATCH_EXE);
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, VX_BATCH_EXE, &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(slave);
  // The close above gives up this process's own hold on the terminal, and without it the reader
  // would not get its end signal. The master side is closed after the join, since the reader uses
  // it until then, and seen is complete only now.
  reader.join();
  ::close(master);
  return seen;
}

// libheif and the HEVC and AV1 codecs it brings are loaded by the first HEIF file, not at the
// start of every run (the dynamic loader's log names each library it opens).
TEST_F(BatchTool, OpensLibheifOnlyForAHeifFile) {
  auto pic = MakePicture(64, 48);
  SaveThroughLibrary(*pic, P("in.png"));
  SaveThroughLibrary(*pic, P("in.heic"));
  ::setenv("LD_DEBUG", "files", 1);
  const TRun png = Run({P("in.png").string(), P("png.jpg").string()});
  const TRun heic = Run({P("in.heic").string(), P("heic.jpg").string()});
  ::unsetenv("LD_DEBUG");
  EXPECT_EQ(png.Status, 0) << png.Err;
  EXPECT_EQ(heic.Status, 0) << heic.Err;
  EXPECT_EQ(png.Err.find("libheif"), std::string::npos) << png.Err;
  EXPECT_EQ(png.Err.find("libde265"), std::string::npos);
  EXPECT_NE(heic.Err.find("file=libheif"), std::string::npos) << heic.Err;
}

// The same command is run with and without --quiet, on a terminal both times. Shown are the file
// name, each step with a percentage and a final count; with --quiet a successful run writes not a
// single character.
TEST_F(BatchTool, ProgressBarsOnlyOnATerminalAndNotWithQuiet) {
  auto pic = MakePicture(200, 150);
  SaveThroughLibrary(*pic, P("in.png"));
  int status = 0;
  const std::string shown = StderrOnTerminal({"-f", "autoenhance2", P("in.png").string(), P("o1.png").string()}, status);
  EXPECT_EQ(status, 0) << shown;
  for (const char* part : {"in.png", "load", "autoenhance2", "save", "%", "1 of 1 files done"})
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << PrintableEscapes(shown);

  const std::string quiet =
      StderrOnTerminal({"--quiet", "-f", "autoenhance2", P("in.png").string(), P("o2.png").string()}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet, "");
  // Errors are still reported with --quiet.
  const std::string error = StderrOnTerminal({"--quiet", P("nothing.png").string(), P("o3.png").string()}, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(error.find("nothing.png: cannot read"), std::string::npos) << error;
}

TEST_F(BatchTool, AFileNameOnlyEverNamesAFile) {
  // Names the IO would take for an image index, a URL or a device, given as files.
  auto pic = MakePicture(12, 9);
  fs::create_directories(P("http:"));
  fs::create_directories(P("WPD:"));
  const std::vector<std::string> names = {"x::1.png", "http://y.png", "WPD:z.png", "::"};
  for (const std::string& n : names) SaveThroughLibrary(*pic, P(n));
  std::vector<std::string> args = {"--info"};
  args.insert(args.end(), names.begin(), names.end());
  // Started inside the test folder, so that the tool gets these names exactly as written and not
  // behind an absolute path, where they would no longer begin with a scheme or device.
  const TRun r = Run(args, dir);
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::istringstream lines(r.Out);
  for (const std::string& n : names) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The name must come back unchanged, and the size shows that the right file was opened.
    EXPECT_EQ(line.substr(0, line.find('\t')), n);
    EXPECT_NE(line.find("\t12\t9\t"), std::string::npos) << line;
  }
}

// An extension the suite does not write (a typo) gives the input's format with a warning; a name
// without an extension gives it silently, as /dev/stdout is used.
TEST_F(BatchTool, AnUnknownExtensionIsWrittenInTheInputsFormatAndSaidSo) {
  auto pic = MakePicture(12, 9);
  SaveThroughLibrary(*pic, P("in.png"));
  for (const char* out : {"out.pnh", "noext"}) {
    SCOPED_TRACE(out);
    const TRun r = Run({"in.png", out}, dir);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err.find("is not one of a format the suite writes") != std::string::npos, out[3] == '.') << r.Err;
    EXPECT_NE(Run({"--info", out}, dir).Out.find("\t8\tPortable Network Graphics"), std::string::npos);
  }
}

// Names are bytes: one that is not UTF-8 opens, and --info prints its bad bytes as \xNN.
TEST_F(BatchTool, InfoEscapesBytesOfANameThatAreNotUtf8) {
  auto pic = MakePicture(12, 9);
  SaveThroughLibrary(*pic, P("bad\xff\xfe.png"));
  const TRun r = Run({"--info", "bad\xff\xfe.png"}, dir);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.substr(0, r.Out.find('\t')), "bad\\xFF\\xFE.png");
}

TEST_F(BatchTool, UsageErrorsExit2WithAShortUsage) {
  // None of the inputs named here exists. Status 2 and not 1 therefore shows that the command line
  // is judged as a whole before any file is touched. Among the cases are too few or too many
  // names, unknown options and filters, a filter without its value, zero jobs, and --format
  // without -d.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"only-input.png"},
      {"a.png", "b.png", "c.png"},
      {"--no-such-option", "a.png", "b.png"},
      {"-f", "sharpen=3", "a.png", "b.png"},
      {"-f", "contrast", "a.png", "b.png"},
      {"-f", "resample=10,10,cubic", "a.png", "b.png"},
      {"-q", "abc", "a.png", "b.png"},
      {"-j", "0", "-d", "out", "a.png"},
      {"--format", "png", "a.png", "b.png"},
      {"--format", "pgn", "-d", "out", "a.png"},
      {"--format", "cur", "-d", "out", "a.png"},  // read-only format
      {"--info"},
      {"--info", "-f", "tint=3", "a.png"},
      {"-d"},
  };
  for (const auto& args : cases) {
    const TRun r = Run(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.Status, 2) << joined;
    EXPECT_NE(r.Err.find("usage: vistrel-batch"), std::string::npos) << joined << "\n" << r.Err;
    EXPECT_LT(std::count(r.Err.begin(), r.Err.end(), '\n'), 8) << "a short usage, not the whole help";
    EXPECT_EQ(r.Out, "");
  }
  // Run without a folder of its own, the tool would have created out in the current one. A
  // rejected command line must not leave that behind.
  EXPECT_FALSE(fs::exists("out"));

  const TRun help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const char* word : {"--filter", "autoenhance2", "--png-compression", "--info", "-j"})
    EXPECT_NE(help.Out.find(word), std::string::npos) << word;
}

TEST_F(BatchTool, OutputDoesNotDependOnJobs) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    // Each input has a different size, from 30 x 20 to 65 x 35, so the jobs take different times
    // and mixed-up results would show.
    auto pic = MakePicture(30 + i * 7, 20 + i * 3, unsigned(i + 7));
    const fs::path n = P("in" + std::to_string(i) + ".png");
    SaveThroughLibrary(*pic, n);
    inputs.push_back(n.string());
  }
  const std::vector<std::string> chain = {"-f", "autoenhance3", "-f", "autoenhance1", "-f", "softshadow=3,2",
                                          "--format", "bmp"};
  std::vector<std::string> outputs[2];
  for (int k = 0; k < 2; ++k) {
    // The two runs differ in -j and the output folder only. Their files are compared byte by byte,
    // which is stricter than comparing pixels.
    std::vector<std::string> args = chain;
    const std::string outDir = P(k == 0 ? "j1" : "j4").string();
    args.insert(args.end(), {"-j", k == 0 ? "1" : "4", "-d", outDir});
    args.insert(args.end(), inputs.begin(), inputs.end());
    const TRun r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (int i = 0; i < 6; ++i) outputs[k].push_back(ReadAll(fs::path(outDir) / ("in" + std::to_string(i) + ".bmp")));
  }
  for (int i = 0; i < 6; ++i) {
    // A missing file would be read as an empty string on both sides and count as equal, so this is
    // checked first.
    EXPECT_FALSE(outputs[0][std::size_t(i)].empty());
    EXPECT_TRUE(outputs[0][std::size_t(i)] == outputs[1][std::size_t(i)]) << "file " << i;
  }
}

TEST_F(BatchTool, InputsAreOverwrittenOnlyWhenOutputNamesThemExplicitly) {
  auto pic = MakePicture(16, 16);
  SaveThroughLibrary(*pic, P("photo.png"));
  const std::string before = ReadAll(P("photo.png"));

  // -d into the input's own folder would write over it: refused, the input kept.
  TRun r = Run({"-f", "brightness=50", "-d", dir.string(), P("photo.png").string()});
  // Status 1, not 2: the command line is correct, and the refusal concerns this one file.
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("photo.png"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadAll(P("photo.png")), before);

  // Through a link in OUTDIR that leads to the input: refused as well.
  fs::create_directories(P("links"));
  // The output name differs from the input's, but writing to it would follow the link and replace
  // the input.
  fs::create_symlink(P("photo.png"), P("links/photo.png"));
  r = Run({"-f", "brightness=50", "-d", P("links").string(), P("photo.png").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(ReadAll(P("photo.png")), before);

  // An explicit OUTPUT naming the input replaces it.
  r = Run({"-f", "brightness=50", P("photo.png").string(), P("photo.png").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  auto got = LoadThroughLibrary(P("photo.png"));
  ASSERT_TRUE(got);
  // The file has been overwritten, so the original is made again from the same size and seed. PNG
  // loses nothing, which allows an exact comparison.
  auto expected = MakePicture(16, 16);
  TVistrelProc::CreateFromBitmap(expected.get())->IntensityRGBAll(50, 50, 50);
  EXPECT_TRUE(SamePixels(*got, *expected));
}

// Three ways for a save to fail: a format without a writer, the same with an older file in place,
// and a folder that doesn't exist. Each must give status 1 and a single line naming the output.
TEST_F(BatchTool, AFailedSaveLeavesNoFileAndKeepsAnOldOne) {
  auto pic = MakePicture(16, 16);
  SaveThroughLibrary(*pic, P("in.png"));
  fs::create_directories(P("out"));

  struct TCase {
    const char* Output;  // relative to the test folder
    bool OldFile;        // an older file of that name exists
  };
  // .cur is read-only in the registry; the folder "none" does not exist.
  for (const TCase& c : {TCase{"out/x.cur", false}, TCase{"out/old.cur", true}, TCase{"none/x.png", false}}) {
    SCOPED_TRACE(c.Output);
    if (c.OldFile) std::ofstream(P(c.Output)) << "old contents";
    const TRun r = Run({"-f", "tint=10", P("in.png").string(), P(c.Output).string()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(P(c.Output).string()), std::string::npos) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    if (c.OldFile)
      EXPECT_EQ(ReadAll(P(c.Output)), "old contents");
    else
      EXPECT_FALSE(fs::exists(P(c.Output)));
  }
  // Nothing else (no temporary file) was left beside the outputs.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(P("out"))) left.push_back(e.path().filename().string());
  // One listing covers the two cases in this folder: the old file is still there, x.cur was not
  // created and no helper file remains.
  EXPECT_EQ(left, std::vector<std::string>{"old.cur"});
}

TEST_F(BatchTool, AnInterruptedRunWritesNothing) {
  // Auto enhance 1 at full size is quadratic in the pixel count: seconds on 340 x 250.
  auto pic = MakePicture(340, 250);
  // With one job the files are worked on in turn, so a.png is in progress when the signal comes
  // and the other two have not been started. The expected message counts on exactly that.
  std::vector<std::string> args = {"-f", "autoenhance1=340", "-f", "autoenhance1=340", "-f", "autoenhance1=340",
                                   "-j", "1", "-d", P("out").string()};
  for (const char* n : {"a.png", "b.png", "c.png"}) {
    SaveThroughLibrary(*pic, P(n));
    args.push_back(P(n).string());
  }
  const TRun r = Run(args, {}, 1500);  // well after start-up, well before the first file is done
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.Status, 130) << r.Err;
  // One line for the file in progress, one for the run.
  EXPECT_EQ(r.Err, "vistrel-batch: " + P("a.png").string() + ": interrupted; " + (P("out") / "a.png").string() +
                       " not written\nvistrel-batch: interrupted; 0 of 3 files done, 2 not started\n");
  // The folder is created at the start and remains, but neither a finished nor a partial file may
  // be in it.
  ASSERT_TRUE(fs::is_directory(P("out")));
  EXPECT_TRUE(fs::is_empty(P("out")));
}

TEST_F(BatchTool, SaveOptionsReachTheWriter) {
  auto pic = MakePicture(64, 48);
  SaveThroughLibrary(*pic, P("in.png"));
  struct TCase {
    std::vector<std::string> Small, Large;
    const char* Ext;
  };
  // Each pair of settings must give a smaller and a larger file from the same picture, for example
  // JPEG quality 20 against 98. That shows the option has an effect without fixing any exact size.
  for (const TCase& c : {TCase{{"-q", "20"}, {"-q", "98"}, "jpg"},
                         TCase{{"--png-compression", "9"}, {"--png-compression", "0"}, "png"},
                         TCase{{"--j2k-rate", "0.05"}, {"--j2k-rate", "1"}, "jp2"}}) {
    SCOPED_TRACE(c.Ext);
    const TVXCodec* codec = FindCodec(FileTypeFromExtension(std::string(".") + c.Ext));
    if (!codec || !codec->Write) continue;  // that writer has not joined the build
    std::uintmax_t size[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      std::vector<std::string> args = k == 0 ? c.Small : c.Large;
      const fs::path out = P(std::string(k == 0 ? "small." : "large.") + c.Ext);
      args.insert(args.end(), {P("in.png").string(), out.string()});
      const TRun r = Run(args);
      ASSERT_EQ(r.Status, 0) << r.Err;
      size[k] = fs::file_size(out);
    }
    EXPECT_LT(size[0], size[1]);
  }
  // --progressive writes a progressive frame header (SOF2).
  const TRun r = Run({"--progressive", P("in.png").string(), P("p.jpg").string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // In coded JPEG data a byte FF is followed by 00 or a restart marker, so this pair points to a
  // frame header and not to pixel data.
  EXPECT_NE(ReadAll(P("p.jpg")).find("\xFF\xC2"), std::string::npos);
}

// Child setups for Spawn.
void LimitAddressSpace(void* bytes) {
  // Soft and hard limit get the same value, so the program started afterwards can't raise it again
  // without privileges. The pointer refers to the parent's variable, which the forked child sees
  // as its own copy.
  const rlimit l{*static_cast<rlim_t*>(bytes), *static_cast<rlim_t*>(bytes)};
  ::setrlimit(RLIMIT_AS, &l);
}
// Picks the core the child is running on at this moment, which is certain to be an allowed one.
// The restriction stays in force when the tool is started.
void OneCore(void*) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  ::sched_setaffinity(0, sizeof set, &set);
}
void BecomeNobody(void*) {
  // The group is changed first, because after giving up the user there is no right left to change
  // it. Outside root nothing needs changing, and a failure ends the child with 126.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
}

TEST_F(BatchTool, ThreadCountsFollowTheAllowedCores) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: nothing to narrow";
  const TRun r = Spawn(VX_BATCH_EXE, {"--help"}, {}, 0, OneCore);
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The help text states the number of usable cores. It has to follow the affinity set for the
  // process and not the size of the machine.
  EXPECT_NE(r.Out.find("(1 here)"), std::string::npos) << r.Out;
  // --threads caps the work inside a file; the pixels do not change.
  auto pic = MakePicture(300, 200);
  SaveThroughLibrary(*pic, P("in.png"));
  for (const char* threads : {"1", "3"}) {
    const TRun t = Run({"-j", "1", "--threads", threads, "-f", "autoenhance2", "-f", "resample=150,-1,lanczos3",
                        P("in.png").string(), P(std::string("t") + threads + ".png").string()});
    ASSERT_EQ(t.Status, 0) << t.Err;
  }
  // Whole files are compared: one thread and three must give the same pixels and the same
  // encoding.
  EXPECT_EQ(ReadAll(P("t1.png")), ReadAll(P("t3.png")));
}

TEST_F(BatchTool, AllFilesAreWrittenUnderAnAddressSpaceLimit) {
  // Eight files at once need far more than the limit allows; one at a time fits.
  std::vector<std::string> args = {"-j", "8", "-f", "autoenhance2", "-d", P("out").string()};
  auto pic = MakePicture(1200, 900);
  SaveThroughLibrary(*pic, P("in0.png"));
  for (int i = 0; i < 8; ++i) {
    const fs::path n = P("in" + std::to_string(i) + ".png");
    // The other seven inputs are copies, since only their number and size matter for the memory
    // needed.
    if (i > 0) fs::copy_file(P("in0.png"), n);
    args.push_back(n.string());
  }
  // 1 GiB of address space. The tool is asked for eight jobs and has to get by with less on its
  // own: status 0 and an empty error stream rule out a file given up for lack of memory.
  rlim_t limit = rlim_t(1) << 30;
  const TRun r = Spawn(VX_BATCH_EXE, args, {}, 0, LimitAddressSpace, &limit);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(fs::exists(P("out/in" + std::to_string(i) + ".png"))) << i;
}

TEST_F(BatchTool, AnOutputFolderThatCannotBeWrittenIsFoundFirst) {
  std::vector<std::string> inputs;
  for (const char* n : {"a.png", "b.png", "c.png"}) {
    auto pic = MakePicture(20, 12, unsigned(n[0]));
    SaveThroughLibrary(*pic, P(n));
    inputs.push_back(P(n).string());
  }
  fs::create_directories(P("locked"));
  // Read and search rights for everyone but no write right, so the folder can be looked into while
  // creating a file in it fails.
  fs::permissions(P("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // As root the folder's mode would not stop anyone: the tool runs as nobody then.
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  std::vector<std::string> args = {"-f", "autoenhance2", "-d", P("locked").string()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  TRun r = Spawn(VX_BATCH_EXE, args, {}, 0, BecomeNobody);
  EXPECT_EQ(r.Status, 1);
  // The folder is tried once before the work starts. Otherwise three inputs would be filtered for
  // nothing and give three messages.
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;  // one line, not one per file
  EXPECT_NE(r.Err.find(P("locked").string() + ": cannot write into the output folder"), std::string::npos) << r.Err;
  // With an explicit output the same check is made for the folder the file would go into, and the
  // message names the file instead.
  r = Spawn(VX_BATCH_EXE, {inputs[0], P("locked/x.png").string()}, {}, 0, BecomeNobody);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("x.png: cannot write into its folder"), std::string::npos) << r.Err;
  fs::permissions(P("locked"), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(P("locked")));
}

TEST_F(BatchTool, AnOutputThatIsAnotherNameForTheInputIsRefused) {
  auto pic = MakePicture(16, 16);
  SaveThroughLibrary(*pic, P("photo.png"));
  const std::string before = ReadAll(P("photo.png"));
  fs::create_symlink(P("photo.png"), P("link.png"));
  fs::create_directory_symlink(dir, P("same"));
  // One path is a link to the file itself, the other goes through a link to its folder. Both end
  // at the input under a different name, and the text compared afterwards shows that it was not
  // touched.
  for (const fs::path& out : {P("link.png"), P("same/photo.png")}) {
    const TRun r = Run({"-f", "brightness=50", P("photo.png").string(), out.string()});
    EXPECT_EQ(r.Status, 1) << out;
    EXPECT_NE(r.Err.find("another name for the input"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadAll(P("photo.png")), before) << out;
  }
  // Named as such (also as ./photo.png), the input is replaced.
  const TRun r = Run({"-f", "brightness=50", "photo.png", "./photo.png"}, dir);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(ReadAll(P("photo.png")), before);
}

TEST_F(BatchTool, VersionAndFormatsInTheHelp) {
  const TRun v = Run({"--version"});
  EXPECT_EQ(v.Status, 0);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(v.Out.rfind("vistrel-batch ", 0), 0u) << v.Out;
  const TRun h = Run({"--help"});
  ASSERT_EQ(h.Status, 0);
  const std::size_t read = h.Out.find("Formats read:"), written = h.Out.find("Formats written:");
  ASSERT_NE(read, std::string::npos);
  ASSERT_NE(written, std::string::npos);
  // PNG both ways; a read-only format (cursors) is not among the written ones.
  EXPECT_NE(h.Out.find("Portable Network Graphics (png)", written), std::string::npos);
  EXPECT_NE(h.Out.find("Portable Network Graphics (png)", read), std::string::npos);
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TVXFileFormatInfo* f = GetFileFormat(i);
    // A format without a writer must not be found after that heading. The opening bracket is part
    // of the search text, so a longer name that merely begins the same way doesn't match.
    if (!f->Writer()) {
      EXPECT_EQ(h.Out.find(f->FullName + " (", written), std::string::npos) << f->FullName;
    }
  }
}

// An EXIF block ("Exif\0\0", little-endian TIFF) whose first directory holds one orientation entry.
std::vector<std::uint8_t> ExifWithOrientation(int orientation) {
  // The numbers are little-endian: 0x12, 0x01 is tag 0x0112, type 3 is a 16-bit value and the
  // count is 1. The entry begins at byte 16 of the block and its value at byte 24.
  return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, directory at 8
          1, 0,                                                    // one entry
          0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0,
          0, 0, 0, 0};                                             // no next directory
}

TEST_F(BatchTool, AutoOrientTurnsThePixelsAndResetsTheTag) {
  auto pic = MakePicture(30, 20);
  {
    TVistrelIO io(pic.get());
    io.Params().EXIF_Data = ExifWithOrientation(6);
    io.SaveToFile(P("turned.jpg").string(), 0);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
  }
  ASSERT_EQ(Run({"--auto-orient", P("turned.jpg").string(), P("upright.jpg").string()}).Status, 0);
  ASSERT_EQ(Run({"--auto-orient", P("turned.jpg").string(), P("upright.png").string()}).Status, 0);
  ASSERT_EQ(Run({P("turned.jpg").string(), P("kept.jpg").string()}).Status, 0);  // off by default

  auto expected = LoadThroughLibrary(P("turned.jpg"));
  ASSERT_TRUE(expected);
  OrientBitmap(*expected, 6);
  auto got = LoadThroughLibrary(P("upright.png"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Width(), 20);
  EXPECT_EQ(got->Height(), 30);
  EXPECT_TRUE(SamePixels(*got, *expected));
  for (const auto& [name, orientation, w] : {std::tuple{"upright.jpg", 1, 20}, std::tuple{"kept.jpg", 6, 30}}) {
    TVXBitmap bmp;
    TVistrelIO io(&bmp);
    ASSERT_TRUE(io.LoadFromFile(P(name).string(), true));
    EXPECT_EQ(ExifOrientation(io.Params().EXIF_Data), orientation) << name;
    EXPECT_EQ(bmp.Width(), w) << name;
  }
}

// The work on one file, in process, with a stop requested at a chosen report of the save.
class StopDuringSave : public BatchTool {
protected:
  void TearDown() override {
    // The stop request outlives a single call, so it is withdrawn here to keep it from reaching a
    // later test in this process.
    vxbatch::ClearStopRequest();
    BatchTool::TearDown();
  }
  // Runs the file; stopAt >= 0 requests a stop at the save's report of that index. The save's
  // percentages are recorded in saveReports.
  vxbatch::TFileResult Process(int stopAt, std::string& error) {
    // Process is called several times in one test, and a request from the call before would stop
    // this one at once.
    vxbatch::ClearStopRequest();
    saveReports.clear();
    vxbatch::TOptions o;
    return vxbatch::ProcessFile(P("in.png").string(), P("out.png"), o,
                                [&](const std::string& step, int per) {
                                  if (step != "save") return;
                                  // Checked before the report is added, when the size equals the
                                  // index of the current report. With stopAt at -1 the comparison
                                  // is never true and the run is left alone.
                                  if (int(saveReports.size()) == stopAt) vxbatch::RequestStop();
                                  saveReports.push_back(per);
                                },
                                error);
  }
  std::vector<int> saveReports;
};

TEST_F(StopDuringSave, ASaveThatCompletedCountsAsWrittenAndAnAbortedOneKeepsTheOldFile) {
  auto pic = MakePicture(300, 200);
  SaveThroughLibrary(*pic, P("in.png"));
  vxbatch::InitSuite();
  std::string error;
  ASSERT_EQ(Process(-1, error), vxbatch::TFileResult::Done) << error;
  // Kept as a copy because the next call empties saveReports.
  const std::vector<int> reports = saveReports;
  // With at least three reports the first, the last but one and the final 100 are different
  // moments, which the two stops below depend on.
  ASSERT_GE(reports.size(), 3u);
  ASSERT_EQ(reports.back(), 100);  // the IO's own, once the file is in place

  // A stop while the encoder still has rows to do: nothing written, the old file kept.
  std::ofstream(P("out.png")) << "old contents";
  // Index 0 is the first report of the save, so the encoder is stopped at its beginning.
  EXPECT_EQ(Process(0, error), vxbatch::TFileResult::Interrupted);
  EXPECT_EQ(ReadAll(P("out.png")), "old contents");
  // A stop at the encoder's last report: the next one is the final 100, after the new file took
  // the old one's place, so the file was written and says so.
  EXPECT_EQ(Process(int(reports.size()) - 2, error), vxbatch::TFileResult::Done) << error;
  // Reading the file back shows that Done was true: the old text is gone and the picture is
  // complete.
  auto got = LoadThroughLibrary(P("out.png"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(SamePixels(*got, *pic));
}

}  // namespace
