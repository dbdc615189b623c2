#include "suite/io/rgbswap.h"

#include <cstring>

namespace {

void CopySwapPlain(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, src += 3, dst += 3) {
    const std::uint8_t a = src[0], b = src[1], c = src[2];
    dst[0] = c;
    dst[1] = b;
    dst[2] = a;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per byte shuffle: 16 bytes are loaded and the first 15 stored, so that in place the
// next load still finds unchanged bytes. About twice the plain loop from memory, several times
// from the cache.
__attribute__((target("ssse3"))) void CopySwapShuffle(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  typedef char V16 __attribute__((vector_size(16)));
  const V16 order = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
  std::size_t i = 0;
  for (; i + 6 <= n; i += 5, src += 15, dst += 15) {
    V16 v;
    std::memcpy(&v, src, 16);
    const V16 r = __builtin_ia32_pshufb128(v, order);
    std::memcpy(dst, &r, 15);
  }
  CopySwapPlain(src, dst, n - i);
}

using TSwapFn = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);
TSwapFn ChooseSwap() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") ? CopySwapShuffle : CopySwapPlain;
}
#endif

}  // namespace

void VXCopySwapRedBlue(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
  static const TSwapFn swap = ChooseSwap();
  swap(src, dst, n);
#else
  CopySwapPlain(src, dst, n);
#endif
}
