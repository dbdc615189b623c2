// One decoder and its header read on arbitrary bytes: they must fail cleanly or decode, never
// crash, hang or ask for more memory than the cap. The format code comes from the build
// (VX_FUZZ_FORMAT).
#include <cstddef>
#include <cstdint>

#include "suite/io/decodemem.h"
#include "suite/io/formats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Far below the machine's memory, so that a size check that is missing shows as an
  // out-of-memory report instead of passing on a large machine; the decoders' own buffers
  // likewise, well below libFuzzer's -malloc_limit_mb.
  SetVXMaxImageBytes(std::int64_t(256) << 20);
  SetVXDecoderMemoryBudget(std::int64_t(256) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TVXCodec* codec = FindCodec(VX_FUZZ_FORMAT);
  if (!codec || !codec->Read) return 0;
  TBorrowedMemoryStream s(data, size);
  TVXBitmap bmp;
  TIOParams params;
  // A few inputs also ask for a later page or frame.
  params.ImageIndex = size > 0 ? data[size - 1] % 3 == 0 : 0;
  bool aborting = false;
  TProgressRec rec;
  InitProgressRec(nullptr, &aborting, rec, {});
  rec.val = -1;
  try {
    codec->Read(s, bmp, params, rec);
  } catch (const EFileError&) {
    // stream errors may pass through by contract
  }
  if (codec->ReadHeader) {
    TBorrowedMemoryStream h(data, size);
    TIOParams header;
    header.ImageIndex = params.ImageIndex;
    TVXBitmap empty;
    aborting = false;
    try {
      codec->ReadHeader(h, empty, header, rec);
    } catch (const EFileError&) {
    }
  }
  return 0;
}
