// What every filter owes its callers, checked once over the table of descriptors: the alpha plane
// left alone, one thread and many alike, a bitmap in a temporary file alike, the undo step's
// caption and operation, and the frame's conversion and events. What is particular to a filter
// stays in its own test file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "suite/proc/filters.h"
#include "tests/suite/proc/proc_test_util.h"
#include "tests/suite/proc/test_autoenhance_common.h"

namespace {

// Values for the parameters that have no default; every other parameter takes its default.
const std::map<std::string_view, double> kSample = {
    {"Amount", 40}, {"vv", 30}, {"V", 20}, {"R", 10}, {"G", -20}, {"B", 30}, {"Radius", 3}, {"Offset", 4},
};

std::vector<double> SampleArgs(const TFilterDescriptor& d) {
  std::vector<double> args;
  for (const TFilterParam& p : d.Params) {
    const auto it = kSample.find(p.Name);
    args.push_back(p.Required() && it != kSample.end() ? it->second : p.Default);
  }
  return args;
}

// The filter through its descriptor on a component around bmp.
void Apply(const TFilterDescriptor& d, TVXBitmap& bmp, const TVXProgressEvent& progress = {}) {
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->OnProgress = progress;
  d.Apply(*proc, SampleArgs(d));
}

// Filters whose colours depend on the alpha plane, which tells them where the object is.
bool ReadsAlpha(const TFilterDescriptor& d) { return d.Name == "softshadow" || d.Name == "innershadow"; }

class EveryFilter : public testing::TestWithParam<const TFilterDescriptor*> {};

TEST_P(EveryFilter, DeclarationIsComplete) {
  const TFilterDescriptor& d = *GetParam();
  EXPECT_EQ(FindFilter(d.Name), &d);
  EXPECT_NE(d.Apply, nullptr);
  EXPECT_FALSE(d.Summary.empty());
  EXPECT_FALSE(d.Caption().empty());
  std::set<std::string_view> names;
  for (const TFilterParam& p : d.Params) {
    EXPECT_TRUE(names.insert(p.Name).second) << p.Name << " twice";
    EXPECT_TRUE(p.Required() ? kSample.count(p.Name) == 1 : p.Accepts(p.Default)) << p.Name;
    EXPECT_FALSE(p.Accepts(p.Min - 1)) << p.Name;
    EXPECT_FALSE(p.Accepts(p.Max + 1)) << p.Name;
    EXPECT_FALSE(p.Range().empty());
  }
}

TEST_P(EveryFilter, AlphaPlaneIsLeftAlone) {
  const TFilterDescriptor& d = *GetParam();
  if (d.AddsAlpha) GTEST_SKIP() << "its result is the alpha plane";
  auto with = ae_test::Photo(90, 60, 12);
  ae_test::AddAlphaPattern(*with);
  const auto alpha = ae_test::AlphaBytes(*with);
  auto without = ae_test::Photo(90, 60, 12);
  Apply(d, *with);
  Apply(d, *without);
  EXPECT_EQ(ae_test::AlphaBytes(*with), alpha);
  if (!ReadsAlpha(d)) {
    EXPECT_EQ(without->AlphaChannelOpt(), nullptr);
    EXPECT_EQ(ae_test::Bytes(*with), ae_test::Bytes(*without));
  }
}

// Large enough for the parallel paths; a temporary file takes the sequential one.
TEST_P(EveryFilter, OneThreadManyThreadsAndFileStorageAgree) {
  const TFilterDescriptor& d = *GetParam();
  auto filter = [&](TVXBitmap& bmp, const TVXProgressEvent& progress) { Apply(d, bmp, progress); };
  const std::vector<int> progress = proctest::ExpectRunsAlike(filter, 800, 600, vx24RGB, 21);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
}

TEST_P(EveryFilter, FrameConvertsSnapshotsAndFinishes) {
  // The captions and operation numbers of the undo history, written out once more here so that a
  // slip in a declaration shows.
  const std::map<std::string_view, std::pair<std::string, int>> kUndo = {
      {"autoenhance1", {"Auto-Enhance", 10}}, {"autoenhance2", {"Auto-Enhance", 11}},
      {"autoenhance3", {"Auto-Enhance", 12}}, {"tint", {"Adjust Tint", 8}},
      {"contrast", {"Contrast", 23}},         {"brightness", {"Adjust RGB", 57}},
      {"intensity", {"Adjust RGB", 57}},      {"softshadow", {"Add Soft Shadow", 2}},
      {"innershadow", {"Add Inner Shadow", 2}}, {"gamma", {"Gamma and Saturation", 0}},
  };
  const TFilterDescriptor& d = *GetParam();
  ASSERT_EQ(kUndo.count(d.Name), 1u) << "a new filter: add its caption and operation here";
  TObject owner;
  TVistrelProc proc(&owner);
  TVXBitmap bmp(24, 16, vx8g, 90);
  proc.SetAttachedVXBitmap(&bmp);
  ae_test::TEvents ev;
  ev.Hook(proc);
  d.Apply(proc, SampleArgs(d));

  if (!d.Formats.Empty()) {
    EXPECT_TRUE(d.Formats.Contains(bmp.PixelFormat())) << bmp.PixelFormat();
  }
  ASSERT_EQ(proc.UndoCount(), 1);
  proctest::ExpectUndoStep(proc, 0, kUndo.at(d.Name).first, kUndo.at(d.Name).second);
  EXPECT_EQ(proc.UndoCaptions(0), d.Caption());
  ASSERT_GE(ev.order.size(), 2u);
  EXPECT_EQ(ev.order[ev.order.size() - 2], "p100");
  EXPECT_EQ(ev.order.back(), "f");
  EXPECT_EQ(std::count(ev.order.begin(), ev.order.end(), "f"), 1);
  EXPECT_EQ(proc.ProgressTask(), vxtUnknown);
}

// A stop asked for at the first report ends the filter at its next report below 100, whatever
// the filter (its own progress bookkeeping must not swallow it): EVXStopped and no finish. Only
// a filter whose next report is 100 (as a run without the stop shows) may finish.
TEST_P(EveryFilter, AStopAskedForDuringTheWorkEndsIt) {
  const TFilterDescriptor& d = *GetParam();
  ae_test::TEvents free;
  {
    auto bmp = ae_test::Photo(300, 200, 5);
    Apply(d, *bmp, free.Handler());
  }
  ASSERT_GE(free.progress.size(), 2u);
  auto bmp = ae_test::Photo(300, 200, 5);
  TVXStopToken stop;
  auto proc = TVistrelProc::CreateFromBitmap(bmp.get());
  proc->StopToken = &stop;
  ae_test::TEvents ev;
  ev.Hook(*proc);
  const TVXProgressEvent record = proc->OnProgress;
  proc->OnProgress = [&](TObject* s, int per) {
    record(s, per);
    stop.Request();
  };
  bool stopped = false;
  try {
    d.Apply(*proc, SampleArgs(d));
  } catch (const EVXStopped&) {
    stopped = true;
  }
  EXPECT_EQ(stopped, free.progress[1] < 100) << "next report " << free.progress[1];
  if (stopped) {
    EXPECT_EQ(ev.progress, std::vector<int>{free.progress[0]}) << "reports after the stop";
    EXPECT_EQ(std::count(ev.order.begin(), ev.order.end(), "f"), 0);
  }
}

// A format the filter does not take, with conversion off: nothing changes and nothing is reported.
TEST_P(EveryFilter, RefusedFormatChangesNothing) {
  const TFilterDescriptor& d = *GetParam();
  if (d.Formats.Empty()) GTEST_SKIP() << "takes every format";
  TVXBitmap bmp(6, 5, vx8g, 0);
  bmp.Scanline(0)[0] = 77;
  auto proc = TVistrelProc::CreateFromBitmap(&bmp);
  proc->SetAutoConvertFormat(false);
  ae_test::TEvents ev;
  ev.Hook(*proc);
  d.Apply(*proc, SampleArgs(d));
  EXPECT_EQ(bmp.PixelFormat(), vx8g);
  EXPECT_EQ(bmp.Scanline(0)[0], 77);
  EXPECT_TRUE(ev.order.empty());
}

INSTANTIATE_TEST_SUITE_P(Descriptors, EveryFilter, testing::ValuesIn(FilterDescriptors().begin(), FilterDescriptors().end()),
                         [](const testing::TestParamInfo<const TFilterDescriptor*>& info) {
                           return std::string(info.param->Name);
                         });

TEST(FilterTable, NamesAreUniqueAndUnknownNamesAreNotFound) {
  std::set<std::string_view> names;
  for (const TFilterDescriptor* d : FilterDescriptors()) EXPECT_TRUE(names.insert(d->Name).second) << d->Name;
  EXPECT_EQ(FindFilter("Contrast"), nullptr);  // names are exact
  EXPECT_EQ(FindFilter(""), nullptr);
  EXPECT_EQ(FindFilter("resample"), nullptr);  // a bitmap operation, not a filter of the component
}

TEST(FilterTable, RangesAndMemoryEstimates) {
  const TFilterParam gamma = FindFilter("autoenhance3")->Params[0];
  EXPECT_FALSE(gamma.Accepts(0));  // above 0
  EXPECT_TRUE(gamma.Accepts(1e-9));
  EXPECT_EQ(gamma.Range(), "a number above 0 up to 100");
  const TFilterParam slope = FindFilter("autoenhance1")->Params[1];
  EXPECT_FALSE(slope.Accepts(2.5));  // whole numbers only
  EXPECT_EQ(slope.Range(), "an integer from 0 to 89");
  EXPECT_EQ(FindFilter("tint")->Params[0].Range(), "an integer");

  // Auto enhance 2 holds far less with the luma only than with every channel.
  EXPECT_DOUBLE_EQ(FindFilter("autoenhance2")->WorkBytes(2000, 1000, std::vector<double>{3, 2, 1.8, 200, 1}), 20e6);
  EXPECT_DOUBLE_EQ(FindFilter("autoenhance2")->WorkBytes(2000, 1000, std::vector<double>{3, 2, 1.8, 200, 0}), 56e6);
  EXPECT_EQ(FindFilter("contrast")->WorkBytes(2000, 1000, std::vector<double>{10}), 0);
  // The shadow grows the image by max(1, 2 * Offset + trunc(5 * Radius)) on each axis.
  double w = 100, h = 50;
  const std::vector<double> shadow{2.5, 3};
  FindFilter("softshadow")->ResultSize(w, h, shadow);
  EXPECT_EQ(w, 118);
  EXPECT_EQ(h, 68);
  EXPECT_DOUBLE_EQ(FindFilter("softshadow")->WorkBytes(100, 50, shadow), 118 * 68 * 5.0);
}

}  // namespace
