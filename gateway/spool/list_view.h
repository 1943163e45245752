// `gwy showrecs`: the records of a transit list for people (a table) and for
// scripts (JSON). The list file is only read: a missing list is an error,
// not a new empty list. The table shows the recipient's name without the
// blanks around it; JSON gives every text as the record holds it.
#pragma once

#include <string>
#include <string_view>

#include "gateway/common/command_status.h"
#include "lists/transit_list.h"

namespace gateway {

// The name of a record state ("Pending"), or "Unknown(<n>)".
std::string StateName(lists::TransitState state);

// A text as a JSON string literal: quotes, backslash and control characters
// escaped, bytes from 0x80 on as \u00XX.
std::string JsonString(std::string_view text);

// What gwy says of a refused list header: "header shorter than 246 bytes",
// or the system error text of a failed read (the check's error_number).
std::string HeaderProblemText(const lists::HeaderCheck& check);

// Prints the list `dos_path` (relative to the current directory, or a full
// DOS path; "/" serves as "\" too), record by record as it is read, so that
// a list of any size takes the memory of one record. Fails when the file is
// missing, has no whole header, or cannot be read (what was read is shown).
// A header of a version other than the one this system writes, and a
// partial record at the end (not shown), are noted on the error stream.
CommandStatus ShowRecords(const std::string& dos_path, bool json);

// `gwy mailq`: the outgoing mail of OUTLIST, one line of 80
// columns each, read one record at a time: the record number (the id every
// command takes), the state (Pending: not prepared yet; Ready; Delayed: to
// be tried again later; Sent; Failed; Rejected), the age (of its mail text
// "MAIL\<n>.TXT", "-" when gone), the tries left, the address and the
// first words of the notice; then a count. With `active_only`, only the
// Pending, Ready and Delayed mail. Fails when the list cannot be read.
CommandStatus ShowQueue(bool active_only);

// The state of an outgoing record as gwy mailq and gwy status tell it.
std::string QueueStateName(const lists::TransitRecord& record, int64_t now_s);

}  // namespace gateway
