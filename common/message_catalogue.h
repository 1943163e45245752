// The message catalogue: numbered operator texts read at start from a plain
// text file next to the program, one entry per line, held in fixed 100-byte
// slots. Entries are print formats for the checked formatter or plain texts.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace common {

constexpr size_t kEntryBytes = 100;

struct CatalogueEntry {
  char text[kEntryBytes] = {};
};

struct MessageCatalogue {
  // Entries the table was loaded for (N); 0 before loading.
  int entryCount = 0;
  // N + 1 slots: slot N takes the read that meets the end of the file.
  std::vector<CatalogueEntry> slots;
};

// The catalogues of the two programs, read from the current directory.
constexpr const char* kServerCatalogueFile = "kavlomar.msg";
constexpr int kServerEntryCount = 38;
constexpr const char* kDriverCatalogueFile = "kavlodrv.msg";
constexpr int kDriverEntryCount = 15;

// Reads the catalogue file `path` (text mode) into `table`, sized for
// `entry_count` entries: escapes \n \r \t (either case) become LF, CR, tab,
// and the last line feed of each entry is removed. Returns 0 when the file
// held exactly `entry_count` lines, each ended by a line end, and every read
// succeeded; otherwise -1, after printing the reason on standard output.
// Lines beyond the table are counted but not stored.
int LoadCatalogue(std::string_view path, MessageCatalogue* table, int entry_count);

// The text of entry `k`; empty when `k` is not an entry of the table.
std::string_view EntryText(const MessageCatalogue& table, int k);

}  // namespace common
