// The transit list file format, shared by the server and the gateway's tools:
// a GatewayFileHeader (of any version) followed by TransitRecords up
// to the end of the file. A zero-length file is an empty list without a
// header; a partial record at the end is not a record.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/home_layout.h"
#include "setup/setup_records.h"

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

namespace lists {

constexpr std::string_view kOutList = formats::kOutList;
constexpr std::string_view kInList = formats::kInList;

// The header version of the lists that this system writes. Lists of any
// version are read.
constexpr uint16_t kListVersion = 2;

enum class TransitState : int16_t { Sent = 0, Failed = 1, Pending = 2, Rejected = 3 };

#pragma pack(push, 1)

// One mail item of a list, 2234 bytes. Reserved areas belong to the
// gateway's other programs: zero in records made here, kept unchanged in
// records rewritten here.
struct TransitRecord {
  uint8_t reserved0[2];
  uint16_t recordNumber;
  int16_t triesLeft;
  uint8_t reserved6[2];
  char service[9];
  char bodyFiles[540];
  char sender[74];
  char reserved631[80];
  char recipientAddress[80];
  char recipientName[65];
  char notice[500];
  uint8_t reserved1356[320];
  char telexFile[540];
  uint8_t reserved2216[4];
  TransitState state;
  uint8_t reserved2222[4];
  int32_t notBefore;  // seconds since 1970
  uint8_t reserved2230[4];
};

#pragma pack(pop)

static_assert(sizeof(TransitRecord) == 2234);
static_assert(offsetof(TransitRecord, reserved0) == 0);
static_assert(offsetof(TransitRecord, recordNumber) == 2);
static_assert(offsetof(TransitRecord, triesLeft) == 4);
static_assert(offsetof(TransitRecord, reserved6) == 6);
static_assert(offsetof(TransitRecord, service) == 8);
static_assert(offsetof(TransitRecord, bodyFiles) == 17);
static_assert(offsetof(TransitRecord, sender) == 557);
static_assert(offsetof(TransitRecord, reserved631) == 631);
static_assert(offsetof(TransitRecord, recipientAddress) == 711);
static_assert(offsetof(TransitRecord, recipientName) == 791);
static_assert(offsetof(TransitRecord, notice) == 856);
static_assert(offsetof(TransitRecord, reserved1356) == 1356);
static_assert(offsetof(TransitRecord, telexFile) == 1676);
static_assert(offsetof(TransitRecord, reserved2216) == 2216);
static_assert(offsetof(TransitRecord, state) == 2220);
static_assert(offsetof(TransitRecord, reserved2222) == 2222);
static_assert(offsetof(TransitRecord, notBefore) == 2226);
static_assert(offsetof(TransitRecord, reserved2230) == 2230);

constexpr size_t kListHeaderBytes = sizeof(setup::GatewayFileHeader);
constexpr size_t kTransitRecordBytes = sizeof(TransitRecord);
static_assert(kListHeaderBytes == 246);

// A record of all zero bytes (empty texts, state Sent), to be filled in.
TransitRecord BlankTransitRecord();

// The header of a new list: the binary file notice, version kListVersion,
// kind words 0 and 0, "List file", an empty path; every other byte zero.
setup::GatewayFileHeader MakeListHeader();

// True when `version` is the one this system writes (another is noted
// where people look at a list).
bool KnownListVersion(uint16_t version);

}  // namespace lists
