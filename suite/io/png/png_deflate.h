#pragma once
// The image data of a PNG (its filtered rows) compressed in blocks by the oneTBB pool's threads
// at once, as pigz compresses: each block is deflated with the 32 KiB before it as its
// dictionary and ends on a byte boundary (a sync flush), so that the blocks together form one
// zlib stream that any PNG reader inflates. About as small as one deflate of the whole (the
// dictionary keeps the matches across block edges) and many times faster on many cores.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vxpng {

struct TDeflaters;

class TBlockDeflate {
public:
  // emit receives the zlib stream in pieces, in order; a false return stops the compression.
  TBlockDeflate(int level, std::function<bool(const std::uint8_t*, std::size_t)> emit);
  ~TBlockDeflate();
  TBlockDeflate(const TBlockDeflate&) = delete;
  TBlockDeflate& operator=(const TBlockDeflate&) = delete;

  // Appends n bytes of the stream's input. False when compressing or emitting failed.
  bool Add(const std::uint8_t* data, std::size_t n);
  // The last block and the stream's end. False when compressing or emitting failed.
  bool Finish();
  // Bytes this holds at most beside its caller's (inputs, outputs and deflate states).
  // The destructor waits for a compression still running.
  static std::size_t WorkBytes();
  // The largest piece emit receives at once.
  static std::size_t MaxPieceBytes();

private:
  struct TBlock {
    std::vector<std::uint8_t> in;
    std::uint32_t adler = 1;
    bool ok = false;
  };
  // Blocks compressed together, with the 32 KiB of input before their first one.
  struct TWindow {
    std::vector<TBlock> blocks;
    std::size_t filled = 0;  // blocks that hold input
    std::vector<std::uint8_t> dict;
  };
  void Compress(TWindow& w, bool last);
  bool Emit(TWindow& w, bool last);
  // Starts the compression of the current window and makes the other one current.
  bool Launch();
  bool WaitAndEmit();

  int fLevel;
  std::function<bool(const std::uint8_t*, std::size_t)> fEmit;
  // One window fills while the other one is compressed on the pool.
  TWindow fWindows[2];
  // The compressed blocks of the window at work: only one window is compressed at a time, and
  // it is emitted before the next one starts.
  std::vector<std::vector<std::uint8_t>> fOut;
  int fCurrent = 0;
  bool fPending = false;  // the other window is being compressed
  std::uint32_t fAdler = 1;
  bool fHeader = false, fFailed = false;
  std::unique_ptr<TDeflaters> fDeflaters;  // one deflate state a thread, and the running task
};

}  // namespace vxpng
