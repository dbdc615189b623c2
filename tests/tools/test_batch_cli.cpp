// The command-line logic of vistrel-batch without images: option and filter parsing, output
// naming and its protection of the inputs, the job runner's limits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "suite/io/formats.h"
#include "tools/vistrel_batch/cli.h"
#include "tools/vistrel_batch/jobs.h"
#include "tools/vistrel_batch/naming.h"

namespace fs = std::filesystem;
using namespace vxbatch;

namespace {

// The tests call the parser, the output planner and the job runner directly and compare the
// returned values, or the text of the EUsage that is thrown. A filter spec is tried first by
// itself through ParseFilterSpec and later as one argument of a whole command line, where
// ParseCommandLine collects everything into TOptions. The naming tests fill TOptions by hand and
// need real files and links on disk, since a clash depends on which file a path reaches. The job
// tests pass lambdas that stand for the work and record each call under a mutex or in atomics,
// because RunJobs calls them from several threads.
struct TSpecCase {
  const char* Spec;
  const char* Name;
  std::vector<double> Args;
  // test names and failure messages show the filter text, not the record's bytes
  friend void PrintTo(const TSpecCase& c, std::ostream* os) { *os << c.Spec; }
};

class FilterSpecOk : public ::testing::TestWithParam<TSpecCase> {};

TEST_P(FilterSpecOk, FillsArgumentsAndDefaults) {
  const TSpecCase& c = GetParam();
  const TFilterSpec s = ParseFilterSpec(c.Spec);
  EXPECT_EQ(s.Name, c.Name);
  // Both sides are bools, so this fails in either direction: resample must come without a filter
  // record, and each other name must have one.
  EXPECT_EQ(s.Filter == nullptr, s.Name == "resample");
  // The whole vector is compared, so values left out must have been filled in: autoenhance1=30,10
  // has to come back as 30, 10, 25, 2. The doubles are compared exactly, which holds as long as
  // the parser rounds 0.35 as the compiler does.
  EXPECT_EQ(s.Args, c.Args);
}

// A mixed-case name comes back in lower case. The third resample argument is a name in the text
// but a number in Args: lanczos3 gives 5, linear gives 8, and leaving it out gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterSpecOk,
    ::testing::Values(
        TSpecCase{"autoenhance1", "autoenhance1", {60, 20, 25, 2}},
        TSpecCase{"autoenhance1=30,10", "autoenhance1", {30, 10, 25, 2}},
        TSpecCase{"autoenhance2", "autoenhance2", {3, 2, 1.8, 200, 1}},
        TSpecCase{"AutoEnhance2=4,1,2.5,100,0", "autoenhance2", {4, 1, 2.5, 100, 0}},
        TSpecCase{"autoenhance3", "autoenhance3", {0.35, 80}},
        TSpecCase{"autoenhance3=1.5", "autoenhance3", {1.5, 80}},
        TSpecCase{"tint=-400", "tint", {-400}},
        TSpecCase{"contrast=-12.5", "contrast", {-12.5}},
        TSpecCase{"brightness=+40", "brightness", {40}},
        TSpecCase{"intensity=1,-2,3", "intensity", {1, -2, 3}},
        TSpecCase{"softshadow=4,4", "softshadow", {4, 4}},
        TSpecCase{"resample=640,-1", "resample", {640, -1, 0}},
        TSpecCase{"resample=0,100,lanczos3", "resample", {0, 100, 5}},
        TSpecCase{"resample=10,10,linear", "resample", {10, 10, 8}}));

TEST(FilterSpec, RejectsMalformedSpecs) {
  // The less obvious rows: 1e400 overflows a double, nan slips through a range check written as
  // "below or above", and the space in "brightness= 4" is one that strtod would skip. One side of
  // resample may be -1, as in 640,-1 above, but not both. autoenhance2=3,3 fails on its second
  // value, since 3,2 are the defaults.
  for (const char* bad : {"", "sharpen", "tint", "tint=", "tint=1,2", "tint=1.5", "tint=x", "contrast=101",
                          "contrast=nan", "contrast=1e400", "brightness=256", "intensity=1,2",
                          "autoenhance1=0", "autoenhance1=60,20,25,2,9", "autoenhance2=0",
                          "autoenhance2=3,3", "autoenhance2=3,2,0", "autoenhance3=0", "autoenhance3=-1",
                          "softshadow=4", "softshadow=-1,4", "resample=-1,-1", "resample=-2,10",
                          "resample=10,10,cubic", "resample=10", "brightness= 4"}) {
    EXPECT_THROW(ParseFilterSpec(bad), EUsage) << bad;
  }
}

TEST(FilterSpec, MessagesSayWhatToWrite) {
  // The hint joins the parts around the comma again: contrast=2,5 arrives as two values and is
  // offered as 2.5, and softshadow=2,5,4 arrives as three and is offered as 2.5,4. contrast=10,-20
  // gets no hint although contrast takes decimals, as -20 cannot be the digits after a decimal
  // comma.
  const std::pair<const char*, const char*> cases[] = {
      {"contrast", "contrast needs a value, e.g. contrast=4"},
      {"contrast=", "vv must be a number from -100 to 100, not ''"},
      {"contrast=10,-20", "contrast takes one value, e.g. contrast=4"},
      {"intensity=3", "intensity needs three values, e.g. intensity=4,4,4"},
      {"autoenhance3=1,80,-3", "autoenhance3 takes at most two values, e.g. autoenhance3=0.35,80"},
      {"resample=1,2,3,4", "resample takes two values and a filter name, e.g. resample=1600,-1,lanczos3"},
      // A decimal comma gets a hint where the filter takes decimals, and only there.
      {"contrast=2,5", "contrast takes one value, e.g. contrast=4 (decimals are written with a dot: contrast=2.5)"},
      {"autoenhance3=0,35", "Gamma must be a number above 0 up to 100, not '0' (decimals are written with a dot: "
                            "autoenhance3=0.35)"},
      {"softshadow=2,5,4", "softshadow takes two values, e.g. softshadow=4,4 (decimals are written with a dot: "
                           "softshadow=2.5,4)"},
      {"brightness=1,5", "brightness takes one value, e.g. brightness=4"},  // integers only
  };
  for (const auto& [spec, message] : cases) {
    try {
      ParseFilterSpec(spec);
      // Without this line a spec that is wrongly accepted would leave the try block quietly and
      // the test would pass.
      ADD_FAILURE() << spec << " accepted";
    } catch (const EUsage& e) {
      EXPECT_EQ(std::string(e.what()), std::string("bad filter '") + spec + "': " + message);
    }
  }
}

TEST(CommandLine, Modes) {
  // Covers three ways to attach a value: as the next argument, after an equals sign, and directly
  // behind the short option as in -q90. Without -d the last plain name is the output.
  TOptions o = ParseCommandLine({"-f", "tint=10", "--filter=contrast=5", "-q90", "in.jpg", "out.png"});
  EXPECT_EQ(o.Mode, TMode::Single);
  ASSERT_EQ(o.Filters.size(), 2u);
  EXPECT_EQ(o.Filters[1].Name, "contrast");
  ASSERT_EQ(o.SaveOptions.size(), 2u);  // one quality for JPEG, HEIC and AVIF
  EXPECT_EQ(o.SaveOptions[0].Option->Param.Name, "jpeg-quality");
  EXPECT_EQ(o.SaveOptions[1].Option->Param.Name, "heif-quality");
  EXPECT_EQ(o.SaveOptions[1].Value, 90);
  EXPECT_EQ(o.Inputs, std::vector<std::string>{"in.jpg"});
  EXPECT_EQ(o.Output, "out.png");

  // With -d all plain names are inputs. The leading dot of the format is dropped but its case is
  // kept, and after "--" a name such as -c.jpg is no longer read as an option.
  o = ParseCommandLine({"-d", "out", "--format", ".PNG", "-j", "3", "--quiet", "a.jpg", "b.jpg", "--", "-c.jpg"});
  EXPECT_EQ(o.Mode, TMode::OutDir);
  EXPECT_EQ(o.OutDir, "out");
  EXPECT_EQ(o.Format, "PNG");
  EXPECT_EQ(o.Jobs, 3);
  EXPECT_TRUE(o.Quiet);
  EXPECT_EQ(o.Inputs, (std::vector<std::string>{"a.jpg", "b.jpg", "-c.jpg"}));

  o = ParseCommandLine({"--info", "a.png", "b.tif"});
  EXPECT_EQ(o.Mode, TMode::Info);
  EXPECT_EQ(o.Inputs.size(), 2u);

  // These two modes need no file names, while an empty command line is a usage error.
  EXPECT_EQ(ParseCommandLine({"--help"}).Mode, TMode::Help);
  EXPECT_EQ(ParseCommandLine({"--version"}).Mode, TMode::Version);
  o = ParseCommandLine({"--threads", "2", "--auto-orient", "a", "b"});
  EXPECT_EQ(o.Threads, 2);
  EXPECT_TRUE(o.AutoOrient);
}

// The save options: each alias is its declared option, --option takes any declared one by name,
// and the values land in their fields of the parameters in the order given.
TEST(CommandLine, SaveOptionsAndTheirAliases) {
  // Replays the parsed options on default parameters in list order, so a later option overwrites
  // an earlier one. The loop binds to a data member of the temporary TOptions, which keeps the
  // whole temporary alive until the loop ends; a getter returning a reference would not do that
  // before C++23.
  auto applied = [](const std::vector<std::string>& args) {
    TIOParams p;
    for (const TSaveOptionValue& v : ParseCommandLine(args).SaveOptions) v.Option->Set(p, v.Value);
    return p;
  };
  const TIOParams byAlias =
      applied({"-q", "70", "--png-compression", "9", "--progressive", "--j2k-rate", "0.5", "a", "b"});
  const TIOParams byName = applied({"--option", "jpeg-quality=70", "--option=png-compression=9", "--option",
                                    "jpeg-progressive=yes", "--option", "j2k-rate=0.5", "a", "b"});
  // Checked for the alias form alone: -q sets the JPEG and the HEIF quality, whereas
  // jpeg-quality=70 by name sets just the JPEG one.
  EXPECT_EQ(byAlias.HEIF_Quality, 70);
  for (const TIOParams& p : {byAlias, byName}) {
    EXPECT_EQ(p.JPEG_Quality, 70);
    EXPECT_EQ(p.PNG_Compression, 9);
    EXPECT_TRUE(p.JPEG_Progressive);
    EXPECT_EQ(p.J2000_Rate, 0.5);
  }
  // LZW in capitals shows that value names are matched without regard to case. For the JPEG
  // quality, -q first stores 10 and the named option then replaces it with 20.
  const TIOParams more = applied({"--option", "tiff-compression=LZW", "--option", "bmp-compression=rle", "-q", "10",
                                  "--option", "jpeg-quality=20", "--option", "jpeg-subsampling=444", "a", "b"});
  EXPECT_EQ(more.TIFF_Compression, ioTIFF_LZW);
  EXPECT_EQ(more.BMP_Compression, ioBMP_RLE);
  EXPECT_EQ(more.JPEG_Quality, 20);  // the later one wins
  EXPECT_EQ(more.JPEG_CromaSubsampling, ioJPEG_444);

  // A message names the option as it was typed, so the same quality range is reported for "-q" in
  // one row and for "--option jpeg-quality" in another. The refused value is quoted in its own
  // case, as with 'MASK'.
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } bad[] = {
      {{"-q", "0", "a", "b"}, "-q needs an integer from 1 to 100, not '0'"},
      {{"--j2k-rate", "0", "a", "b"}, "--j2k-rate needs a number above 0 up to 1, not '0'"},
      {{"--option", "jpeg-quality=high", "a", "b"}, "--option jpeg-quality needs an integer from 1 to 100, not 'high'"},
      {{"--option", "png-filter=up", "a", "b"}, "--option png-filter needs one of none, sub, paeth, not 'up'"},
      {{"--option", "png-compression", "a", "b"}, "--option png-compression needs a value, e.g. png-compression=5"},
      // Values that name what a read found but that the writer does not produce.
      {{"--option", "tiff-compression=oldjpeg", "a", "b"},
       "--option tiff-compression needs one of none, ccitt1d, g3fax1d, g3fax2d, g4fax, lzw, jpeg, packbits, zip, "
       "deflate, not 'oldjpeg'"},
      {{"--option", "tiff-compression=unknown", "a", "b"},
       "--option tiff-compression needs one of none, ccitt1d, g3fax1d, g3fax2d, g4fax, lzw, jpeg, packbits, zip, "
       "deflate, not 'unknown'"},
      {{"--option", "tiff-photometric=ycbcr", "a", "b"},
       "--option tiff-photometric needs one of whiteiszero, blackiszero, rgb, palette, cmyk, cielab, not 'ycbcr'"},
      {{"--option", "tiff-photometric=MASK", "a", "b"},
       "--option tiff-photometric needs one of whiteiszero, blackiszero, rgb, palette, cmyk, cielab, not 'MASK'"},
      {{"--info", "--option", "jpeg-quality=5", "a"}, "--info takes only input files (and --files-from, --shard, -j, --threads, --quiet)"},
  };
  for (const auto& c : bad) {
    try {
      ParseCommandLine(c.Args);
      ADD_FAILURE() << c.Message;
    } catch (const EUsage& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  // The help offers only the values the writer produces.
  const std::string help = HelpText();
  // The newline at the end of the searched text pins the end of the list: one more value offered
  // after deflate would make the search fail.
  EXPECT_NE(help.find("tiff-compression=none|ccitt1d|g3fax1d|g3fax2d|g4fax|lzw|jpeg|packbits|zip|deflate\n"),
            std::string::npos) << help;
  EXPECT_NE(help.find("tiff-photometric=whiteiszero|blackiszero|rgb|palette|cmyk|cielab\n"), std::string::npos) << help;
  try {
    ParseCommandLine({"--option", "quality=5", "a", "b"});
    ADD_FAILURE();
  } catch (const EUsage& e) {
    const std::string m = e.what();
    // rfind with position 0 tests for a prefix. The rest of the list is left open, apart from one
    // known name, so that a new save option does not break the test; the comma means jpeg-quality
    // may not become the last name listed.
    EXPECT_EQ(m.rfind("unknown save option 'quality' (known: ", 0), 0u) << m;
    EXPECT_NE(m.find(" jpeg-quality,"), std::string::npos) << m;
  }
}

TEST(CommandLine, UsageErrors) {
  // The numeric rows sit just outside a range: 0 and 101 for -q, 10 for the PNG compression.
  // --format is refused without -d, and the format ../x would lead the output name out of the
  // folder. --quiet=yes fails because a switch takes no value.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"in.jpg"},
      {"a", "b", "c"},
      {"--bogus", "a", "b"},
      {"-f"},
      {"-f", "blur=3", "a", "b"},
      {"-q", "0", "a", "b"},
      {"-q", "101", "a", "b"},
      {"--png-compression", "10", "a", "b"},
      {"--j2k-rate", "0", "a", "b"},
      {"-j", "0", "a", "b"},
      {"-j", "two", "a", "b"},
      {"--format", "png", "a", "b"},
      {"-d", "out"},
      {"-d", "out", "-d", "other", "a"},
      {"-d", "out", "--format", "../x", "a"},
      {"--info"},
      {"--info", "-f", "tint=1", "a"},
      {"--info", "-d", "out", "a"},
      {"--quiet=yes", "a", "b"},
      {"--threads", "0", "a", "b"},
      {"--info", "--auto-orient", "a"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_THROW(ParseCommandLine(args), EUsage) << joined;
  }
}

TEST(Naming, OutputInDirTakesTheFileNameAndTheFormat) {
  // The folder part of the input is dropped, so inputs from different folders can get the same
  // output name; PlanOutputs has to catch that. A path ending in a slash has no file name and
  // gives an empty path.
  EXPECT_EQ(OutputNameInDir("out", "some/dir/photo.jpg", ""), fs::path("out/photo.jpg"));
  EXPECT_EQ(OutputNameInDir("out", "some/dir/photo.jpg", "png"), fs::path("out/photo.png"));
  EXPECT_EQ(OutputNameInDir("out", "noext", "tif"), fs::path("out/noext.tif"));
  EXPECT_EQ(OutputNameInDir("out", "dir/", ""), fs::path());
}

class NamingFiles : public ::testing::Test {
protected:
  // The test's name keeps the folders of the fixture's tests apart. The folder is removed first
  // because a run that was killed never reached TearDown, and its leftovers would change which
  // paths clash.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp ? tmp : "/tmp") / ("batch_cli_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                          "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (const char* f : {"a/x.png", "b/x.png", "a/y.png"}) std::ofstream(dir / f) << "x";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const char* rel) const { return (dir / rel).string(); }
  fs::path dir;
};

TEST_F(NamingFiles, OutDirNeverWritesOverAnInputOrAnEarlierOutput) {
  TOptions o;
  o.Mode = TMode::OutDir;
  o.OutDir = P("a");
  // b/x.png would land on a/x.png, which is an input; a/x.png lands on itself.
  o.Inputs = {P("a/x.png"), P("b/x.png"), P("a/y.png")};
  // The plan has one entry per input in input order, refused ones included, and an empty Refusal
  // means the output may be written. The size is asserted because the lines below index into the
  // plan.
  auto plan = PlanOutputs(o);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_NE(plan[0].Refusal, "");
  EXPECT_NE(plan[1].Refusal, "");
  EXPECT_NE(plan[2].Refusal, "");

  // Into a fresh folder the two x.png clash: the first wins, the second is refused.
  o.OutDir = P("out");
  // SetUp does not create this folder, so planning must also work for an output folder that does
  // not exist yet.
  plan = PlanOutputs(o);
  EXPECT_EQ(plan[0].Refusal, "");
  EXPECT_NE(plan[1].Refusal.find("also the output of"), std::string::npos) << plan[1].Refusal;
  EXPECT_EQ(plan[2].Refusal, "");

  // A symbolic link in OUTDIR pointing at an input counts as that input.
  fs::create_directories(dir / "links");
  // The link's path differs from the input's path as text, so the check has to follow the link;
  // writing through it would replace a/y.png.
  fs::create_symlink(dir / "a/y.png", dir / "links/y.png");
  o.OutDir = P("links");
  o.Inputs = {P("a/y.png")};
  EXPECT_NE(PlanOutputs(o)[0].Refusal, "");

  // An explicit OUTPUT may name its input.
  TOptions single;
  single.Mode = TMode::Single;
  single.Inputs = {P("a/x.png")};
  single.Output = P("a/x.png");
  plan = PlanOutputs(single);
  EXPECT_EQ(plan[0].Refusal, "");
  EXPECT_EQ(plan[0].Output, fs::path(P("a/x.png")));
}

TEST(Jobs, RunsEveryIndexOnceWithinTheLimits) {
  // A Budget of 0 sets no memory limit, so MaxJobs alone counts. With a budget of 25 and a need of
  // 10, two jobs take 20 and a third would make 30, hence a peak of 2; with 15 a second job would
  // already make 20, hence 1.
  struct TCase {
    int MaxJobs;
    std::uint64_t Budget, Need;
    int ExpectedPeakAtMost;
  };
  // The budget fits one job (or none: a job larger than the budget still runs, alone).
  for (const TCase& c : {TCase{4, 0, 10, 4}, TCase{4, 25, 10, 2}, TCase{8, 15, 10, 1}, TCase{3, 5, 10, 1},
                         TCase{1, 0, 1, 1}}) {
    std::mutex m;
    std::multiset<std::size_t> seen;
    std::atomic<int> running{0}, peak{0};
    std::set<int> slots;
    RunJobs(40, {c.MaxJobs, c.Budget}, [&](std::size_t) { return c.Need; },
            [&](std::size_t i, int slot, bool) {
              const int now = ++running;
              int p = peak.load();
              // Raises peak to now unless it is already as high. A failed exchange reloads p: with
              // now 2 and p 1, if another thread has stored 3 meanwhile, p becomes 3 and the loop
              // stops. A plain store could put 2 over that 3.
              while (now > p && !peak.compare_exchange_weak(p, now)) {}
              {
                std::lock_guard lock(m);
                // A multiset keeps duplicates, so an index that ran twice shows as a count of 2
                // where a set would hide it.
                seen.insert(i);
                slots.insert(slot);
              }
              // Keeps each job running long enough to overlap with others, so that a broken limit
              // has a chance to show in peak.
              std::this_thread::sleep_for(std::chrono::microseconds(300));
              // Lowered before returning, since the runner may start the next job as soon as this
              // one returns and the two would be counted together.
              --running;
              return TJobResult::Done;
            });
    EXPECT_EQ(seen.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(seen.count(i), 1u);
    // An upper bound, not an equality: the scheduler need not ever run as many jobs together as
    // the limits allow.
    EXPECT_LE(peak.load(), c.ExpectedPeakAtMost) << c.MaxJobs << " " << c.Budget;
    for (int s : slots) EXPECT_TRUE(s >= 0 && s < c.MaxJobs);
  }
}

TEST(Jobs, AJobOutOfMemoryIsTriedOnceMoreAloneAfterTheOthers) {
  // Jobs 3 and 7 run out of memory whenever another job runs beside them.
  std::mutex m;
  std::vector<std::pair<std::size_t, bool>> calls;  // index, lastTry
  std::atomic<int> running{0};
  std::atomic<int> retriesBesideOthers{0};
  RunJobs(12, {4, 0}, [](std::size_t) { return std::uint64_t(1); }, [&](std::size_t i, int slot, bool lastTry) {
    const int now = ++running;
    // A last try has to find itself the sole running job and use slot 0. Violations are counted
    // here and checked after RunJobs returns.
    if (lastTry && (now != 1 || slot != 0)) ++retriesBesideOthers;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard lock(m);
      calls.emplace_back(i, lastTry);
    }
    --running;
    // Jobs 3 and 7 report OutOfMemory on their first try and Done on the last one, which makes 12
    // first calls and 2 retries, 14 in all.
    return (i == 3 || i == 7) && !lastTry ? TJobResult::OutOfMemory : TJobResult::Done;
  });
  ASSERT_EQ(calls.size(), 14u);
  EXPECT_EQ(retriesBesideOthers.load(), 0);
  // The two retries come last, in index order, and only they are last tries.
  EXPECT_EQ(calls[12], std::make_pair(std::size_t(3), true));
  EXPECT_EQ(calls[13], std::make_pair(std::size_t(7), true));
  // The first twelve calls arrive in whatever order the threads reach the lock, so just their flag
  // is checked, not their index.
  for (std::size_t k = 0; k < 12; ++k) EXPECT_FALSE(calls[k].second);
}

TEST(Jobs, DefaultCountFollowsTheAllowedCores) {
  // A request of 0 derives the job count from the cores, and the second argument divides it: cores
  // by cores gives 1, and cores by twice as many would give 0 but is raised to 1. An explicit 3
  // stays 3 whatever the second argument is.
  const int cores = AllowedCores();
  ASSERT_GE(cores, 1);
  EXPECT_EQ(DefaultJobLimits(0).MaxJobs, cores);
  EXPECT_EQ(DefaultJobLimits(0, cores).MaxJobs, 1);
  EXPECT_EQ(DefaultJobLimits(0, 2 * cores).MaxJobs, 1);
  EXPECT_EQ(DefaultJobLimits(3, 8).MaxJobs, 3);
  // The default must not be 0, because RunJobs takes a budget of 0 as no limit.
  EXPECT_GT(DefaultJobLimits(0).MemoryBudget, 0u);
}

TEST(Names, ControlCharactersAndBytesThatAreNotUtf8ArePrintedEscaped) {
  // Each refused byte is escaped separately as two capital hex digits. The C1 row is valid UTF-8
  // but is escaped all the same, since a terminal may act on it as on ESC [. Its literal is split
  // in two because a hex escape takes all the hex digits that follow, and \x9b would swallow the
  // 2.
  const struct { const char* name; const char* printed; } cases[] = {
      {"a\tb\nc\x1b[2Jd.png", "a\\x09b\\x0Ac\\x1B[2Jd.png"},
      {"plain name é.jpg", "plain name é.jpg"},
      {"\xe4\xb8\xad \xf0\x9f\x93\xb7.png", "\xe4\xb8\xad \xf0\x9f\x93\xb7.png"},  // CJK, an emoji: as they are
      {"bad\xff\xfe.png", "bad\\xFF\\xFE.png"},                   // bytes that are never UTF-8
      {"lat1\xe9t\xe9.jpg", "lat1\\xE9t\\xE9.jpg"},               // Latin-1 letters
      {"cut\xe4\xb8", "cut\\xE4\\xB8"},                           // a character cut off at the end
      {"over\xc0\xaf.png", "over\\xC0\\xAF.png"},                 // an overlong '/'
      {"sur\xed\xa0\x80.png", "sur\\xED\\xA0\\x80.png"},         // a surrogate
      {"csi\xc2\x9b" "2J.png", "csi\\xC2\\x9B2J.png"},               // a C1 control character
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableName(c.name), c.printed) << c.printed;
}

}  // namespace
