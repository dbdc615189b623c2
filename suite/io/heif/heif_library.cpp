/*
 * Loads libheif at run time and answers which codings it can handle. LibHeif triggers a single
 * load, through LoadOnce and LoadLibHeif, and hands the same function table or the same failure
 * text to every caller. Failed turns a libheif error into a reason.
 */
#include <dlfcn.h>

#include "suite/io/codec.h"
#include "suite/io/heif/heif_api.h"
#include "suite/io/heif/heif_lib.h"

#ifndef VX_LIBHEIF_SONAME
#define VX_LIBHEIF_SONAME "libheif.so.1"
#endif

namespace vxheif {
namespace {

heif_compression_format Format(TCoding coding) {
  switch (coding) {
    case TCoding::HEVC: return heif_compression_HEVC;
    case TCoding::AV1: return heif_compression_AV1;
    default: return heif_compression_undefined;
  }
}

template <class F>
bool Bind(void* library, F& fn, const char* name, std::string& why) {
  // The type comes from the table's field; dlsym matches the name alone, so a wrong declaration
  // would go unnoticed here.
  fn = reinterpret_cast<F>(dlsym(library, name));
  if (!fn) why = std::string("it has no function ") + name;
  return fn != nullptr;
}

struct TLoaded {
  TLibHeif api;
  bool ok = false;
  std::string why;
};

TLoaded LoadOnce() {
  TLoaded l;
  std::string reason;
  l.ok = LoadLibHeif(VX_LIBHEIF_SONAME, l.api, reason);
  // Initialised only once every function is bound.
  if (l.ok) l.api.heif_init(nullptr);
  else l.why = "HEIF, HEIC and AVIF files need libheif (" VX_LIBHEIF_SONAME ", Debian package libheif1), which cannot be loaded: " + reason;
  return l;
}

}  // namespace

bool LoadLibHeif(const char* soname, TLibHeif& api, std::string& why) {
  // The library stays loaded for the rest of the process; its symbols stay its own.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* e = dlerror();
    why = e ? e : "it cannot be opened";
    return false;
  }
#define VX_LIBHEIF_BIND(name) Bind(library, api.name, #name, why) &&
  // Expands to a chain of && that stops at the first missing function, so why names that one.
  const bool ok = VX_LIBHEIF_FUNCTIONS(VX_LIBHEIF_BIND) true;
#undef VX_LIBHEIF_BIND
  // Pointers already bound now dangle; api must not be used after false.
  if (!ok) dlclose(library);
  return ok;
}

const TLibHeif* LibHeif(std::string& why) {
  // Initialised once even with several threads; a failure is remembered, not retried.
  static const TLoaded loaded = LoadOnce();
  if (!loaded.ok) why = loaded.why;
  return loaded.ok ? &loaded.api : nullptr;
}

bool Failed(const heif_error& e, std::string& why, const char* what) {
  if (e.code == heif_error_Ok) return false;
  if (e.subcode == heif_suberror_End_of_data) return (why = kVXFileEndsEarly), true;
  why = std::string(what) + ": " + (e.message && *e.message ? e.message : "libheif error");
  return true;
}

bool CanDecode(const TLibHeif& heif, TCoding coding) {
  return coding != TCoding::Unknown && heif.heif_have_decoder_for_format(Format(coding)) != 0;
}

bool CanEncode(const TLibHeif& heif, TCoding coding) {
  return coding != TCoding::Unknown && heif.heif_have_encoder_for_format(Format(coding)) != 0;
}

}  // namespace vxheif
