/*
 * Turns the command line into a TOptions and builds the texts the tool prints about itself: usage,
 * version, help and the wording of usage errors. ParseCommandLine walks the arguments once, passes
 * option values to the parsers for filters, save options and integers, and then chooses the mode
 * from what it collected. Bad input leaves these functions as an EUsage exception. The parsers and
 * the help read the same filter and save option declarations, so a newly declared one is both
 * accepted and listed. Parsed save options stay in TOptions as a declaration pointer with a value
 * until ApplySaveOptions writes them into a TIOParams.
 */
#include "tools/vistrel_batch/cli.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "suite/bitmap/resample_op.h"
#include "suite/io/formats.h"
#include "suite/proc/filters.h"
#include "tools/vistrel_batch/shard.h"

namespace vxbatch {
namespace {

// The filters come from the suite's descriptors, resampling (a method of the bitmap) from its
// declaration beside the bitmap.
constexpr std::string_view kResampleName = "resample";

// What ParseFilterSpec needs of a filter, from a descriptor or for resample.
struct TFilterDef {
  const TFilterDescriptor* Descriptor;  // null: resample
  std::string_view Name;
  std::span<const TFilterParam> Params;
};

// The list is built anew on each call, with resample last. Callers that keep a pointer to an
// element must keep the vector alive as well.
std::vector<TFilterDef> FilterDefs() {
  std::vector<TFilterDef> defs;
  for (const TFilterDescriptor* d : FilterDescriptors()) defs.push_back({d, d->Name, d->Params});
  defs.push_back({nullptr, kResampleName, VXResampleParams()});
  return defs;
}

// Values for the messages' examples: the defaults, and for a value without one a small one in
// its range.
std::string ExampleValues(const TFilterDef& def) {
  // A width of 1600 with -1 for the height, which keeps the aspect ratio.
  if (!def.Descriptor) return "1600,-1";
  std::string r;
  // Enumerations are left out because the caller adds a choice by name. A required value starts
  // from 4 and is moved into the range: 4 for 0..10, but 1 for 0..1.
  for (const TFilterParam& p : def.Params)
    if (!p.IsEnumeration())
      r += (r.empty() ? "" : ",") + VXFormatNumber(p.Required() ? std::clamp(4.0, p.Min, p.Max) : p.Default);
  return r;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// Gives one part more than there are commas, so empty parts survive: "1,,2" gives three parts and
// an empty text gives one empty part. The parts are views into s and must not outlive its
// characters.
std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Being noreturn, it lets callers go on after the call as if the tested condition held, for
// example using def after the null check.
[[noreturn]] void BadSpec(std::string_view spec, const std::string& why) {
  throw EUsage("bad filter '" + PrintableName(spec) + "': " + why);
}

// Spells out 0 to 5; from 6 on the digits are used.
std::string CountWord(std::size_t n) {
  static const char* kWords[] = {"no", "one", "two", "three", "four", "five"};
  return n < std::size(kWords) ? kWords[n] : std::to_string(n);
}

// Borrows the parser of a temporary TVXParam, so integers follow the same syntax as filter and
// save option values. The cast back to int relies on Parse having enforced min and max.
int ParseInt(const std::string& option, std::string_view text, int min, int max) {
  double v = 0;
  if (!TVXParam{option, true, double(min), double(max), false, 0}.Parse(text, v))
    throw EUsage(option + " needs an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                 ", not '" + PrintableName(text) + "'");
  return int(v);
}

// A value of a declared save option given by one of its aliases (-q, --png-compression, ...).
TSaveOptionValue AliasValue(const std::string& flag, std::string_view optionName, std::string_view text) {
  // The lookup can fail although the flag itself is known, because the option's format may not be
  // declared in this build. Both messages name the flag the user typed, not the option behind it.
  const TVXSaveOption* o = FindSaveOption(optionName);
  double v = 0;
  if (!o) throw EUsage(flag + " is not available in this build");
  if (!o->Param.Parse(text, v))
    throw EUsage(flag + " needs " + o->Param.Range() + ", not '" + PrintableName(text) + "'");
  return {o, v};
}

// Every declared save option once (formats of one group share theirs), in the list's order.
std::vector<const TVXSaveOption*> SaveOptionList() {
  // Duplicates are found by address, not by name: formats of a group refer to the same
  // TVXSaveOption objects. Two separate objects with equal names would both be listed.
  std::vector<const TVXSaveOption*> list;
  for (const TVXFormat* f : FormatDeclarations())
    for (const TVXSaveOption& o : f->SaveOptions)
      if (std::find(list.begin(), list.end(), &o) == list.end()) list.push_back(&o);
  return list;
}

}  // namespace

TSaveOptionValue ParseSaveOption(std::string_view spec) {
  // Only the first '=' separates, so the value may contain more of them. Without one, substr(0,
  // npos) takes the whole spec as the name, and an unknown name is reported before a missing
  // value.
  const std::size_t eq = spec.find('=');
  const std::string_view name = spec.substr(0, eq);
  const TVXSaveOption* o = FindSaveOption(name);
  if (!o) {
    std::string known;
    for (const TVXSaveOption* k : SaveOptionList()) known += (known.empty() ? "" : ", ") + std::string(k->Param.Name);
    throw EUsage("unknown save option '" + PrintableName(name) + "' (known: " + known + ")");
  }
  if (eq == std::string_view::npos)
    throw EUsage("--option " + std::string(name) + " needs a value, e.g. " + std::string(name) + "=" +
                 o->Param.Format(o->Param.Default));
  const std::string_view text = spec.substr(eq + 1);
  double v = 0;
  if (!o->Param.Parse(text, v))
    throw EUsage("--option " + std::string(name) + " needs " + o->Param.Range() + ", not '" + PrintableName(text) + "'");
  return {o, v};
}

// Set runs in command line order, so with "-q 80 --option jpeg-quality=90" the call with 90 comes
// after the one with 80.
void ApplySaveOptions(const TOptions& o, TIOParams& p) {
  for (const TSaveOptionValue& v : o.SaveOptions) v.Option->Set(p, v.Value);
}

namespace {

// Declared ahead because DecimalCommaHint tries its corrected spec with this parser. It must not
// use ParseFilterSpec for that, which would look for a hint again on each failed attempt.
TFilterSpec ParseFilterSpecAsWritten(std::string_view spec);

// A -f argument that fails as written but reads well with one comma between digits made a
// dot was most likely written with a decimal comma: the message then shows it with the dot.
std::string DecimalCommaHint(std::string_view spec) {
  const std::size_t eq = spec.find('=');
  if (eq == std::string_view::npos) return "";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The search starts at eq + 2 because a digit must stand between '=' and the comma; this also
  // keeps spec[i - 1] inside the values. One comma is changed per attempt and the first spec that
  // parses wins. For a filter taking one value, "0,5" becomes "0.5". For one taking two, "1,5,2,5"
  // gets no hint, as a single change still leaves three parts.
  for (std::size_t i = eq + 2; i + 1 < spec.size(); ++i) {
    if (spec[i] != ',' || !digit(spec[i - 1]) || !digit(spec[i + 1])) continue;
    std::string dotted(spec);
    dotted[i] = '.';
    try {
      // The result is dropped; what counts is that the call did not throw. A failed attempt moves
      // on to the next comma.
      ParseFilterSpecAsWritten(dotted);
      return " (decimals are written with a dot: " + PrintableName(dotted) + ")";
    } catch (const EUsage&) {
    }
  }
  return "";
}

}  // namespace

// Parses the spec as it stands first, so a hint is sought only after a failure and a comma in a
// valid spec keeps separating values. Without a hint the original exception goes on unchanged.
TFilterSpec ParseFilterSpec(std::string_view spec) {
  try {
    return ParseFilterSpecAsWritten(spec);
  } catch (const EUsage& e) {
    const std::string hint = DecimalCommaHint(spec);
    if (hint.empty()) throw;
    throw EUsage(e.what() + hint);
  }
}

namespace {

// Finds the filter by name, then gives each declared parameter a value from the spec or its
// default. "Resample=1600,-1" becomes the name resample with Args starting 1600, -1, and
// parameters after those two take their defaults.
TFilterSpec ParseFilterSpecAsWritten(std::string_view spec) {
  const std::size_t eq = spec.find('=');
  const std::string name = Lower(spec.substr(0, eq));
  const std::vector<TFilterDef> defs = FilterDefs();
  const TFilterDef* def = nullptr;
  // The typed name is already in lower case and the comparison is exact, so a descriptor whose
  // name has capitals could not be selected. def points into defs, which has to live as long as it
  // is used.
  for (const TFilterDef& d : defs)
    if (name == d.Name) def = &d;
  if (!def) {
    std::string known;
    for (const TFilterDef& d : defs) known += (known.empty() ? "" : ", ") + std::string(d.Name);
    BadSpec(spec, "unknown filter (known: " + known + ")");
  }

  TFilterSpec result;
  result.Filter = def->Descriptor;
  result.Name = def->Name;

  std::vector<std::string_view> parts;
  // "name" and "name=" differ: the first leaves parts empty and all parameters to their defaults,
  // the second yields one empty part that is parsed as the first value.
  const std::string_view values = eq != std::string_view::npos ? spec.substr(eq + 1) : std::string_view();
  if (eq != std::string_view::npos) parts = SplitCommas(values);
  const std::string example = std::string(def->Name) + "=" + ExampleValues(*def);
  if (parts.size() > def->Params.size()) {
    // The numbers, and a last enumeration named by one of its choices.
    const TFilterParam& last = def->Params.back();
    // n counts the parameters before a trailing enumeration. Testing only the last of these for
    // being required assumes that required parameters come before optional ones; "at most" is
    // added when it is optional.
    const std::size_t n = def->Params.size() - (last.IsEnumeration() ? 1 : 0);
    const bool allRequired = def->Params[n - 1].Required();
    // The sample choice is number 5 when there are more than five, else number 0: a list of six
    // shows its last, a list of five its first.
    BadSpec(spec, std::string(def->Name) + " takes " + (allRequired ? "" : "at most ") + CountWord(n) +
                      (n == 1 ? " value" : " values") +
                      (last.IsEnumeration() ? " and a " + Lower(last.Name) + " name, e.g. " + example + "," +
                                                  std::string(last.Choices[last.Choices.size() > 5 ? 5 : 0])
                                            : ", e.g. " + example));
  }

  // Args receives exactly one entry per declared parameter, in declaration order, so users of the
  // spec can index it by parameter position however few values were typed.
  for (std::size_t i = 0; i < def->Params.size(); ++i) {
    const TFilterParam& p = def->Params[i];
    double v = p.Default;
    if (i < parts.size()) {
      if (!p.Parse(parts[i], v))
        BadSpec(spec, std::string(p.Name) + " must be " + p.Range() + ", not '" + PrintableName(parts[i]) + "'");
    } else if (p.Required()) {
      // Counted for the message alone: it tells how many values are required in total, not how
      // many are still missing.
      std::size_t required = 0;
      for (const TFilterParam& q : def->Params) required += q.Required() ? 1 : 0;
      BadSpec(spec, std::string(def->Name) + " needs " + (required == 1 ? "a value" : CountWord(required) + " values") +
                        ", e.g. " + example);
    }
    result.Args.push_back(v);
  }
  // A null Filter means resample, whose first two arguments are W and H. A -1 derives that side
  // from the other one, so two of them would leave no size to start from.
  if (!result.Filter && result.Args[0] == -1 && result.Args[1] == -1)
    BadSpec(spec, "W and H cannot both be -1");
  return result;
}

}  // namespace

// Works in two passes: the loop records options and plain arguments in any order, then the code
// after it checks combinations and sets the mode. An invalid option therefore throws even when
// --help is also present.
TOptions ParseCommandLine(const std::vector<std::string>& args) {
  TOptions o;
  bool info = false, help = false, version = false, haveOutDir = false;
  std::vector<std::string> positional;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // What follows "--" is a file name even if it starts with '-'.
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
      break;
    }
    // A lone "-" and an empty argument count as plain arguments, not as options.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // Split "--name=value" and "-xVALUE".
    std::string name = a;
    // Stays unset when nothing was attached, which differs from an attached empty value:
    // "--report=" supplies an empty name, while "--report" takes the next argument.
    std::optional<std::string> inlineValue;
    // Long options split at the first '=', so "--option=jpeg-quality=85" keeps "jpeg-quality=85"
    // as its value. Short ones split after the letter: "-q85" gives 85, but "-q=85" gives "=85".
    // Short flags cannot be bundled, as the rest always counts as a value.
    if (a[1] == '-') {
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        inlineValue = a.substr(eq + 1);
      }
    } else if (a.size() > 2) {
      name = a.substr(0, 2);
      inlineValue = a.substr(2);
    }
    // Advances the outer loop's i when it takes the next argument, so each option may call it only
    // once; a second call would swallow a further argument. The next argument is taken even if it
    // starts with '-'.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw EUsage("option " + name + " needs a value");
      return args[++i];
    };
    // Catches forms such as "--quiet=1" or "-hx", whose attached text would otherwise be dropped
    // silently.
    auto noValue = [&]() {
      if (inlineValue) throw EUsage("option " + name + " takes no value");
    };

    if (name == "-h" || name == "--help") {
      noValue();
      help = true;
    } else if (name == "--version") {
      noValue();
      version = true;
    } else if (name == "-f" || name == "--filter") {
      o.Filters.push_back(ParseFilterSpec(value()));
    } else if (name == "-d" || name == "--output-dir") {
      if (haveOutDir) throw EUsage("option -d given twice");
      o.OutDir = value();
      if (o.OutDir.empty()) throw EUsage("option -d needs a folder name");
      haveOutDir = true;
    } else if (name == "--format") {
      std::string ext = value();
      // Accepts ".png" as well as "png" by dropping one leading dot. The text becomes the end of
      // an output file name, so path separators and NUL are refused.
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      if (ext.empty() || ext.find_first_of("/\\") != std::string::npos || ext.find('\0') != std::string::npos)
        throw EUsage("--format needs an extension such as png, not '" + PrintableName(ext) + "'");
      o.Format = ext;
    } else if (name == "--option") {
      o.SaveOptions.push_back(ParseSaveOption(value()));
    } else if (name == "-q" || name == "--quality") {
      // One quality for JPEG, HEIC and AVIF.
      const std::string v = value();
      // One value is checked against two declarations, so it has to fit both ranges, and the flag
      // is refused if either option is not declared.
      o.SaveOptions.push_back(AliasValue(name, "jpeg-quality", v));
      o.SaveOptions.push_back(AliasValue(name, "heif-quality", v));
    } else if (name == "--png-compression") {
      o.SaveOptions.push_back(AliasValue(name, "png-compression", value()));
    } else if (name == "--progressive") {
      noValue();
      // The text "yes" goes through the option's own parser, just as a typed jpeg-progressive=yes
      // would.
      o.SaveOptions.push_back(AliasValue(name, "jpeg-progressive", "yes"));
    } else if (name == "--j2k-rate") {
      o.SaveOptions.push_back(AliasValue(name, "j2k-rate", value()));
    } else if (name == "-j" || name == "--jobs") {
      o.Jobs = ParseInt(name, value(), 1, 1024);
    } else if (name == "--threads") {
      o.Threads = ParseInt(name, value(), 1, 1024);
    } else if (name == "--auto-orient") {
      noValue();
      o.AutoOrient = true;
    } else if (name == "--to-srgb") {
      noValue();
      o.ToSRGB = true;
    } else if (name == "--strip-profile") {
      noValue();
      o.StripProfile = true;
    } else if (name == "--quiet") {
      noValue();
      o.Quiet = true;
    } else if (name == "--info") {
      noValue();
      info = true;
    } else if (name == "--files-from") {
      // A non-empty FilesFrom serves as the mark of an earlier use. That works because an empty
      // name is refused below.
      if (!o.FilesFrom.empty()) throw EUsage("option --files-from given twice");
      o.FilesFrom = value();
      if (o.FilesFrom.empty()) throw EUsage("option --files-from needs a file name (or - for the standard input)");
    } else if (name == "-0" || name == "--null") {
      noValue();
      o.NulSeparated = true;
    } else if (name == "--shard") {
      o.Shard = value();
      // Called here for its check only; TOptions keeps the text as given.
      ParseShard(*o.Shard);
    } else if (name == "--shard-count") {
      // The upper limit is the largest int, so the conversion to an unsigned 32-bit number keeps
      // the value, and the lower limit rules out zero parts.
      o.ShardCount = std::uint32_t(ParseInt(name, value(), 1, std::numeric_limits<int>::max()));
    } else if (name == "--skip-existing") {
      noValue();
      o.SkipExisting = true;
    } else if (name == "--report") {
      o.Report = value();
      if (o.Report.empty()) throw EUsage("option --report needs a file name");
    } else {
      throw EUsage("unknown option '" + PrintableName(name) + "'");
    }
  }

  // Help comes before version, and both return before the checks on files and combinations, so
  // neither needs an input.
  if (help) {
    o.Mode = TMode::Help;
    return o;
  }
  if (version) {
    o.Mode = TMode::Version;
    return o;
  }
  if (o.NulSeparated && o.FilesFrom.empty()) throw EUsage("-0 goes with --files-from");
  // A list counts as a source of inputs, so the next two modes accept an empty set of plain
  // arguments when it is given.
  const bool list = !o.FilesFrom.empty();
  if (info) {
    if (!o.Filters.empty() || haveOutDir || !o.Format.empty() || !o.SaveOptions.empty() || o.AutoOrient || o.SkipExisting ||
        !o.Report.empty())
      throw EUsage("--info takes only input files (and --files-from, --shard, -j, --threads, --quiet)");
    if (positional.empty() && !list) throw EUsage("--info needs at least one input file");
    o.Mode = TMode::Info;
    o.Inputs = positional;
    return o;
  }
  if (haveOutDir) {
    if (positional.empty() && !list) throw EUsage("-d needs at least one input file (or --files-from LIST)");
    o.Mode = TMode::OutDir;
    o.Inputs = positional;
    return o;
  }
  // Reached only without --info and -d. If several of these options were given, the message names
  // the first in the order list, shard, shard count.
  if (list || o.Shard || o.ShardCount)
    throw EUsage(std::string(list ? "--files-from" : o.Shard ? "--shard" : "--shard-count") +
                 " goes with -d OUTDIR or --info");
  if (!o.Format.empty()) throw EUsage("--format goes with -d; otherwise OUTPUT's extension picks the format");
  if (positional.size() != 2)
    throw EUsage(positional.size() < 2 ? "missing OUTPUT (or use -d OUTDIR for several inputs)"
                                       : "too many files; use -d OUTDIR for several inputs");
  // Exactly two plain arguments remain here, the input first and the output second.
  o.Mode = TMode::Single;
  o.Inputs = {positional[0]};
  o.Output = positional[1];
  if (o.Inputs[0].empty() || o.Output.empty()) throw EUsage("empty file name");
  return o;
}

// The three usage lines also stand at the top of HelpText and have to be changed in both places.
std::string ShortUsage() {
  return "usage: vistrel-batch [OPTIONS] INPUT OUTPUT\n"
         "       vistrel-batch [OPTIONS] -d OUTDIR INPUT... | --files-from LIST\n"
         "       vistrel-batch --info INPUT... | --files-from LIST\n"
         "Try 'vistrel-batch --help' for the options.\n";
}

namespace {

// One entry of the help: the synopsis in a column of 28, the text wrapped at 79.
std::string UsageLine(const std::string& synopsis, const std::string& what) {
  std::string r = "  " + synopsis;
  std::size_t col = 2 + synopsis.size();
  // A synopsis of 26 characters or more reaches the text column and gets a line of its own.
  // Setting col to 0 also keeps the unsigned 28 - col below from wrapping round.
  if (col >= 28) {
    r += "\n";
    col = 0;
  }
  std::size_t at = 0;
  while (at < what.size()) {
    std::size_t len = std::min(what.size() - at, std::size_t(79 - 28));
    if (at + len < what.size()) {
      // The search includes the character just after the 51 that fit, so a word ending exactly at
      // the edge stays whole. The break must lie beyond at, or the loop would not advance; a word
      // longer than 51 bytes is cut.
      const std::size_t space = what.rfind(' ', at + len);
      if (space != std::string::npos && space > at) len = space - at;
    }
    r += std::string(28 - col, ' ') + what.substr(at, len) + "\n";
    col = 0;
    at += len;
    while (at < what.size() && what[at] == ' ') ++at;
  }
  return r;
}

// The filter lines of the help: "name=Required[,Optional...]", what it does, the defaults.
std::string FilterUsage() {
  std::string r;
  for (const TFilterDef& d : FilterDefs()) {
    std::string synopsis(d.Name), defaults;
    // Set once the bracket for optional parameters is open; it is closed only after the last one.
    // A required A and optional B, C give "=A[,B,C]", and two optional ones give "[=A,B]".
    bool open = false;
    for (std::size_t i = 0; i < d.Params.size(); ++i) {
      const TFilterParam& p = d.Params[i];
      if (!p.Required() && !open) {
        synopsis += i == 0 ? "[=" : "[,";
        open = true;
      } else {
        synopsis += i == 0 ? "=" : ",";
      }
      synopsis += p.Name;
      if (!p.Required()) defaults += (defaults.empty() ? "" : ",") + VXFormatNumber(p.Default);
    }
    if (open) synopsis += "]";
    std::string what;
    if (d.Descriptor) {
      what = std::string(d.Descriptor->Summary);
      std::string ranges;
      // A range spanning all of int is treated as no limit and left out. An excluded minimum is
      // shown with '>', as in "A >0..10".
      for (const TFilterParam& p : d.Params)
        if (p.Min != std::numeric_limits<int>::min() || p.Max != std::numeric_limits<int>::max())
          ranges += (ranges.empty() ? "" : ", ") + std::string(p.Name) + (p.MinExclusive ? " >" : " ") +
                    VXFormatNumber(p.Min) + ".." + VXFormatNumber(p.Max);
      if (!ranges.empty()) what += "; " + ranges;
      if (!defaults.empty()) what += "; default " + defaults;
    } else {
      const TFilterParam& filter = d.Params.back();
      what = "new size (-1: keep the aspect ratio, 0: keep that side); FILTER:";
      // n counts the choices printed, not those visited, so no comma comes first when the leading
      // choices are not offered. An enumeration's default is the index of its choice.
      for (std::size_t i = 0, n = 0; i < filter.Choices.size(); ++i)
        if (filter.Offers(i))
          what += std::string(n++ ? ", " : " ") + std::string(filter.Choices[i]) + (i == filter.Default ? " (default)" : "");
    }
    r += UsageLine(synopsis, what);
  }
  return r;
}

// The save option lines of the help: "name=RANGE", what it sets, the default.
std::string SaveOptionUsage() {
  std::string r;
  for (const TVXSaveOption* o : SaveOptionList()) {
    const TVXParam& p = o->Param;
    std::string values;
    // Offered choices are joined with '|', as in "name=a|b", and numbers appear as "name=0..9".
    if (p.IsEnumeration()) {
      for (std::size_t i = 0; i < p.Choices.size(); ++i)
        if (p.Offers(i)) values += (values.empty() ? "" : "|") + std::string(p.Choices[i]);
    } else {
      values = (p.MinExclusive ? ">" : "") + VXFormatNumber(p.Min) + ".." + VXFormatNumber(p.Max);
    }
    r += UsageLine(std::string(p.Name) + "=" + values, std::string(o->Summary) + "; default " + p.Format(p.Default));
  }
  return r;
}

}  // namespace

std::string VersionText() {
#ifdef VX_VERSION
  // VX_VERSION has to be a string literal, since it is joined with its neighbours at compile time.
  return "vistrel-batch " VX_VERSION "\n";
#else
  return "vistrel-batch\n";
#endif
}

// The filter and save option sections come from the declarations, but the option list is written
// by hand, so a change to the flags in ParseCommandLine needs one here too. A core count of 0 or
// less is left out, as is an empty formats text.
std::string HelpText(const std::string& formats, int cores) {
  const std::string coresHere = cores > 0 ? " (" + std::to_string(cores) + " here)" : "";
  return "usage: vistrel-batch [OPTIONS] INPUT OUTPUT\n"
         "       vistrel-batch [OPTIONS] -d OUTDIR INPUT... | --files-from LIST\n"
         "       vistrel-batch --info INPUT... | --files-from LIST\n"
         "\n"
         "Loads each INPUT (format from the extension, then from the content), applies the\n"
         "filters in the order given and saves the result (format from the output's extension).\n"
         "\n"
         "Options:\n"
         "  -f, --filter SPEC        apply a filter; repeatable, applied in order\n"
         "  -d, --output-dir OUTDIR  write each input to OUTDIR under its own file name\n"
         "      --format EXT         with -d: replace the extension (and so the format) by EXT\n"
         "  -q, --quality N          JPEG, HEIC and AVIF quality, 1 to 100\n"
         "      --png-compression N  PNG compression level, 0 to 9\n"
         "      --progressive        progressive JPEG\n"
         "      --j2k-rate R         JPEG 2000 rate, above 0 up to 1\n"
         "      --option NAME=VALUE  a save option (the list below; the output's format reads\n"
         "                           its own); repeatable. -q is jpeg-quality and heif-quality,\n"
         "                           --png-compression png-compression, --progressive\n"
         "                           jpeg-progressive=yes, --j2k-rate j2k-rate\n"
         "  -j, --jobs N             process up to N files at once (default: the cores this\n"
         "                           process may use" + coresHere + ", divided by --threads;\n"
         "                           fewer when the images would not fit in memory)\n"
         "      --threads N          use at most N threads inside each file (default: all)\n"
         "      --auto-orient        turn the pixels as the EXIF orientation says and reset it\n"
         "      --to-srgb            convert the colours to sRGB and embed an sRGB profile\n"
         "      --strip-profile      convert the colours to sRGB and write no profile\n"
         "      --quiet              no progress display\n"
         "      --files-from LIST    read more inputs from LIST, one a line (-: standard input)\n"
         "  -0, --null               with --files-from: the names end with NUL bytes\n"
         "      --shard K/N          take only the K-th of N parts of the inputs (0-based);\n"
         "                           default: from SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX\n"
         "      --shard-count N      the number of parts for JOB_COMPLETION_INDEX\n"
         "      --skip-existing      skip an input whose output exists and is not older\n"
         "      --report FILE        write one JSON line per input to FILE as each file ends\n"
         "      --info               print name, format code, format name, width, height,\n"
         "                           bits per sample, samples per pixel, dpi x, dpi y, orientation,\n"
         "                           colour profile (tab-separated)\n"
         "  -h, --help               show this text\n"
         "      --version            show the version\n"
         "\n"
         "Filters (SPEC; a spec may give only its first values, the others keep their defaults):\n" +
         FilterUsage() +
         "\n"
         "Save options (--option NAME=VALUE):\n" +
         SaveOptionUsage() +
         "\n"
         "An input is never overwritten unless OUTPUT names it explicitly; an output is written\n"
         "completely or not at all. Exit status: 0 success, 1 a file failed, 2 usage error,\n"
         "130 interrupted.\n" +
         (formats.empty() ? std::string() : "\n" + formats);
}

namespace {
// The length of the valid UTF-8 sequence at the start of s (shortest form, no surrogate, at
// most U+10FFFF); 0 when s does not start with one.
std::size_t Utf8SequenceLength(std::string_view s) {
  // Reads the first byte at once, so s must not be empty.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  // C0, C1, F5 and above, and continuation bytes leave n at 0. The narrowed second byte ranges
  // reject E0 80 (longer than needed), ED A0 (a surrogate) and F4 90 (above U+10FFFF).
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  // The length test has to come before b(1), which a truncated sequence may not have.
  if (n == 0 || s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  return n;
}
}  // namespace

// Keeps control characters in a file name or argument from acting on the terminal: a newline
// becomes \x0A. Backslashes are not escaped, so the result is for display and cannot be turned
// back into the name reliably.
std::string PrintableName(std::string_view name) {
  std::string r;
  r.reserve(name.size());
  auto escape = [&](unsigned char c) {
    // The escape takes four characters and the terminating NUL; the unsigned char parameter keeps
    // %02X at two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    r += buf;
  };
  // The header has no increment because each branch advances i by the bytes it consumed.
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) escape(c);
      else r += char(c);
      ++i;
      continue;
    }
    // A byte that does not start a valid UTF-8 character is shown as its value, and so are
    // the C1 control characters (U+0080 to U+009F), which terminals act on as well.
    const std::size_t n = Utf8SequenceLength(name.substr(i));
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    if (n == 0 || c1) {
      // An invalid start escapes one byte only, so what follows is examined afresh: E2 41 gives
      // \xE2 and then A. A C1 character escapes both of its bytes, so C2 85 gives \xC2\x85.
      for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k) escape(static_cast<unsigned char>(name[i + k]));
      i += std::max<std::size_t>(n, 1);
      continue;
    }
    r.append(name.substr(i, n));
    i += n;
  }
  return r;
}

}  // namespace vxbatch
