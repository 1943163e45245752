// `gwy deliver`: the gateway's delivery of received telexes. Every record of
// INLIST names its files (in `bodyFiles`; several are
// separated by commas) and its recipient (`recipientName`). Each file goes
// into the recipient's mailbox folder "MAILBOX\<name>" under the gateway
// home as "<n>.TLX", and the record leaves the list.
//
// Delivery is exactly once across a kill or a power cut at any moment,
// because each step can be done again and finds itself done:
//   1. With INLIST's lock held for the whole run, the records not yet
//      planned get a delivery stamp in their reserved area (DeliveryStamp):
//      the mailbox folder and the first of the consecutive numbers their
//      files take there, free in the folder and in every other stamp. The
//      stamped list replaces the old one in one step.
//   2. Each file of a stamped record goes to its named place: a file under
//      INCOMING is moved (renamed) there when no other record still needs
//      it, any other file is copied (through "<n>.NEW", renamed when whole).
//      A place that exists is done already. Files and folders reach the
//      disk.
//   3. The list is replaced by one without the records whose files are all
//      in place.
// A record that cannot be delivered (no file named, a file missing, no
// mailbox) stays in the list unstamped and is reported; a stamped record
// whose file went missing before it was moved keeps its stamp, so that its
// other files are never delivered twice.
//
// A recipient name becomes a folder name with its leading and trailing
// blanks and dots taken off and every character other than letters, digits,
// blanks and "-_.@" replaced by "_" (a name taken from a received telex
// cannot reach outside MAILBOX). A name left empty is the administrator's
// (the administration record's name, else "ADMIN").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/home_layout.h"
#include "gateway/common/command_status.h"
#include "lists/list_format.h"

namespace gateway {

class DeliverySink;

constexpr const char* kMailboxDir = formats::kMailboxDir;

#pragma pack(push, 1)

// Where the files of an INLIST record are being delivered: written by gwy
// deliver at the start of the record's `reserved1356` area, which belongs to
// the gateway's programs (records that routing makes hold zeros there).
struct DeliveryStamp {
  char tag[4];           // "DLV1"
  uint32_t firstNumber;  // the first file goes to "<firstNumber>.TLX", the next to the next number
  uint16_t fileCount;    // the number of files the record names
  char mailbox[65];      // the folder under MAILBOX, NUL-terminated
};

#pragma pack(pop)

static_assert(sizeof(DeliveryStamp) == 75);
static_assert(offsetof(DeliveryStamp, tag) == 0);
static_assert(offsetof(DeliveryStamp, firstNumber) == 4);
static_assert(offsetof(DeliveryStamp, fileCount) == 8);
static_assert(offsetof(DeliveryStamp, mailbox) == 10);
static_assert(sizeof(DeliveryStamp) <= sizeof(lists::TransitRecord::reserved1356));

// The mailbox folder name of a recipient name; empty when nothing is left of it.
std::string MailboxName(std::string_view recipient);

// Delivers INLIST. Done when every record was delivered (or there were
// none); failed when a record was kept, or the list could not be read or
// replaced (the records delivered so far leave the list at the next
// delivery); kTempFailed (exit status 75) when another program kept the
// list's lock for the whole wait (nothing was changed).
// With `sink`, each file goes to the sink in place of a MAILBOX folder (its
// records get stamps of the sink's own tag).
CommandStatus DeliverIncoming(const DeliverySink* sink = nullptr);

}  // namespace gateway
