#include "lists/list_format.h"

#include <cstring>

#include "common/text_area.h"

namespace lists {

TransitRecord BlankTransitRecord() {
  TransitRecord record;
  std::memset(&record, 0, sizeof record);
  return record;
}

setup::GatewayFileHeader MakeListHeader() {
  setup::GatewayFileHeader header;
  std::memset(&header, 0, sizeof header);
  common::SetAreaText(header.noticeText, setup::kBinaryFileNotice);
  header.headerVersion = kListVersion;
  common::SetAreaText(header.kindName, "List file");
  return header;
}

bool KnownListVersion(uint16_t version) { return version == kListVersion; }

}  // namespace lists
