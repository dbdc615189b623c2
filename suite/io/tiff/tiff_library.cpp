// libtiff is opened on the first TIFF file, not linked: with it come the compressors of every
// TIFF flavour (zstd, LZMA, LERC, JBIG, libdeflate), six libraries whose loading would slow the
// start of every process (about 1.5 ms of CPU and 0.5 MiB). These are the functions the codec
// and its tests call, each bound on its first call to the library the build found; the
// declarations of tiffio.h check every signature. The variadic field functions go through
// libtiff's va_list forms. Where the library cannot be loaded, a TIFF file gets a message saying
// so and every other format works.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "suite/io/tiff/tiff_io.h"

#ifndef VX_LIBTIFF_SONAME
#define VX_LIBTIFF_SONAME "libtiff.so.6"
#endif

namespace {

struct TLoaded {
  void* library = nullptr;
  std::string why;
};

const TLoaded& Loaded() {
  static const TLoaded loaded = [] {
    TLoaded l;
    // Loaded for the rest of the process; its symbols stay its own.
    l.library = dlopen(VX_LIBTIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!l.library) {
      const char* e = dlerror();
      l.why = std::string("TIFF files need libtiff (" VX_LIBTIFF_SONAME ", Debian package libtiff6), which cannot be loaded: ") +
              (e ? e : "it cannot be opened");
    }
    return l;
  }();
  return loaded;
}

// The codec asks VXLoadLibTiff before its first call; a function missing from the library the
// build found leaves nothing sensible to do.
template <class F>
F Bind(const char* name) {
  void* f = Loaded().library ? dlsym(Loaded().library, name) : nullptr;
  if (!f) {
    std::fprintf(stderr, "libtiff (" VX_LIBTIFF_SONAME "): no function %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

}  // namespace

bool VXLoadLibTiff(std::string& why) {
  if (!Loaded().library) why = Loaded().why;
  return Loaded().library != nullptr;
}

// The library's function of that name, bound once.
#define VX_TIFF(name)                                                 \
  ([] {                                                               \
    static const auto fn = Bind<decltype(&::name)>(#name);            \
    return fn;                                                        \
  }())

extern "C" {

TIFF* TIFFOpen(const char* a0, const char* a1) { return VX_TIFF(TIFFOpen)(a0, a1); }
TIFF* TIFFClientOpenExt(const char* a0, const char* a1, thandle_t a2, TIFFReadWriteProc a3, TIFFReadWriteProc a4, TIFFSeekProc a5, TIFFCloseProc a6, TIFFSizeProc a7, TIFFMapFileProc a8, TIFFUnmapFileProc a9, TIFFOpenOptions* a10) { return VX_TIFF(TIFFClientOpenExt)(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
void TIFFClose(TIFF* a0) { VX_TIFF(TIFFClose)(a0); }
int TIFFCreateDirectory(TIFF* a0) { return VX_TIFF(TIFFCreateDirectory)(a0); }
int TIFFCreateEXIFDirectory(TIFF* a0) { return VX_TIFF(TIFFCreateEXIFDirectory)(a0); }
uint32_t TIFFDefaultStripSize(TIFF* a0, uint32_t a1) { return VX_TIFF(TIFFDefaultStripSize)(a0, a1); }
TIFFDataType TIFFFieldDataType(const TIFFField* a0) { return VX_TIFF(TIFFFieldDataType)(a0); }
const TIFFField* TIFFFieldWithTag(TIFF* a0, uint32_t a1) { return VX_TIFF(TIFFFieldWithTag)(a0, a1); }
int TIFFFlush(TIFF* a0) { return VX_TIFF(TIFFFlush)(a0); }
int TIFFIsTiled(TIFF* a0) { return VX_TIFF(TIFFIsTiled)(a0); }
tdir_t TIFFNumberOfDirectories(TIFF* a0) { return VX_TIFF(TIFFNumberOfDirectories)(a0); }
uint32_t TIFFNumberOfStrips(TIFF* a0) { return VX_TIFF(TIFFNumberOfStrips)(a0); }
uint32_t TIFFNumberOfTiles(TIFF* a0) { return VX_TIFF(TIFFNumberOfTiles)(a0); }
TIFFOpenOptions* TIFFOpenOptionsAlloc() { return VX_TIFF(TIFFOpenOptionsAlloc)(); }
void TIFFOpenOptionsFree(TIFFOpenOptions* a0) { VX_TIFF(TIFFOpenOptionsFree)(a0); }
void TIFFOpenOptionsSetErrorHandlerExtR(TIFFOpenOptions* a0, TIFFErrorHandlerExtR a1, void* a2) { VX_TIFF(TIFFOpenOptionsSetErrorHandlerExtR)(a0, a1, a2); }
void TIFFOpenOptionsSetMaxSingleMemAlloc(TIFFOpenOptions* a0, tmsize_t a1) { VX_TIFF(TIFFOpenOptionsSetMaxSingleMemAlloc)(a0, a1); }
void TIFFOpenOptionsSetWarningHandlerExtR(TIFFOpenOptions* a0, TIFFErrorHandlerExtR a1, void* a2) { VX_TIFF(TIFFOpenOptionsSetWarningHandlerExtR)(a0, a1, a2); }
int TIFFRGBAImageBegin(TIFFRGBAImage* a0, TIFF* a1, int a2, char a3[1024]) { return VX_TIFF(TIFFRGBAImageBegin)(a0, a1, a2, a3); }
void TIFFRGBAImageEnd(TIFFRGBAImage* a0) { VX_TIFF(TIFFRGBAImageEnd)(a0); }
int TIFFRGBAImageGet(TIFFRGBAImage* a0, uint32_t* a1, uint32_t a2, uint32_t a3) { return VX_TIFF(TIFFRGBAImageGet)(a0, a1, a2, a3); }
int TIFFRGBAImageOK(TIFF* a0, char a1[1024]) { return VX_TIFF(TIFFRGBAImageOK)(a0, a1); }
int TIFFReadScanline(TIFF* a0, void* a1, uint32_t a2, uint16_t a3) { return VX_TIFF(TIFFReadScanline)(a0, a1, a2, a3); }
tmsize_t TIFFReadTile(TIFF* a0, void* a1, uint32_t a2, uint32_t a3, uint32_t a4, uint16_t a5) { return VX_TIFF(TIFFReadTile)(a0, a1, a2, a3, a4, a5); }
tmsize_t TIFFScanlineSize(TIFF* a0) { return VX_TIFF(TIFFScanlineSize)(a0); }
uint64_t TIFFScanlineSize64(TIFF* a0) { return VX_TIFF(TIFFScanlineSize64)(a0); }
int TIFFSetDirectory(TIFF* a0, tdir_t a1) { return VX_TIFF(TIFFSetDirectory)(a0, a1); }
uint64_t TIFFStripSize64(TIFF* a0) { return VX_TIFF(TIFFStripSize64)(a0); }
tmsize_t TIFFTileSize(TIFF* a0) { return VX_TIFF(TIFFTileSize)(a0); }
uint64_t TIFFTileSize64(TIFF* a0) { return VX_TIFF(TIFFTileSize64)(a0); }
int TIFFWriteCustomDirectory(TIFF* a0, uint64_t* a1) { return VX_TIFF(TIFFWriteCustomDirectory)(a0, a1); }
int TIFFWriteDirectory(TIFF* a0) { return VX_TIFF(TIFFWriteDirectory)(a0); }
int TIFFWriteScanline(TIFF* a0, void* a1, uint32_t a2, uint16_t a3) { return VX_TIFF(TIFFWriteScanline)(a0, a1, a2, a3); }

// A field function's variadic form through libtiff's va_list one.
#define VX_TIFF_FIELD(name, vname)              \
  int name(TIFF* a0, uint32_t a1, ...) {        \
    va_list ap;                                 \
    va_start(ap, a1);                           \
    const int r = VX_TIFF(vname)(a0, a1, ap);   \
    va_end(ap);                                 \
    return r;                                   \
  }

VX_TIFF_FIELD(TIFFGetField, TIFFVGetField)
VX_TIFF_FIELD(TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted)
VX_TIFF_FIELD(TIFFSetField, TIFFVSetField)

}  // extern "C"
