#pragma once
// Command line of vistrel-batch: the options, the -f filter arguments and the usage text.
// Nothing here touches an image, so the parser can be tested on its own.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct TFilterDescriptor;
struct TVXSaveOption;
struct TIOParams;

namespace vxbatch {

// A malformed command line; main() prints the message with the short usage and exits 2.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One -f SPEC, with every argument filled in (defaults included) and range-checked.
struct TFilterSpec {
  const TFilterDescriptor* Filter = nullptr;  // the suite's filter; null for resample
  std::string Name;             // canonical lower-case name, e.g. "autoenhance2"
  // The arguments in the declared order (an enumeration's by the index of its name; resample's
  // FILTER is the TResampleFilter code).
  std::vector<double> Args;
};

// Parses "name[=a,b,...]". Throws EUsage with a message that names the offending spec.
TFilterSpec ParseFilterSpec(std::string_view spec);


// One --option NAME=VALUE (or one of its aliases -q, --png-compression, --progressive,
// --j2k-rate): a declared save option of a format and its value, range-checked.
struct TSaveOptionValue {
  const TVXSaveOption* Option = nullptr;
  double Value = 0;
};

// Parses "NAME=VALUE" of --option. Throws EUsage naming the offending text.
TSaveOptionValue ParseSaveOption(std::string_view spec);

enum class TMode { Single, OutDir, Info, Help, Version };

struct TOptions {
  TMode Mode = TMode::Single;
  std::vector<TFilterSpec> Filters;
  std::vector<std::string> Inputs;
  std::string Output;       // TMode::Single
  std::string OutDir;       // TMode::OutDir
  std::string Format;       // --format, without a leading dot; empty keeps the input's extension
  std::vector<TSaveOptionValue> SaveOptions;  // in the order given; a later one wins
  int Jobs = 0;             // 0: decided by the runner (cores, capped by memory)
  int Threads = 0;          // --threads: threads inside each file; 0: the shared pool
  bool AutoOrient = false;  // --auto-orient
  // Chains of point filters stream their rows where the files allow (stream.h); false keeps
  // every file on the whole-image path (for comparisons).
  bool Stream = true;
  bool ToSRGB = false;      // --to-srgb: pixels converted to sRGB, sRGB embedded
  bool StripProfile = false;  // --strip-profile: pixels converted to sRGB, no profile written
  bool Quiet = false;
  // Running as one task of many (OutDir and Info modes).
  std::string FilesFrom;                    // --files-from: a list of inputs ("-": standard input)
  bool NulSeparated = false;                // -0: the list's names end with NUL bytes
  std::optional<std::string> Shard;         // --shard K/N, as written (checked when parsed)
  std::optional<std::uint32_t> ShardCount;  // --shard-count N, with JOB_COMPLETION_INDEX
  bool SkipExisting = false;                // --skip-existing
  std::string Report;                       // --report FILE
};

// Sets the save options of o in p, in the order given.
void ApplySaveOptions(const TOptions& o, TIOParams& p);

// Parses argv[1..argc-1]. Throws EUsage on any malformed or contradictory option.
TOptions ParseCommandLine(const std::vector<std::string>& args);

// The three synopsis lines and a pointer to --help.
std::string ShortUsage();
// The full --help text; formats is appended (the list of readable and writable formats,
// which only the suite knows), and cores, when above 0, is shown as -j's default here.
std::string HelpText(const std::string& formats = {}, int cores = 0);
// The --version text.
std::string VersionText();

// Makes a file name safe to print on one line: control characters become \xNN.
std::string PrintableName(std::string_view name);

}  // namespace vxbatch
