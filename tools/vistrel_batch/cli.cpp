#include "tools/vistrel_batch/cli.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vxbatch {
namespace {

constexpr double kIntMax = std::numeric_limits<int>::max();
constexpr double kIntMin = std::numeric_limits<int>::min();

struct TParamDef {
  const char* Name;
  bool Integer;
  double Min, Max;
  bool MinExclusive;  // the value must be strictly above Min
  double Default;     // NaN: required
};

constexpr double kRequired = std::numeric_limits<double>::quiet_NaN();

struct TFilterDef {
  TFilterKind Kind;
  const char* Name;
  std::vector<TParamDef> Params;
  const char* Example;  // values for the messages, e.g. "25" for contrast=25
  bool TakesResampleFilter = false;
};

// The filters, their arguments in order, the accepted ranges and the defaults. A spec may
// give a leading part of the arguments; the rest take their defaults.
const std::vector<TFilterDef>& FilterDefs() {
  static const std::vector<TFilterDef> defs = {
      {TFilterKind::AutoEnhance1, "autoenhance1",
       {{"SubsampledSize", true, 1, 100000, false, 60},
        {"Slope", true, 0, 89, false, 20},
        {"Cut", true, 0, 100, false, 25},
        {"Neighbour", true, 0, 100000, false, 2}},
       "60,20,25,2"},
      {TFilterKind::AutoEnhance2, "autoenhance2",
       {{"ScaleCount", true, 1, 100, false, 3},
        {"ScaleCurve", true, 0, 2, false, 2},
        {"Variance", false, 0, 100, true, 1.8},
        {"ScaleHigh", true, 1, 100000, false, 200},
        {"Luminance", true, 0, 1, false, 1}},
       "3,2,1.8,200,1"},
      {TFilterKind::AutoEnhance3, "autoenhance3",
       {{"Gamma", false, 0, 100, true, 0.35},
        {"Saturation", true, 0, 1000, false, 80}},
       "0.35,80"},
      {TFilterKind::Tint, "tint", {{"Amount", true, kIntMin, kIntMax, false, kRequired}}, "30"},
      {TFilterKind::Contrast, "contrast", {{"vv", false, -100, 100, false, kRequired}}, "25"},
      {TFilterKind::Brightness, "brightness", {{"V", true, -255, 255, false, kRequired}}, "20"},
      {TFilterKind::Intensity, "intensity",
       {{"R", true, -255, 255, false, kRequired},
        {"G", true, -255, 255, false, kRequired},
        {"B", true, -255, 255, false, kRequired}},
       "10,0,-10"},
      {TFilterKind::SoftShadow, "softshadow",
       {{"Radius", false, 0, 100, false, kRequired},
        {"Offset", true, 0, 1000, false, kRequired}},
       "4,4"},
      // -1 computes the side from the other one, 0 keeps the current size.
      {TFilterKind::Resample, "resample",
       {{"W", true, -1, 100000, false, kRequired}, {"H", true, -1, 100000, false, kRequired}},
       "1600,-1",
       true},
  };
  return defs;
}

// TResampleFilter codes 0..8 by name.
constexpr std::array<const char*, 9> kResampleNames = {
    "none", "triangle", "hermite", "bell", "bspline", "lanczos3", "mitchell", "nearest", "linear"};

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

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

// Whole-string number in the C locale; no spaces, no inf or nan.
bool ParseNumber(std::string_view text, bool integer, double& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // from_chars refuses a plus sign
  if (first == last) return false;
  if (integer) {
    long long v = 0;
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || p != last) return false;
    out = double(v);
    return true;
  }
  double v = 0;
  auto [p, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
  if (ec != std::errc() || p != last || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::string FormatRange(const TParamDef& p) {
  auto num = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return std::string(buf);
  };
  if (p.Min == kIntMin && p.Max == kIntMax) return "an integer";
  std::string r = p.Integer ? "an integer " : "a number ";
  r += p.MinExclusive ? "above " + num(p.Min) + " up to " + num(p.Max)
                      : "from " + num(p.Min) + " to " + num(p.Max);
  return r;
}

[[noreturn]] void BadSpec(std::string_view spec, const std::string& why) {
  throw EUsage("bad filter '" + PrintableName(spec) + "': " + why);
}

std::string CountWord(std::size_t n) {
  static const char* kWords[] = {"no", "one", "two", "three", "four", "five"};
  return n < std::size(kWords) ? kWords[n] : std::to_string(n);
}

int ParseInt(const std::string& option, std::string_view text, int min, int max) {
  double v = 0;
  if (!ParseNumber(text, true, v) || v < min || v > max)
    throw EUsage(option + " needs an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                 ", not '" + PrintableName(text) + "'");
  return int(v);
}

}  // namespace

std::string ResampleFilterName(int code) {
  return code >= 0 && code < int(kResampleNames.size()) ? kResampleNames[code] : "";
}

namespace {

TFilterSpec ParseFilterSpecAsWritten(std::string_view spec);

// A spec that fails as written but reads well with one comma between digits made a dot was
// most likely written with a decimal comma: the message then shows the spec with the dot.
std::string DecimalCommaHint(std::string_view spec) {
  const std::size_t eq = spec.find('=');
  if (eq == std::string_view::npos) return "";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = eq + 2; i + 1 < spec.size(); ++i) {
    if (spec[i] != ',' || !digit(spec[i - 1]) || !digit(spec[i + 1])) continue;
    std::string dotted(spec);
    dotted[i] = '.';
    try {
      ParseFilterSpecAsWritten(dotted);
      return " (decimals are written with a dot: " + PrintableName(dotted) + ")";
    } catch (const EUsage&) {
    }
  }
  return "";
}

}  // namespace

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

TFilterSpec ParseFilterSpecAsWritten(std::string_view spec) {
  const std::size_t eq = spec.find('=');
  const std::string name = Lower(spec.substr(0, eq));
  const TFilterDef* def = nullptr;
  for (const TFilterDef& d : FilterDefs())
    if (name == d.Name) def = &d;
  if (!def) {
    std::string known;
    for (const TFilterDef& d : FilterDefs()) known += std::string(known.empty() ? "" : ", ") + d.Name;
    BadSpec(spec, "unknown filter (known: " + known + ")");
  }

  TFilterSpec result;
  result.Kind = def->Kind;
  result.Name = def->Name;

  std::vector<std::string_view> parts;
  const std::string_view values = eq != std::string_view::npos ? spec.substr(eq + 1) : std::string_view();
  if (eq != std::string_view::npos) parts = SplitCommas(values);
  const std::string example = std::string(def->Name) + "=" + def->Example;
  if (def->TakesResampleFilter && parts.size() == def->Params.size() + 1) {
    const std::string fname = Lower(parts.back());
    parts.pop_back();
    int code = -1;
    for (std::size_t i = 0; i < kResampleNames.size(); ++i)
      if (fname == kResampleNames[i]) code = int(i);
    if (code < 0) {
      std::string known;
      for (const char* n : kResampleNames) known += std::string(known.empty() ? "" : ", ") + n;
      BadSpec(spec, "unknown resample filter '" + PrintableName(fname) + "' (known: " + known + ")");
    }
    result.ResampleFilter = code;
  }
  if (parts.size() > def->Params.size()) {
    const std::size_t n = def->Params.size();
    const bool allRequired = std::isnan(def->Params.back().Default);
    BadSpec(spec, std::string(def->Name) + " takes " + (allRequired ? "" : "at most ") + CountWord(n) +
                      (n == 1 ? " value" : " values") +
                      (def->TakesResampleFilter ? " and a filter name, e.g. " + example + ",lanczos3"
                                                : ", e.g. " + example));
  }

  for (std::size_t i = 0; i < def->Params.size(); ++i) {
    const TParamDef& p = def->Params[i];
    double v = p.Default;
    if (i < parts.size()) {
      if (!ParseNumber(parts[i], p.Integer, v) || v < p.Min || v > p.Max || (p.MinExclusive && v <= p.Min))
        BadSpec(spec, std::string(p.Name) + " must be " + FormatRange(p) + ", not '" + PrintableName(parts[i]) + "'");
    } else if (std::isnan(v)) {
      std::size_t required = 0;
      for (const TParamDef& q : def->Params) required += std::isnan(q.Default) ? 1 : 0;
      BadSpec(spec, std::string(def->Name) + " needs " + (required == 1 ? "a value" : CountWord(required) + " values") +
                        ", e.g. " + example);
    }
    result.Args.push_back(v);
  }
  if (result.Kind == TFilterKind::Resample && result.Args[0] == -1 && result.Args[1] == -1)
    BadSpec(spec, "W and H cannot both be -1");
  return result;
}

}  // namespace

TOptions ParseCommandLine(const std::vector<std::string>& args) {
  TOptions o;
  bool info = false, help = false, version = false, haveOutDir = false;
  bool saveOptions = false;
  std::vector<std::string> positional;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // Split "--name=value" and "-xVALUE".
    std::string name = a;
    std::optional<std::string> inlineValue;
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
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw EUsage("option " + name + " needs a value");
      return args[++i];
    };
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
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      if (ext.empty() || ext.find_first_of("/\\") != std::string::npos || ext.find('\0') != std::string::npos)
        throw EUsage("--format needs an extension such as png, not '" + PrintableName(ext) + "'");
      o.Format = ext;
    } else if (name == "-q" || name == "--quality") {
      o.Quality = ParseInt(name, value(), 1, 100);
      saveOptions = true;
    } else if (name == "--png-compression") {
      o.PngCompression = ParseInt(name, value(), 0, 9);
      saveOptions = true;
    } else if (name == "--progressive") {
      noValue();
      o.Progressive = true;
      saveOptions = true;
    } else if (name == "--j2k-rate") {
      const std::string v = value();
      double r = 0;
      if (!ParseNumber(v, false, r) || r <= 0 || r > 1)
        throw EUsage("--j2k-rate needs a number above 0 up to 1, not '" + PrintableName(v) + "'");
      o.J2kRate = r;
      saveOptions = true;
    } else if (name == "-j" || name == "--jobs") {
      o.Jobs = ParseInt(name, value(), 1, 1024);
    } else if (name == "--threads") {
      o.Threads = ParseInt(name, value(), 1, 1024);
    } else if (name == "--auto-orient") {
      noValue();
      o.AutoOrient = true;
    } else if (name == "--quiet") {
      noValue();
      o.Quiet = true;
    } else if (name == "--info") {
      noValue();
      info = true;
    } else {
      throw EUsage("unknown option '" + PrintableName(name) + "'");
    }
  }

  if (help) {
    o.Mode = TMode::Help;
    return o;
  }
  if (version) {
    o.Mode = TMode::Version;
    return o;
  }
  if (info) {
    if (!o.Filters.empty() || haveOutDir || !o.Format.empty() || saveOptions || o.AutoOrient)
      throw EUsage("--info takes only input files (and -j, --threads, --quiet)");
    if (positional.empty()) throw EUsage("--info needs at least one input file");
    o.Mode = TMode::Info;
    o.Inputs = positional;
    return o;
  }
  if (haveOutDir) {
    if (positional.empty()) throw EUsage("-d needs at least one input file");
    o.Mode = TMode::OutDir;
    o.Inputs = positional;
    return o;
  }
  if (!o.Format.empty()) throw EUsage("--format goes with -d; otherwise OUTPUT's extension picks the format");
  if (positional.size() != 2)
    throw EUsage(positional.size() < 2 ? "missing OUTPUT (or use -d OUTDIR for several inputs)"
                                       : "too many files; use -d OUTDIR for several inputs");
  o.Mode = TMode::Single;
  o.Inputs = {positional[0]};
  o.Output = positional[1];
  if (o.Inputs[0].empty() || o.Output.empty()) throw EUsage("empty file name");
  return o;
}

std::string ShortUsage() {
  return "usage: vistrel-batch [OPTIONS] INPUT OUTPUT\n"
         "       vistrel-batch [OPTIONS] -d OUTDIR INPUT...\n"
         "       vistrel-batch --info INPUT...\n"
         "Try 'vistrel-batch --help' for the options.\n";
}

std::string VersionText() {
#ifdef VX_VERSION
  return "vistrel-batch " VX_VERSION "\n";
#else
  return "vistrel-batch\n";
#endif
}

std::string HelpText(const std::string& formats, int cores) {
  const std::string coresHere = cores > 0 ? " (" + std::to_string(cores) + " here)" : "";
  return "usage: vistrel-batch [OPTIONS] INPUT OUTPUT\n"
         "       vistrel-batch [OPTIONS] -d OUTDIR INPUT...\n"
         "       vistrel-batch --info INPUT...\n"
         "\n"
         "Loads each INPUT (format from the extension, then from the content), applies the\n"
         "filters in the order given and saves the result (format from the output's extension).\n"
         "\n"
         "Options:\n"
         "  -f, --filter SPEC        apply a filter; repeatable, applied in order\n"
         "  -d, --output-dir OUTDIR  write each input to OUTDIR under its own file name\n"
         "      --format EXT         with -d: replace the extension (and so the format) by EXT\n"
         "  -q, --quality N          JPEG quality, 1 to 100\n"
         "      --png-compression N  PNG compression level, 0 to 9\n"
         "      --progressive        progressive JPEG\n"
         "      --j2k-rate R         JPEG 2000 rate, above 0 up to 1\n"
         "  -j, --jobs N             process up to N files at once (default: the cores this\n"
         "                           process may use" + coresHere + ", divided by --threads;\n"
         "                           fewer when the images would not fit in memory)\n"
         "      --threads N          use at most N threads inside each file (default: all)\n"
         "      --auto-orient        turn the pixels as the EXIF orientation says and reset it\n"
         "      --quiet              no progress display\n"
         "      --info               print name, format code, format name, width, height,\n"
         "                           bits per sample, samples per pixel, dpi x, dpi y (tab-separated)\n"
         "  -h, --help               show this text\n"
         "      --version            show the version\n"
         "\n"
         "Filters (SPEC; a spec may give only its first values, the others keep their defaults):\n"
         "  autoenhance1[=SubsampledSize,Slope,Cut,Neighbour]     default 60,20,25,2\n"
         "  autoenhance2[=ScaleCount,ScaleCurve,Variance,ScaleHigh,Luminance]\n"
         "                                                        default 3,2,1.8,200,1\n"
         "  autoenhance3[=Gamma,Saturation]                       default 0.35,80\n"
         "  tint=Amount               turn the hue by Amount degrees\n"
         "  contrast=vv               -100 to 100\n"
         "  brightness=V              add V (-255 to 255) to red, green and blue\n"
         "  intensity=R,G,B           add R, G and B (-255 to 255 each)\n"
         "  softshadow=Radius,Offset  drop shadow to the bottom right, merged onto white\n"
         "  resample=W,H[,FILTER]     new size (-1: keep the aspect ratio, 0: keep that side);\n"
         "                            FILTER: none (default), triangle, hermite, bell, bspline,\n"
         "                            lanczos3, mitchell, nearest, linear\n"
         "\n"
         "An input is never overwritten unless OUTPUT names it explicitly; an output is written\n"
         "completely or not at all. Exit status: 0 success, 1 a file failed, 2 usage error,\n"
         "130 interrupted.\n" +
         (formats.empty() ? std::string() : "\n" + formats);
}

std::string PrintableName(std::string_view name) {
  std::string r;
  r.reserve(name.size());
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    } else {
      r += char(c);
    }
  }
  return r;
}

}  // namespace vxbatch
