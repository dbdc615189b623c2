// The ordered loops and sums shared by the automatic enhancements.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "suite/proc/autoenhance_rows.h"

using vx_autoenhance::FollowInOrder;
using vx_autoenhance::TOrderedMoments;

namespace {

struct TPlain {
  float sum = 0, sumSq = 0;
  void Add(const std::vector<float>& a) {
    for (float v : a) {
      sum += v;
      sumSq = float(double(sumSq) + double(v) * double(v));
    }
  }
};

std::vector<float> Normal(std::size_t n, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.1f, sigma);
  std::vector<float> a(n);
  for (float& v : a) v = d(rng);
  return a;
}

// After a first value sets the sum of squares to 2^24 (float step 2), squares of 1 fall
// exactly half way between two floats and the parity of the sum decides; 1.5 (2.25) moves
// the sum by one step, so the parity keeps changing.
std::vector<float> Ties(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<float> a(n, 1.0f);
  a[0] = 4096;
  for (std::size_t i = 1; i < n; ++i)
    if (rng() % 3 == 0) a[i] = -1.5f;
  return a;
}

TEST(OrderedMoments, BitForBitTheOrderedLoop) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  auto with = [](std::vector<float> a, std::size_t at, float v) {
    a[at] = v;
    return a;
  };
  auto ramp = [](std::size_t n) {  // growing values: the sum of squares changes binade often
    std::vector<float> a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = float(std::pow(1.0001, double(i))) - 0.9f;
    return a;
  };
  const struct {
    std::string name;
    std::vector<float> values;
  } cases[] = {
      {"retinex-like", Normal(200000, 3, 1)},
      {"small", Normal(50000, 1e-3f, 2)},
      {"ramp", ramp(100000)},
      {"ties", Ties(20000, 3)},
      {"zeros", std::vector<float>(5000, 0.0f)},
      {"subnormal squares", std::vector<float>(5000, 1e-20f)},
      {"overflow", std::vector<float>(3000, 3e18f)},
      {"nan", with(Normal(5000, 3, 4), 3000, nan)},
      {"inf", with(Normal(5000, 3, 5), 2500, -inf)},
  };
  for (const auto& c : cases) {
    TPlain want;
    want.Add(c.values);
    // Whole, and in rows of several lengths (blocks then start at other places), with vectors
    // of two and of four doubles.
    for (bool wide : {false, true})
      for (std::size_t row : {c.values.size(), std::size_t(1), std::size_t(7), std::size_t(1500), std::size_t(6000)}) {
        TOrderedMoments m(wide);
        for (std::size_t i = 0; i < c.values.size(); i += row)
          m.Add(c.values.data() + i, std::min(row, c.values.size() - i));
        const std::string where = c.name + " row " + std::to_string(row) + (wide ? " wide" : "");
        EXPECT_EQ(std::bit_cast<std::uint32_t>(m.Sum()), std::bit_cast<std::uint32_t>(want.sum)) << where;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(m.SumSq()), std::bit_cast<std::uint32_t>(want.sumSq))
            << where << ": " << m.SumSq() << " want " << want.sumSq;
      }
  }
}

// Every item once, every follow-up on the calling thread in order and after its item, also
// when the items outnumber or are outnumbered by the threads, and in an arena of one thread.
TEST(FollowInOrder, FollowsEveryItemInOrderOnTheCallingThread) {
  auto check = [](int n) {
    std::vector<std::atomic<int>> runs(std::size_t(std::max(n, 1)));
    std::vector<int> followed;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false, early = false;
    FollowInOrder(
        n, true, [&](int i) { runs[std::size_t(i)]++; },
        [&](int i) {
          elsewhere = elsewhere || std::this_thread::get_id() != caller;
          early = early || runs[std::size_t(i)].load() != 1;
          followed.push_back(i);
        });
    std::vector<int> want(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) want[std::size_t(i)] = i;
    EXPECT_EQ(followed, want) << n;
    EXPECT_FALSE(elsewhere) << n;
    EXPECT_FALSE(early) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(runs[std::size_t(i)].load(), 1) << n << " " << i;
  };
  for (int round = 0; round < 50; ++round)
    for (int n : {0, 1, 3, 40, 1000}) check(n);
  tbb::task_arena(1).execute([&] { check(100); });
  tbb::task_arena(2).execute([&] { check(100); });
}

TEST(FollowInOrder, AFailureStopsTheLoopAndReachesTheCaller) {
  for (bool inWork : {true, false}) {
    std::atomic<int> ran{0};
    int followed = 0;
    EXPECT_THROW(FollowInOrder(
                     100000, true,
                     [&](int i) {
                       ran++;
                       if (inWork && i == 50) throw std::runtime_error("work");
                       // Each item costs some 20 us, so that the whole range takes the pool
                       // seconds: a loop that did not stop would run it all even when the
                       // calling thread is held up on a loaded machine.
                       const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                       while (std::chrono::steady_clock::now() < until) {
                       }
                     },
                     [&](int i) {
                       if (!inWork && i == 50) throw std::runtime_error("after");
                       ++followed;
                     }),
                 std::runtime_error)
        << inWork;
    EXPECT_LE(followed, 50) << inWork;
    EXPECT_LT(ran.load(), 100000) << inWork;
  }
}

}  // namespace
