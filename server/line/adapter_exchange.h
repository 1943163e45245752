// The adapter's control dialogue, built on the character channel: reading
// one answer, resetting the adapter, polling its state, decoding its status
// and call-cancel letters, and sending a line with the adapter's
// per-character acknowledge. With debugTrace each operation prints its
// catalogue trace entries (11, 22 to 28).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "formats/line_codes.h"
#include "server/core/telex_status.h"

namespace server {

// Control characters of the adapter line (formats/line_codes.h), as the
// character channel carries them.
constexpr char kSoh = formats::kSoh;
constexpr char kStx = formats::kStx;
constexpr char kEtx = formats::kEtx;
constexpr char kEnq = formats::kEnq;
constexpr char kAck = formats::kAck;
constexpr char kSo = formats::kSo;
constexpr char kNak = formats::kNak;
constexpr char kEtb = formats::kEtb;
constexpr char kEsc = formats::kEsc;

// Size of the answer buffers of the exchanges and of a call's notice.
constexpr size_t kAnswerBytes = 500;
constexpr size_t kNoticeBytes = 500;

// Collects one answer into `buffer` of `size` bytes and terminates it.
// First characters that follow each other within 1 s; then, when the last
// one stored is not ETX, characters within 60 s of each other. Returns Ok,
// or ResponseOverflow when size - 1 characters were stored (what comes after
// stays in the driver for the next read). Nothing received gives Ok with an
// empty text. REQUIRES: size >= 1 (size 0 answers ResponseOverflow and
// touches nothing).
TelexStatus ReadResponse(char* buffer, size_t size);

// ReadResponse by kept reading (server/line/channel.h): the characters are
// taken from `*position` on and stay in the driver until they are dropped;
// `*position` ends past the last one taken (and past NULs passed over).
// `chunk`, when given, is called after every kKeptChunkBytes characters
// stored, with the count stored so far and the position past them, so that
// a long collection can be put on the disk piece by piece.
constexpr size_t kKeptChunkBytes = 2048;
using KeptChunk = std::function<void(size_t count, uint64_t position)>;
TelexStatus ReadKeptResponse(char* buffer, size_t size, uint64_t* position, const KeptChunk& chunk = nullptr);

// ReadResponse for the answer to ESC "C": an answer that ends with SO is
// complete after the first phase too, as one that ends with ETX. (A near
// remote's go-ahead comes within the second that ends the first phase, and
// the adapter then waits for text: a second phase would only add a minute
// of silence.)
TelexStatus ReadCallAnswer(char* buffer, size_t size);

// Sends ESC "A" and decodes the status answer. SerialSendError when the
// command could not be sent; the ReadResponse status when not Ok. An answer
// that is missing or does not begin with STX ends the process with exit code
// 0 after console line 11 ("Adapter not responding") and a beep.
TelexStatus ResetAdapter();

// Sends ENQ and decodes the status answer. An answer holding "ENTER RESET"
// resets the adapter, and one holding "HOST FAULT" resets it (again); an
// empty answer resets it and gives UnexpectedCharacter, as does an answer
// not beginning with STX. SerialSendError when ENQ could not be sent.
TelexStatus PollAdapter();

// How the two above read the adapter's answer: ReadResponse, or a reader
// of the same contract that also keeps what is not an answer.
using AnswerReader = TelexStatus (*)(char* buffer, size_t size);
TelexStatus ResetAdapterReading(AnswerReader read);
TelexStatus PollAdapterReading(AnswerReader read);

// The status for a status letter: `text` starts at the letter. "A".."S"
// give 0xE200..0xE212, "V" with a fourth character "A".."E" 0xE214..0xE218,
// "X" HostFault, anything else UnexpectedCharacter.
TelexStatus DecodeAdapterStatus(std::string_view text);

// The status for a call-cancel letter: `text` starts at the letter. "A".."S"
// give 0xE100..0xE112, anything else UnexpectedCharacter.
TelexStatus DecodeCallCancel(std::string_view text);

// Sends `text` (one line of a telex) character by character. Without
// xonXoffMode each character waits up to 30 s for the adapter's SO; NAK
// reads the call-cancel answer, puts its description (from the fourth
// character) into `noticeOut` and answers the call-cancel status; anything
// else is UnexpectedCharacter. In xonXoffMode each character is followed by
// a ReadResponse: an empty answer goes on, any other answer gives its
// call-cancel status (`noticeOut` unchanged). SerialSendError when a
// character could not be sent. Ok when the whole text went out.
TelexStatus SendWithHandshake(char (&noticeOut)[kNoticeBytes], std::string_view text);

}  // namespace server
