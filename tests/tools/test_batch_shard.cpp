// vistrel-batch as one task of a job array, without images: the lists of inputs, the partition
// of a set into shards, the shard taken from a scheduler's variables, the up-to-date test of
// --skip-existing and the lines of --report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "tools/vistrel_batch/cli.h"
#include "tools/vistrel_batch/filelist.h"
#include "tools/vistrel_batch/naming.h"
#include "tools/vistrel_batch/report.h"
#include "tools/vistrel_batch/shard.h"

namespace fs = std::filesystem;
using namespace vxbatch;

namespace {

// The tests call the functions behind the command line directly, and most input names stand for no
// file at all. Awkward names are generated, joined into a list file and handed to GatherTaskInputs
// once per shard, so that the shares can be compared with the whole set. Scheduler variables
// arrive through a lookup function, which lets a test supply them without changing its own
// process. Tests on this fixture get a fresh folder each, removed afterwards; the others need no
// files.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = (fs::path(tmp ? tmp : "/tmp") / "batch_shard_XXXXXX").string();
    // mkdtemp writes the unique ending over the X characters in place, so it needs a writable
    // buffer, and the folder's real name is in templ only after the call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Binary mode and an explicit length keep NUL bytes and line ends as given. A plain literal
  // passed here still ends at its first NUL.
  void Write(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }

  fs::path dir;
};

// Names as an archive holds them: plain ones, and ones with spaces, newlines, tabs, quotes,
// backslashes, leading dashes and bytes that are not UTF-8, in folders.
std::vector<std::string> ArchiveNames(std::size_t count, unsigned seed) {
  static const char* kOdd[] = {" ", "\n", "\t", "\"", "\\", "\xff", "\xc3\x28", "\xe2\x82", "*", "'", "\r", "é"};
  // A fixed seed repeats the same names on each run of a build, so a failure can be reproduced.
  std::mt19937 rng(seed);
  std::set<std::string> seen;
  std::vector<std::string> names;
  while (names.size() < count) {
    std::string n = (rng() % 4 == 0 ? "-" : "") + std::string("dir") + std::to_string(rng() % 50) + "/IMG_" +
                    std::to_string(rng() % 100000);
    if (rng() % 3 == 0) n += kOdd[rng() % std::size(kOdd)];
    if (rng() % 5 == 0) n += kOdd[rng() % std::size(kOdd)] + std::string("x");
    n += rng() % 2 ? ".jpg" : ".png";
    // A name drawn twice is dropped and another is drawn, so the result holds exactly count
    // distinct names. The vector keeps the order of drawing, where the set alone would sort them.
    if (seen.insert(n).second) names.push_back(n);
  }
  return names;
}

std::string NulJoined(const std::vector<std::string>& names) {
  std::string r;
  // The NUL follows each name, the last one included. It is added as a char, because as a string
  // literal it would count as empty and add nothing.
  for (const std::string& n : names) r += n + '\0';
  return r;
}

// Each shard of the list read with -0, as the tool computes it (--info keys on the name itself).
std::vector<std::vector<std::string>> Shards(const fs::path& list, std::uint32_t count) {
  std::vector<std::vector<std::string>> shards;
  for (std::uint32_t k = 0; k < count; ++k) {
    TOptions o;
    o.Mode = TMode::Info;
    o.FilesFrom = list.string();
    o.NulSeparated = true;
    o.Shard = std::to_string(k) + "/" + std::to_string(count);
    // The lookup finds no variable, so the shares depend only on the list and on o.Shard. Position
    // k of the result is the share of shard k/count.
    shards.push_back(GatherTaskInputs(o, [](const char*) -> const char* { return nullptr; }).Inputs);
  }
  return shards;
}

TEST_F(TempDir, ShardsOfEverySizeCoverTheSetOnceEach) {
  for (std::size_t size : {1u, 10u, 257u, 3000u}) {
    const std::vector<std::string> names = ArchiveNames(size, unsigned(size));
    const fs::path list = dir / "list";
    Write(list, NulJoined(names));
    for (std::uint32_t count = 1; count <= 64; ++count) {
      // A multiset counts repeats, so a name given to two shards fails the comparison just as a
      // lost one does.
      std::multiset<std::string> all;
      std::size_t largest = 0;
      for (const auto& shard : Shards(list, count)) {
        all.insert(shard.begin(), shard.end());
        largest = std::max(largest, shard.size());
      }
      ASSERT_EQ(all, std::multiset<std::string>(names.begin(), names.end())) << size << " names, " << count << " shards";
      // A fair split: no shard of a large set holds much more than its share.
      if (size >= 3000) {
        // With 3000 names in 64 shards the fair share is about 46.9, and the limit 1.35 * 46.9 +
        // 10 allows up to 73. The added 10 leaves room for chance when shares are small.
        EXPECT_LT(double(largest), 1.35 * double(size) / count + 10) << count << " shards";
      }
    }
  }
}

TEST_F(TempDir, AddingOrRemovingNamesMovesNoOtherName) {
  const std::vector<std::string> before = ArchiveNames(2000, 7);
  std::vector<std::string> after(before.begin() + 300, before.end());  // 300 removed ...
  // Generated names begin with dir or -dir, so the new/ prefix keeps an added name from matching
  // an old one. The list goes from 2000 names to 1700 + 700 = 2400.
  for (const std::string& n : ArchiveNames(700, 8)) after.push_back("new/" + n);  // ... 700 added
  // The new order would expose a split that used a name's position or the length of the list
  // instead of the name itself.
  std::shuffle(after.begin(), after.end(), std::mt19937(3));
  for (std::uint32_t count : {2u, 7u, 64u}) {
    Write(dir / "before", NulJoined(before));
    Write(dir / "after", NulJoined(after));
    std::map<std::string, std::uint32_t> was;
    const auto b = Shards(dir / "before", count), a = Shards(dir / "after", count);
    // Records each name's shard before the change. The second pass compares only names found here,
    // so added ones are passed over and removed ones are never looked up.
    for (std::uint32_t k = 0; k < count; ++k)
      for (const std::string& n : b[k]) was[n] = k;
    for (std::uint32_t k = 0; k < count; ++k)
      for (const std::string& n : a[k])
        if (was.count(n)) {
          EXPECT_EQ(was[n], k) << n;
        }
  }
}

TEST(Shard, ThePartitionOfANameNeverChanges) {
  // Fixed values: a task of a newer version must split a set as the older tasks of its array
  // did. Computed by a separate implementation of the documented function (in Python).
  EXPECT_EQ(ShardOfName("IMG_0001.jpg", 4), 2u);
  EXPECT_EQ(ShardOfName("IMG_0002.jpg", 4), 2u);
  EXPECT_EQ(ShardOfName("IMG_0003.jpg", 4), 1u);
  EXPECT_EQ(ShardOfName("holiday photo\n.png", 1000), 115u);
  EXPECT_EQ(ShardOfName("", 7), 6u);
  // With a single shard, index 0 is the only valid answer, whatever bytes the name holds.
  for (const std::string& n : ArchiveNames(200, 1)) EXPECT_EQ(ShardOfName(n, 1), 0u);
}

TEST(Shard, InAnOutputFolderTheOutputsNameDecides) {
  // Two inputs that would write the same output fall in one task, which refuses the second.
  TOptions o;
  o.Mode = TMode::OutDir;
  o.OutDir = "out";
  o.Format = "png";
  // The key is the output's file name: the input's folder is dropped and its extension replaced,
  // so this input and the next share a key although both parts differ.
  EXPECT_EQ(ShardKey(o, "a/IMG_1.jpg"), "IMG_1.png");
  EXPECT_EQ(ShardKey(o, "b/c/IMG_1.tif"), "IMG_1.png");
  EXPECT_EQ(ShardKey(o, "a/"), "a/");  // no file name: refused later, keyed on itself
  // With --info there is no output to collide on, so files of the same name in different folders
  // keep separate keys.
  o.Mode = TMode::Info;
  EXPECT_EQ(ShardKey(o, "a/IMG_1.jpg"), "a/IMG_1.jpg");
}

TEST(Shard, ParsesKOfN) {
  EXPECT_EQ(ParseShard("0/1").Count, 1u);
  EXPECT_EQ(ParseShard("3/4").Index, 3u);
  // The largest count that fits 32 bits, with its last index. One more, 4294967296, is among the
  // refused values below and must not wrap to 0.
  EXPECT_EQ(ParseShard("4294967294/4294967295").Index, 4294967294u);
  // Indices run from 0 to count - 1, so 4/4 is out of range. Signs, spaces, fractions and trailing
  // text are refused rather than skipped.
  for (const char* bad : {"", "1", "4/4", "-1/4", "1/0", "1/-4", " 1/4", "1/4 ", "1/4/5", "a/4", "1.0/4", "0/4294967296"})
    EXPECT_THROW(ParseShard(bad), EUsage) << bad;
}

// One environment and what must come of it. No Shard with Error false means that the variables
// describe no array task, which is different from a task whose share cannot be worked out.
struct TEnvCase {
  const char* Name;
  std::map<std::string, std::string> Env;
  // The count given beside the environment, empty when there is none. JOB_COMPLETION_INDEX brings
  // no total of its own, so those cases need it.
  std::optional<std::uint32_t> ShardCount;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> Shard;  // none: no shard, or an error
  bool Error;
};

TEST(Shard, FromTheSchedulersVariables) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  // The index is (id - min) / step: id 8 with min 0 and step 4 is shard 2 of 4. Without a count,
  // min 10 and max 19 give 10 tasks, and id 12 is shard 2. The list 1,5,9 is an error because 1 to
  // 9 in steps of 1 would be 9 tasks while the count says 3, so the place of id 5 is unknown.
  const std::vector<TEnvCase> cases = {
      {"nothing", {}, {}, {}, false},
      {"slurm 0-3", {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"}}, {}, P{2, 4}, false},
      {"slurm 1-4", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "4"}}, {}, P{0, 4}, false},
      {"slurm count only", {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "8"}}, {}, P{5, 8}, false},
      {"slurm min max only", {{"SLURM_ARRAY_TASK_ID", "12"}, {"SLURM_ARRAY_TASK_MIN", "10"}, {"SLURM_ARRAY_TASK_MAX", "19"}}, {}, P{2, 10}, false},
      {"slurm step", {{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "12"}, {"SLURM_ARRAY_TASK_STEP", "4"}}, {}, P{2, 4}, false},
      {"slurm list 1,5,9", {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "9"}, {"SLURM_ARRAY_TASK_STEP", "1"}}, {}, {}, true},
      {"slurm id beyond", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, {}, true},
      {"slurm id below min", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "4"}}, {}, {}, true},
      {"slurm no count", {{"SLURM_ARRAY_TASK_ID", "1"}}, {}, {}, true},
      {"slurm garbage", {{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, {}, true},
      {"kubernetes", {{"JOB_COMPLETION_INDEX", "6"}}, 10, P{6, 10}, false},
      {"kubernetes without count", {{"JOB_COMPLETION_INDEX", "6"}}, {}, {}, true},
      {"kubernetes beyond", {{"JOB_COMPLETION_INDEX", "10"}}, 10, {}, true},
      {"count without index", {}, 10, {}, true},
      {"kubernetes before slurm", {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}, 3, P{1, 3}, false},
  };
  for (const TEnvCase& c : cases) {
    const TShardFromEnvironment r = ShardFromEnvironment(
        [&](const char* name) -> const char* {
          auto it = c.Env.find(name);
          return it == c.Env.end() ? nullptr : it->second.c_str();
        },
        c.ShardCount);
    EXPECT_EQ(!r.Error.empty(), c.Error) << c.Name << ": " << r.Error;
    // Stops the test on a mismatch, so that c.Shard is known to hold a value when it is read
    // below.
    ASSERT_EQ(r.Shard.has_value(), c.Shard.has_value()) << c.Name;
    if (r.Shard) {
      EXPECT_EQ(P(r.Shard->Index, r.Shard->Count), *c.Shard) << c.Name;
      // The map is sorted, so its first key is JOB_COMPLETION_INDEX where present, else the Slurm
      // count, else the Slurm id. In the last case this shows which scheduler was followed.
      EXPECT_NE(r.Source.find(c.Env.begin()->first), std::string::npos) << c.Name << ": " << r.Source;
    }
  }
}

TEST_F(TempDir, TheToolSaysWhichShardTheEnvironmentGave) {
  Write(dir / "list", "a.jpg\nb.jpg\nc.jpg\n");
  TOptions o;
  o.Mode = TMode::OutDir;
  o.FilesFrom = (dir / "list").string();
  o.Inputs = {"first.jpg"};
  const std::map<std::string, std::string> env = {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "1"}};
  auto getenv = [&](const char* n) -> const char* { return env.count(n) ? env.at(n).c_str() : nullptr; };
  const TTaskInputs t = GatherTaskInputs(o, getenv);
  // Inputs from the command line come first, then those of the list in its order.
  EXPECT_EQ(t.Inputs, (std::vector<std::string>{"first.jpg", "a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_NE(t.Notice.find("SLURM_ARRAY_TASK_ID=0"), std::string::npos) << t.Notice;
  // One input given directly and three from the list make 4, and shard 0 of 1 keeps them all.
  EXPECT_NE(t.Notice.find("4 of 4"), std::string::npos) << t.Notice;
  o.Shard = "0/1";  // given: the environment is not read
  // An explicit shard already contains its count, so a second count beside it is a usage error
  // even though the environment is ignored.
  o.ShardCount = 3;
  EXPECT_THROW(GatherTaskInputs(o, getenv), EUsage);
  o.ShardCount.reset();
  EXPECT_NE(GatherTaskInputs(o, getenv).Notice.find("--shard"), std::string::npos);
}

TEST_F(TempDir, ListsKeepNamesExactly) {
  // Only the newline separates names. Spaces, quotes, backslashes, a carriage return and a star
  // stay in the name, empty lines vanish, and the last name counts without a line end.
  EXPECT_EQ(SplitFileList(" lead.jpg\ntrail.jpg \n\n\\t.jpg\n\"q\".jpg\nwin.jpg\r\n*.jpg\nlast", false),
            (std::vector<std::string>{" lead.jpg", "trail.jpg ", "\\t.jpg", "\"q\".jpg", "win.jpg\r", "*.jpg", "last"}));
  // The length 9 is passed because a literal would otherwise end at its first NUL. The empty entry
  // between the two NULs is dropped, and the newline stays inside a name.
  EXPECT_EQ(SplitFileList(std::string("a\nb\0\0c d\0", 9), true), (std::vector<std::string>{"a\nb", "c d"}));
  EXPECT_TRUE(SplitFileList("", false).empty());
  // No file name can contain a NUL, so one in a list read by lines means the wrong separator and
  // is refused.
  EXPECT_THROW(SplitFileList(std::string("a\0b\n", 4), false), EUsage);

  const std::vector<std::string> names = ArchiveNames(500, 2);
  Write(dir / "list0", NulJoined(names));
  EXPECT_EQ(ReadFileList((dir / "list0").string(), true), names);
  // A pipe (as from a shell's process substitution) is read to its end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a fifo blocks until the other end is opened too, so the writer needs a thread of its
  // own.
  std::thread writer([&] { Write(dir / "fifo", NulJoined(names)); });
  EXPECT_EQ(ReadFileList((dir / "fifo").string(), true), names);
  writer.join();
  EXPECT_THROW(ReadFileList((dir / "missing").string(), false), EUsage);
  // On Linux a folder can be opened for reading and only the read fails; it must be refused and
  // not pass for an empty list.
  EXPECT_THROW(ReadFileList(dir.string(), false), EUsage);
}

TEST(CommandLine, OptionsOfATask) {
  TOptions o = ParseCommandLine({"-d", "out", "--files-from", "-", "-0", "--shard", "1/3", "--skip-existing",
                                 "--report=r.jsonl"});
  EXPECT_EQ(o.Mode, TMode::OutDir);
  // A list takes the place of inputs on the command line, so having none there is accepted.
  EXPECT_TRUE(o.Inputs.empty());
  EXPECT_EQ(o.FilesFrom, "-");
  EXPECT_TRUE(o.NulSeparated);
  EXPECT_EQ(o.Shard, "1/3");
  EXPECT_TRUE(o.SkipExisting);
  EXPECT_EQ(o.Report, "r.jsonl");
  EXPECT_EQ(ParseCommandLine({"--info", "--files-from", "l", "--shard-count", "8"}).ShardCount, 8u);
  // Two bare names form one INPUT OUTPUT pair, which may use these two options although it may not
  // use the shard ones.
  EXPECT_TRUE(ParseCommandLine({"--skip-existing", "--report", "r", "a.jpg", "b.jpg"}).SkipExisting);
  // An index out of range, such as 2/2, is refused during parsing, before a list is read. With
  // --info nothing is written, so there is no output to skip or report.
  const std::vector<std::vector<std::string>> bad = {
      {"--files-from", "l", "a", "b"},          // one INPUT OUTPUT: no set to read
      {"--shard", "0/2", "a", "b"},
      {"-d", "out", "--shard", "2/2", "a"},
      {"-d", "out", "-0", "a"},                 // -0 without a list
      {"-d", "out", "--files-from", ""},
      {"-d", "out", "--files-from", "l", "--files-from", "m"},
      {"-d", "out", "--shard-count", "0", "--files-from", "l"},
      {"--info", "--skip-existing", "a"},
      {"--info", "--report", "r", "a"},
      {"-d", "out", "--report", "", "a"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_THROW(ParseCommandLine(args), EUsage) << joined;
  }
}

TEST_F(TempDir, AnOutputIsUpToDateWhenCompleteAndNotOlder) {
  const fs::path in = dir / "in.jpg", out = dir / "out.jpg";
  // Sets access and modification time to the nanosecond, so the outcome does not depend on how
  // fast the test runs.
  auto stamp = [](const fs::path& p, long sec, long nsec) {
    const timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
  };
  Write(in, "x");
  stamp(in, 1000000, 500);
  EXPECT_FALSE(OutputIsUpToDate(in.string(), out)) << "missing";
  Write(out, "");
  stamp(out, 2000000, 0);
  EXPECT_FALSE(OutputIsUpToDate(in.string(), out)) << "empty: what a crash leaves of unsynced data";
  Write(out, "y");
  // The input stands at 1000000 s and 500 ns. An equal time counts as up to date and one
  // nanosecond less does not. The first case has the larger nanosecond part but an earlier second,
  // so seconds must be compared first.
  for (auto [sec, nsec, upToDate] : {std::tuple{999999L, 999999999L, false}, {1000000L, 499L, false},
                                     {1000000L, 500L, true}, {1000000L, 501L, true}, {2000000L, 0L, true}}) {
    stamp(out, sec, nsec);
    EXPECT_EQ(OutputIsUpToDate(in.string(), out), upToDate) << sec << "." << nsec;
  }
  fs::create_symlink(out, dir / "link.jpg");
  EXPECT_TRUE(OutputIsUpToDate(in.string(), dir / "link.jpg")) << "a link to a complete output";
  EXPECT_FALSE(OutputIsUpToDate((dir / "gone.jpg").string(), out)) << "no input: it fails as it would without the option";
  fs::create_directory(dir / "folder.jpg");
  // The folder was made just now and is newer than the input, so the time alone would accept it;
  // it must be turned down for not being a regular file.
  EXPECT_FALSE(OutputIsUpToDate(in.string(), dir / "folder.jpg"));
}

TEST_F(TempDir, ReportLinesAreJsonWithExactNames) {
  const std::string odd = "d\xff/ph\"oto\n\x01.jpg";
  // The input name and the message hold bytes that are not UTF-8, while the output name is valid
  // UTF-8 with a quote, a newline and a control character.
  const std::string line = ReportLine({odd, "out/ph\"oto\n\x01.jpg", TReportStatus::Failed, "cannot read: bad \xfe", 12, 0});
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one line per entry";
  // The parser rejects invalid UTF-8, so getting past it shows that the stray bytes of the name
  // and the message were not copied raw.
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["status"], "failed");
  EXPECT_EQ(j["ms"], 12);
  EXPECT_EQ(j["bytes"], 0);
  EXPECT_EQ(j["output"], "out/ph\"oto\n\x01.jpg");
  // The hex field appears only for a name that JSON text cannot hold exactly; escaping is enough
  // for this one.
  EXPECT_FALSE(j.contains("output_hex"));
  const std::string hex = j["input_hex"];
  std::string bytes;
  // Two hex digits make one byte, so ff gives back the byte that the text field could not carry.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  EXPECT_EQ(bytes, odd);

  const auto w = nlohmann::json::parse(ReportLine({"a.jpg", "out/a.jpg", TReportStatus::Written, "", 40, 1234}));
  EXPECT_EQ(w["status"], "written");
  EXPECT_TRUE(w["error"].is_null());
  EXPECT_EQ(w["bytes"], 1234);
  EXPECT_EQ(nlohmann::json::parse(ReportLine({"a", "b", TReportStatus::Skipped, "", 0, 0}))["status"], "skipped");

  // A file that cannot take a line says so, and the report stops there: a "full" device node
  // of the test's own (only root may make one).
  const fs::path fullNode = dir / "full";
  // On Linux, character device 1, 7 opens normally but fails writes for lack of space. If the node
  // cannot be made, this part is passed over without failing.
  if (::geteuid() == 0 && ::mknod(fullNode.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
    TReportFile full(fullNode.string());
    EXPECT_FALSE(full.Add({"a", "b", TReportStatus::Written, "", 1, 1}));
    EXPECT_NE(full.Error().find(fullNode.string()), std::string::npos) << full.Error();
  }
  // A path that cannot be opened is reported when the object is constructed, before an entry is
  // added; the absent folders are not created.
  EXPECT_THROW(TReportFile((dir / "no/such/folder/r.jsonl").string()), std::runtime_error);
}

}  // namespace
