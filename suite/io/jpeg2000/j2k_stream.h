#pragma once
// OpenJPEG streams over our streams, and the codec handles, released on every path.
#include <cstdint>

#include <openjpeg.h>

class TStream;

namespace vxj2k {

struct StreamCtx {
  TStream* stream;
  std::int64_t base;     // stream position of the first byte of the code
  bool failed = false;
  bool ended = false;    // the decoder asked for data past the end
};

// A reading (input) or writing stream over ctx.stream, starting at ctx.base.
opj_stream_t* MakeStream(StreamCtx& ctx, bool input);

struct Owned {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

// Silences the library's messages (they are not ours to print); with ctx, the messages that
// tell of data that stops short set ctx->ended.
void Quiet(opj_codec_t* codec, StreamCtx* ctx = nullptr);

// Worker threads for OpenJPEG's own parallel coding (the cores, at most 8).
int CodecThreads();

}  // namespace vxj2k
