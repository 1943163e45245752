// The gateway home's layout, as every program of the house names it: the
// home's folders, the fixed files in them that more than one module names,
// and the names of the telex files ("TLXnnn.mmm"). Paths are DOS paths
// relative to the home (the current directory of every program).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace formats {

// ---- Folders ----
inline constexpr char kSetupDir[] = "SETUP";          // the setup files
inline constexpr char kTransitDir[] = "TRANSITLIST";  // the transit lists and what lies beside them
inline constexpr char kIncomingDir[] = "INCOMING";    // received telexes until they are delivered
inline constexpr char kOutgoingDir[] = "OUTGOING";    // the telex files of outgoing mail
inline constexpr char kLogDir[] = "LOG";              // the trace log and the commands' stamps
inline constexpr char kMailDir[] = "MAIL";            // queued mail texts and attachments
inline constexpr char kMailboxDir[] = "MAILBOX";      // the recipients' mailbox folders

// The folders `gwy init` makes, in the order it makes them.
inline constexpr const char* kHomeFolders[] = {kSetupDir, kTransitDir, kIncomingDir, kOutgoingDir, kLogDir, kMailDir};

// ---- Fixed files ----
inline constexpr char kOutList[] = "TRANSITLIST\\OUTLIST";          // outgoing mail
inline constexpr char kInList[] = "TRANSITLIST\\INLIST";            // received telexes to deliver
inline constexpr char kInListCopy[] = "TRANSITLIST\\INLIST.ADD";    // INLIST with a routing's new records
inline constexpr char kSendLock[] = "TRANSITLIST\\OUTSEND";         // the lock of a call in progress (".LCK" added)
inline constexpr char kOutArchive[] = "TRANSITLIST\\OUTLIST.ARC";   // finished mail that a purge took out
inline constexpr char kNotifiedFile[] = "TRANSITLIST\\NOTIFIED";    // the notices sent
inline constexpr char kCaptureFile[] = "TELEX";                      // what the adapter sent, not yet routed
inline constexpr char kTraceLog[] = "LOG\\TRACE.LOG";                // the outcomes of outgoing telexes
// A lock file is its list's (or other file's) path with this added.
inline constexpr char kLockSuffix[] = ".LCK";

// ---- Mail files ----
// "MAIL\<n>.TXT": the text of queued mail `number`.
std::string MailTextPath(uint32_t number);
// "MAIL\<n>.Axx": attachment `part` (1 .. 99) of queued mail `number`, two digits.
std::string MailPartPath(uint32_t number, int part);

// ---- Telex files ----
// "<folder>\TLXnnn.mmm": `number` and `sequence` each of at least three
// digits ("OUTGOING\TLX005.001", "INCOMING\TLX1234.012").
std::string TelexFileName(std::string_view folder, uint32_t number, int sequence);

// True for a name as TelexFileName makes it after its folder: "TLX", digits,
// a dot and digits, in capitals.
bool IsTelexFileName(std::string_view name);

// True for a name that starts with "TLX" in any case and has more after it.
// Wider than IsTelexFileName on purpose: a purge sweeps such files from
// OUTGOING and INCOMING, so that telex files that other programs named
// ("tlx12.txt", "TLXCOPY") go as well when no record names them.
bool HasTelexFilePrefix(std::string_view name);

}  // namespace formats
