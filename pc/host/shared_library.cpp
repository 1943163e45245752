#include "pc/host/shared_library.h"

#include <dlfcn.h>

namespace pc {

void* LoadSharedLibrary(const char* soname, std::string* why) {
  // RTLD_NOW: a library that lacks a symbol it needs fails here, not later.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    *why = std::string(soname) + " cannot be loaded: " + (error != nullptr ? error : "no reason given");
  }
  return library;
}

void* SharedLibrarySymbol(void* library, const char* symbol, std::string* why) {
  ::dlerror();
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) *why = std::string("the library has no ") + symbol;
  return address;
}

}  // namespace pc
