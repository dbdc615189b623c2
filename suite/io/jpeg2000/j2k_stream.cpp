/*
 * Adapts a TStream to OpenJPEG's callback streams. MakeStream installs the callbacks and passes
 * the StreamCtx as their user pointer, so the context must outlive the stream. The reading,
 * writing, skipping and seeking callbacks catch exceptions, which must not unwind through a C
 * library, and record them in failed. Running out of input sets ended instead, and Quiet lets the
 * library's own messages set it too.
 */
#include "suite/io/jpeg2000/j2k_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/bitmap/poolthreads.h"
#include "suite/io/vxstream.h"

namespace vxj2k {
namespace {

OPJ_SIZE_T ReadFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* c = static_cast<StreamCtx*>(user);
  try {
    const std::int64_t got = c->stream->Read(buf, std::int64_t(n));
    // OpenJPEG takes -1, not 0, as the end of a stream, so an empty read is turned into -1 below.
    if (got <= 0) c->ended = true;
    return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
  } catch (...) {
    c->failed = true;
    return OPJ_SIZE_T(-1);
  }
}

OPJ_SIZE_T WriteFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* c = static_cast<StreamCtx*>(user);
  try {
    const std::int64_t put = c->stream->Write(buf, std::int64_t(n));
    // A short write marks the context as failed, though the partial count is still returned.
    if (put != std::int64_t(n)) c->failed = true;
    return put > 0 ? OPJ_SIZE_T(put) : OPJ_SIZE_T(-1);
  } catch (...) {
    c->failed = true;
    return OPJ_SIZE_T(-1);
  }
}

OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<StreamCtx*>(user);
  try {
    const std::int64_t before = c->stream->Position();
    const std::int64_t size = c->stream->Size();
    // Reading never skips past the end of the data.
    const std::int64_t target = std::min<std::int64_t>(before + n, std::max(size, before));
    // At position 90 of 100, a skip of 30 stops at 100, sets ended and returns 10.
    if (target < before + n) c->ended = true;
    c->stream->SetPosition(target);
    return OPJ_OFF_T(target - before);
  } catch (...) {
    c->failed = true;
    return -1;
  }
}

// Writing may skip forward to leave room for a box header filled in later.
OPJ_OFF_T SkipWriteFn(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<StreamCtx*>(user);
  try {
    const std::int64_t before = c->stream->Position();
    const std::int64_t size = c->stream->Size();
    const std::int64_t target = before + n;
    // At position 90 of 100, a skip of 20 appends 10 zero bytes and leaves the stream at 110.
    if (target > size) {
      c->stream->Seek(0, TSeekOrigin::soEnd);
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(target - size));
      c->stream->WriteBuffer(zeros.data(), std::int64_t(zeros.size()));
    } else {
      c->stream->SetPosition(target);
    }
    return n;
  } catch (...) {
    c->failed = true;
    return -1;
  }
}

OPJ_BOOL SeekFn(OPJ_OFF_T pos, void* user) {
  auto* c = static_cast<StreamCtx*>(user);
  try {
    // OpenJPEG counts from the first byte of the code, so base is added to get the stream's own
    // position.
    c->stream->SetPosition(c->base + pos);
    return OPJ_TRUE;
  } catch (...) {
    c->failed = true;
    return OPJ_FALSE;
  }
}

void Silent(const char*, void*) {}

// OpenJPEG knows the length of the data and stops at its end without asking for more; what it
// says then is how a reader learns that the data stopped short.
void NoteEnd(const char* message, void* user) {
  static const char* const kPhrases[] = {"bytes remaining", "stream length", "Stream too short", "reached its end"};
  if (!message) return;
  for (const char* phrase : kPhrases)
    if (std::strstr(message, phrase)) static_cast<StreamCtx*>(user)->ended = true;
}

}  // namespace

opj_stream_t* MakeStream(StreamCtx& ctx, bool input) {
  opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  // With no free function given, destroying the stream leaves ctx to its owner.
  opj_stream_set_user_data(s, &ctx, nullptr);
  if (input) {
    std::int64_t left = 0;
    try {
      left = ctx.stream->Size() - ctx.base;
    } catch (...) {
    }
    // The clamp keeps a base beyond the end from turning into a huge unsigned length.
    opj_stream_set_user_data_length(s, OPJ_UINT64(std::max<std::int64_t>(0, left)));
    opj_stream_set_read_function(s, ReadFn);
  } else {
    opj_stream_set_write_function(s, WriteFn);
  }
  opj_stream_set_skip_function(s, input ? SkipFn : SkipWriteFn);
  opj_stream_set_seek_function(s, SeekFn);
  return s;
}

void Quiet(opj_codec_t* codec, StreamCtx* ctx) {
  opj_set_error_handler(codec, ctx ? NoteEnd : Silent, ctx);
  opj_set_warning_handler(codec, ctx ? NoteEnd : Silent, ctx);
  opj_set_info_handler(codec, ctx ? NoteEnd : Silent, ctx);
}

int CodecThreads() {
  return std::clamp(VXPoolThreads(), 1, 8);
}

}  // namespace vxj2k
