#include "suite/io/png/png_deflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <tbb/parallel_for.h>
#include <zlib.h>

#include "suite/bitmap/poolthreads.h"

namespace vxpng {
namespace {

constexpr std::size_t kBlockBytes = std::size_t(64) << 10;
constexpr std::size_t kDictBytes = std::size_t(32) << 10;
// Blocks compressed together: enough for the pool, few enough to keep the memory small.
constexpr int kMaxWindow = 8;

// A raw deflate state of one thread, reset for every block.
struct TDeflater {
  z_stream z{};
  int level = -2;
  bool ready = false;
  ~TDeflater() {
    if (ready) deflateEnd(&z);
  }
  bool Reset(int lvl) {
    if (ready && level == lvl) return deflateReset(&z) == Z_OK;
    if (ready) deflateEnd(&z);
    ready = deflateInit2(&z, lvl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    level = lvl;
    return ready;
  }
};

int WindowBlocks() { return std::clamp(VXPoolThreads(), 1, kMaxWindow); }

}  // namespace

// The deflate states, and a thread of the stream's own that runs a window's compression (on
// the pool) while the caller fills the next window: the caller may be a different pool thread
// at every call, so the hand-over is a plain mutex and condition, not a task of the pool.
struct TDeflaters {
  // Deflate states, one for each block at work (not one for each thread that ever took one).
  std::mutex statesMutex;
  std::vector<std::unique_ptr<TDeflater>> states;
  std::unique_ptr<TDeflater> Take() {
    std::lock_guard lock(statesMutex);
    if (states.empty()) return std::make_unique<TDeflater>();
    std::unique_ptr<TDeflater> d = std::move(states.back());
    states.pop_back();
    return d;
  }
  void Give(std::unique_ptr<TDeflater> d) {
    std::lock_guard lock(statesMutex);
    states.push_back(std::move(d));
  }
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> job;  // the compression to run; empty when none waits
  bool busy = false, quit = false;
  std::thread thread;

  TDeflaters() {
    thread = std::thread([this] {
      std::unique_lock lock(m);
      for (;;) {
        cv.wait(lock, [this] { return quit || job; });
        if (!job) return;
        std::function<void()> run = std::move(job);
        job = nullptr;
        lock.unlock();
        run();
        lock.lock();
        busy = false;
        cv.notify_all();
      }
    });
  }
  ~TDeflaters() {
    {
      std::lock_guard lock(m);
      quit = true;
    }
    cv.notify_all();
    thread.join();
  }
  void Run(std::function<void()> f) {
    std::lock_guard lock(m);
    job = std::move(f);
    busy = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return !busy; });
  }
};

TBlockDeflate::TBlockDeflate(int level, std::function<bool(const std::uint8_t*, std::size_t)> emit)
    : fLevel(std::clamp(level, 0, 9)), fEmit(std::move(emit)), fDeflaters(std::make_unique<TDeflaters>()) {
  const std::size_t blocks = std::size_t(WindowBlocks());
  for (TWindow& w : fWindows) {
    w.blocks.resize(blocks);
    // Each input is filled to exactly one block: no growth, and no copy of the old buffer.
    for (TBlock& b : w.blocks) b.in.reserve(kBlockBytes);
  }
  fOut.resize(blocks);
}

TBlockDeflate::~TBlockDeflate() {
  if (fPending) fDeflaters->Wait();
}

std::size_t TBlockDeflate::WorkBytes() {
  // Per block of both windows its input, per block at work its output and a deflate state
  // (window and hash chains).
  return std::size_t(kMaxWindow) * (3 * kBlockBytes + (std::size_t(272) << 10)) + 2 * kDictBytes;
}

std::size_t TBlockDeflate::MaxPieceBytes() {
  // Above deflateBound of a block plus Compress's slack (zlib's bound of a 64 KiB input stored
  // is about 64 KiB + 30 bytes).
  return kBlockBytes + (kBlockBytes >> 6) + 128;
}

bool TBlockDeflate::Add(const std::uint8_t* data, std::size_t n) {
  while (n > 0 && !fFailed) {
    TWindow& w = fWindows[fCurrent];
    TBlock& b = w.blocks[w.filled];
    const std::size_t take = std::min(n, kBlockBytes - b.in.size());
    b.in.insert(b.in.end(), data, data + take);
    data += take;
    n -= take;
    if (b.in.size() == kBlockBytes && ++w.filled == w.blocks.size() && !Launch()) fFailed = true;
  }
  return !fFailed;
}

bool TBlockDeflate::Launch() {
  // The window before this one is done and emitted first: its end is this one's dictionary.
  if (!WaitAndEmit()) return false;
  TWindow& w = fWindows[fCurrent];
  fDeflaters->Run([this, &w] { Compress(w, false); });
  fPending = true;
  TWindow& next = fWindows[1 - fCurrent];
  const std::vector<std::uint8_t>& end = w.blocks[w.filled - 1].in;
  const std::size_t dn = std::min(end.size(), kDictBytes);
  next.dict.assign(end.end() - std::ptrdiff_t(dn), end.end());
  for (TBlock& b : next.blocks) b.in.clear();
  next.filled = 0;
  fCurrent = 1 - fCurrent;
  return true;
}

bool TBlockDeflate::WaitAndEmit() {
  if (!fPending) return true;
  fDeflaters->Wait();
  fPending = false;
  return Emit(fWindows[1 - fCurrent], false);
}

bool TBlockDeflate::Finish() {
  if (fFailed || !WaitAndEmit()) return false;
  // The last block holds the end of the stream (it may be empty).
  TWindow& w = fWindows[fCurrent];
  if (w.filled < w.blocks.size()) ++w.filled;
  Compress(w, true);
  return Emit(w, true);
}

void TBlockDeflate::Compress(TWindow& w, bool last) {
  const std::size_t count = w.filled;
  tbb::parallel_for(std::size_t(0), count, [&](std::size_t k) {
    TBlock& b = w.blocks[k];
    std::vector<std::uint8_t>& out = fOut[k];
    b.ok = false;
    std::unique_ptr<TDeflater> state = fDeflaters->Take();
    struct TGiveBack {
      TDeflaters& to;
      std::unique_ptr<TDeflater>& state;
      ~TGiveBack() { to.Give(std::move(state)); }
    } giveBack{*fDeflaters, state};
    TDeflater& d = *state;
    if (!d.Reset(fLevel)) return;
    // The dictionary: the 32 KiB of input just before this block.
    const std::vector<std::uint8_t>& before = k == 0 ? w.dict : w.blocks[k - 1].in;
    const std::size_t dn = std::min(before.size(), kDictBytes);
    if (dn && deflateSetDictionary(&d.z, before.data() + before.size() - dn, uInt(dn)) != Z_OK) return;
    const bool final = last && k + 1 == count;
    out.resize(deflateBound(&d.z, uLong(b.in.size())) + 64);
    d.z.next_in = b.in.data();
    d.z.avail_in = uInt(b.in.size());
    d.z.next_out = out.data();
    d.z.avail_out = uInt(out.size());
    const int r = deflate(&d.z, final ? Z_FINISH : Z_SYNC_FLUSH);
    if (final ? r != Z_STREAM_END : (r != Z_OK || d.z.avail_in != 0)) return;
    out.resize(out.size() - d.z.avail_out);
    b.adler = std::uint32_t(adler32(1, b.in.data(), uInt(b.in.size())));
    b.ok = true;
  });
}

bool TBlockDeflate::Emit(TWindow& w, bool last) {
  if (!fHeader) {
    // CMF: deflate with a 32 KiB window; FLG: zlib's level class, then the check bits.
    const int flevel = fLevel < 2 ? 0 : fLevel < 6 ? 1 : fLevel == 6 ? 2 : 3;
    const unsigned cmf = 0x78, flg0 = unsigned(flevel) << 6;
    const std::uint8_t head[2] = {std::uint8_t(cmf), std::uint8_t(flg0 + (31 - (cmf * 256 + flg0) % 31) % 31)};
    if (!fEmit(head, 2)) return false;
    fHeader = true;
  }
  for (std::size_t k = 0; k < w.filled; ++k) {
    TBlock& b = w.blocks[k];
    if (!b.ok) return false;
    fAdler = std::uint32_t(adler32_combine(fAdler, b.adler, z_off_t(b.in.size())));
    if (!fOut[k].empty() && !fEmit(fOut[k].data(), fOut[k].size())) return false;
  }
  if (!last) return true;
  const std::uint8_t tail[4] = {std::uint8_t(fAdler >> 24), std::uint8_t(fAdler >> 16), std::uint8_t(fAdler >> 8),
                                std::uint8_t(fAdler)};
  return fEmit(tail, 4);
}

}  // namespace vxpng
