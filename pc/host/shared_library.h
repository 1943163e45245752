// A shared library loaded when a program first needs it, so that a program
// that seldom needs a large library does not map and bind it at every start.
#pragma once

#include <string>

namespace pc {

// The library `soname`, loaded once (later calls answer the same handle);
// nullptr when it cannot be loaded, `*why` then says why. The library stays
// loaded until the program ends.
void* LoadSharedLibrary(const char* soname, std::string* why);

// The address of `symbol` in `library` (or a library it needs); nullptr
// when it has none, `*why` then names it.
void* SharedLibrarySymbol(void* library, const char* symbol, std::string* why);

}  // namespace pc
