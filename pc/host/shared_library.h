// A shared library loaded when a program first needs it, so that a program
// that seldom needs a large library does not map and bind it at every start.
#pragma once

#include "pc/host/status.h"

namespace pc {

// The library `soname` into `*library`, loaded at the first call (later
// calls answer the same handle); a refusal that says why when it cannot be
// loaded. The library stays loaded until the program ends.
Status LoadSharedLibrary(const char* soname, void** library);

// The address of `symbol` in `library` (or a library it needs) into
// `*address`; a refusal that names it when it has none.
Status SharedLibrarySymbol(void* library, const char* symbol, void** address);

}  // namespace pc
