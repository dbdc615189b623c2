// The content probe on arbitrary bytes: it answers a format code and leaves the stream
// where it found it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "suite/io/vistrelio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TBorrowedMemoryStream s(data, size);
  const std::int64_t start = size > 3 ? std::int64_t(data[0] % 4) : 0;
  s.SetPosition(start);
  (void)DetectStreamFormat(s);
  if (s.Position() != start) std::abort();
  return 0;
}
