#include "pc/host/shared_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

namespace pc {

Status LoadSharedLibrary(const char* soname, void** library) {
  // RTLD_NOW: a library that lacks a symbol it needs fails here, not later.
  *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (*library != nullptr) return Status::Ok();
  const char* error = ::dlerror();
  return Status::Refused(std::string(soname) + " cannot be loaded: " + (error != nullptr ? error : "no reason given"),
                         ENOENT);
}

Status SharedLibrarySymbol(void* library, const char* symbol, void** address) {
  ::dlerror();
  *address = ::dlsym(library, symbol);
  if (*address != nullptr) return Status::Ok();
  return Status::Refused(std::string("the library has no ") + symbol, ENOENT);
}

}  // namespace pc
