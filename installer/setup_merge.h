// The merge of the install disk's templates into the gateway's setup files:
// the HASLER driver into "SETUP\DRV.GWS", the TELEX service (or HASLER in
// the list of an existing TELEX service) into "SETUP\SRV.GWS". Each gateway
// file is backed up first and then rewritten in place with the same records
// in the same order; records are only ever appended.
#pragma once

#include <string_view>

#include "installer/install_screen.h"

namespace installer {

// Merges the driver template. Returns 0; failures end the installation.
int MergeDriverFile(const Installer& inst);

// Merges the service template. Returns 0; failures end the installation.
int MergeServiceFile(const Installer& inst);

// The text of a fixed area: up to its first NUL, or the whole area.
std::string_view AreaText(const char* area, size_t size);

// True when the texts are equal with ASCII letters folded to capitals.
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace installer
