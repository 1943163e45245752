/*
 * Turns the raw bytes of one mail into an IncomingMail, and a recipient address into a
 * TelexAddress. ReadIncomingMail checks the size, lets GMime parse the message, sorts the parts
 * with Visit into a Walk, then decodes body and attachments through PartText and AttachmentOf,
 * which use iconv for charsets and HtmlToText for HTML. The Walk borrows its parts from the parsed
 * message, which must outlive it. InitGMime has to run before the first GMime object is made, and
 * LoadHtmlReader before the first HtmlToText. A failure gives an exit code and a reason in `*why`.
 */
#include "gateway/mail/mail_in.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "gateway/mail/mail_record.h"
#include "gateway/mail/mail_text.h"
#include "server/outgoing/message_checks.h"

namespace gateway {
namespace {

// Plain ASCII ranges: the answer does not hang on the locale, and a byte above 0x7F, negative
// where char is signed, is simply no digit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// GMime's objects are reference counted; each one this module makes is
// released by its owner.
struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

void InitGMime() {
  // The library's own setup, once per process; it holds no state of ours.
  static const bool done = [] {
    g_mime_init();
    return true;
  }();
  (void)done;
}

// The bytes of a mem stream.
std::string StreamBytes(GMimeStream* stream) {
  // The array belongs to the stream, so its bytes are copied out before the caller lets the stream
  // go.
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// A part's content with its transfer encoding undone.
std::string DecodedContent(GMimePart* part) {
  Owned<GMimeStream> out(g_mime_stream_mem_new());
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  // A part without content leaves the stream empty and gives an empty string, not an error.
  if (content != nullptr) g_mime_data_wrapper_write_to_stream(content, out.get());
  return StreamBytes(out.get());
}

// `bytes` in `charset` as UTF-8: a byte that does not convert becomes
// U+FFFD, which code page 437 lacks. False for a charset iconv does not know.
bool ToUtf8(const std::string& bytes, const char* charset, std::string* utf8) {
  // Bytes in these charsets, or with no charset named, pass through unconverted and unchecked, so
  // the result may still not be valid UTF-8: six 0xFF bytes labelled utf-8 stay six 0xFF bytes.
  if (charset == nullptr || *charset == '\0' || g_ascii_strcasecmp(charset, "us-ascii") == 0 ||
      g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0) {
    *utf8 = bytes;
    return true;
  }
  iconv_t cd = g_mime_iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  utf8->clear();
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buf[4096];
  while (in_left > 0) {
    char* out = buf;
    size_t out_left = sizeof buf;
    // One call converts what fits in `buf` and moves `in` and `out` on, so the good output ahead
    // of a bad byte is appended before the error is looked at.
    size_t done = iconv(cd, &in, &in_left, &out, &out_left);
    utf8->append(buf, out - buf);
    if (done != static_cast<size_t>(-1)) continue;
    // The output buffer was full and the input is not at fault: the next round goes on with an
    // empty buffer.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: mark it and go on after its first byte.
    utf8->append("\xEF\xBF\xBD");
    ++in;
    --in_left;
    // Puts the converter back into its initial state, so that a shift state left by the bad
    // sequence does not carry over to the bytes after it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  g_mime_iconv_close(cd);
  return true;
}

// Text with its line ends made "\n" ("\r\n" and a lone "\r" too).
std::string PlainLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // A pair counts as one line end: "a\r\nb\rc" gives "a\nb\nc", while "\r\r\n" gives two line
      // ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// A header text as one line of UTF-8: control characters become blanks,
// blanks at either end go.
std::string HeaderText(const char* utf8) {
  // GMime's getters return null for a header that is absent; callers may pass that straight in.
  if (utf8 == nullptr) return "";
  std::string line(utf8);
  for (char& c : line) {
    // Without the cast, UTF-8 bytes from 0x80 up would compare as negative where char is signed,
    // and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // For "  a b " the first kept index is 2 and the last is 4, so 4 - 2 + 1 = 3 characters remain:
  // "a b".
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// The pointers are borrowed and hold no reference. A part lands in one place at most: a slot that
// is already taken sends the next part of its type to `others`.
struct Walk {
  GMimePart* text = nullptr;
  GMimePart* html = nullptr;
  std::vector<GMimeObject*> others;  // in the mail's order
};

// Of a text/plain, a text/html, a PDF and a second text/plain, in that order, the first two fill
// the slots and the last two go to `others`. An embedded message is neither a multipart nor a
// GMimePart, so it goes to `others` whole.
void Visit(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  Walk* walk = static_cast<Walk*>(data);
  if (GMIME_IS_MULTIPART(part)) return;  // its children are visited
  if (GMIME_IS_PART(part)) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    // A part marked as an attachment cannot become the body, even when it is the first text in the
    // mail.
    bool attached = g_mime_part_is_attachment(GMIME_PART(part));
    if (!attached && walk->text == nullptr && g_mime_content_type_is_type(type, "text", "plain")) {
      walk->text = GMIME_PART(part);
      return;
    }
    if (!attached && walk->html == nullptr && g_mime_content_type_is_type(type, "text", "html")) {
      walk->html = GMIME_PART(part);
      return;
    }
  }
  walk->others.push_back(part);
}

// The text of a text part in UTF-8; false with `*why` for an unknown charset.
bool PartText(GMimePart* part, std::string* utf8, std::string* why) {
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  // A missing charset is null here, but ToUtf8 accepts null, so the refusal below has a name to
  // print.
  if (!ToUtf8(DecodedContent(part), charset, utf8)) {
    *why = std::string("the text's charset \"") + charset + "\" is not known";
    return false;
  }
  return true;
}

// A part's content type as "type/subtype", in small letters.
std::string TypeOf(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) return "application/octet-stream";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  std::string text = std::string(media != nullptr ? media : "application") + "/" + (sub != nullptr ? sub : "");
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An attachment: a text part as UTF-8 text (HTML made text), any other part
// as its decoded bytes. False with `*why` for a text in an unknown charset.
bool AttachmentOf(GMimeObject* object, MailAttachment* attachment, std::string* why) {
  attachment->type = TypeOf(object);
  if (GMIME_IS_PART(object)) {
    const char* name = g_mime_part_get_filename(GMIME_PART(object));
    if (name != nullptr) attachment->file_name = HeaderText(name);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type != nullptr && g_mime_content_type_is_type(type, "text", "*")) {
      attachment->is_text = true;
      if (!PartText(GMIME_PART(object), &attachment->bytes, why)) return false;
      // Relies on the HTML reader being loaded already; ReadIncomingMail looks through `others`
      // for HTML parts to see to that.
      if (g_mime_content_type_is_type(type, "text", "html")) attachment->bytes = HtmlToText(attachment->bytes);
      attachment->bytes = PlainLineEnds(attachment->bytes);
      return true;
    }
    attachment->bytes = DecodedContent(GMIME_PART(object));
    return true;
  }
  // A message inside the message (message/rfc822 and the like): its bytes
  // as they stand; it is no text of its own.
  Owned<GMimeStream> out(g_mime_stream_mem_new());
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) {
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
      const char* subject = g_mime_message_get_subject(inner);
      // An embedded message has no file name of its own here, so its subject stands in for one.
      if (attachment->file_name.empty() && subject != nullptr) attachment->file_name = HeaderText(subject);
    }
  } else {
    g_mime_object_write_to_stream(object, nullptr, out.get());
  }
  attachment->bytes = StreamBytes(out.get());
  return true;
}

}  // namespace

std::string TelexAddress::RecordAddress() const {
  return answerback.empty() ? number : number + " " + answerback;
}

// Cuts the address at "@" and "+", checks both halves character by character, then puts the joined
// result to the server's own address rule. `*address` is left alone on a refusal.
int ParseTelexRecipient(std::string_view recipient, std::string_view telex_domain, TelexAddress* address,
                        std::string* why) {
  auto refuse = [&](const std::string& reason) {
    *why = "recipient \"" + std::string(recipient) + "\" " + reason;
    return kMailExitNoUser;
  };
  std::string_view local = recipient;
  // The last "@" parts off the domain; an earlier one stays in the local part and fails the
  // character checks.
  size_t at = recipient.rfind('@');
  if (at != std::string_view::npos) {
    local = recipient.substr(0, at);
    std::string_view domain = recipient.substr(at + 1);
    if (!telex_domain.empty() && !SameTextIgnoringCase(domain, telex_domain)) {
      return refuse("is not at the telex domain " + std::string(telex_domain));
    }
  }
  std::string_view number = local;
  std::string_view answerback;
  // The first "+" splits, so in "123456+A+B" the second one falls into the answerback and is
  // refused as no letter.
  size_t plus = local.find('+');
  if (plus != std::string_view::npos) {
    number = local.substr(0, plus);
    answerback = local.substr(plus + 1);
    if (answerback.empty()) return refuse("has an empty answerback after \"+\"");
  }
  if (number.empty()) return refuse("names no telex number (the form is NUMBER or NUMBER+ANSWER.BACK)");
  for (char c : number) {
    if (!IsDigit(c)) return refuse("has a telex number that is not all digits");
  }
  std::string words;
  bool word_start = true;
  for (char c : answerback) {
    if (c == '.') {
      // `word_start` begins true, so this catches a leading dot as well as the second dot of
      // "ALPHA..CH".
      if (word_start) return refuse("has an empty word in its answerback");
      words.push_back(' ');
      word_start = true;
      continue;
    }
    if (!IsLetter(c)) return refuse("has an answerback that is not letters with dots between its words");
    words.push_back(Upper(c));
    word_start = false;
  }
  // After "ALPHA." the flag is still true: the last word never began. With no answerback it is
  // true as well, hence the first test.
  if (!answerback.empty() && word_start) return refuse("has an empty word in its answerback");
  TelexAddress parsed{std::string(number), words};
  std::string record_address = parsed.RecordAddress();
  if (server::AddressRuleAnswer(record_address) != server::TelexStatus::Ok) {
    return refuse("is not a telex address the service can dial (5 to 50 characters)");
  }
  *address = parsed;
  return 0;
}

int64_t RawLimit(int64_t max_bytes) {
  if (max_bytes <= 0) return 0;
  // For 8000 this is 2666 * 4 + 4000 + 65536 = 80200 bytes.
  return max_bytes / 3 * 4 + max_bytes / 2 + 64 * 1024;
}

int ReadIncomingMail(std::string_view message, int64_t max_bytes, IncomingMail* mail, std::string* why) {
  auto refuse = [why](const std::string& reason) {
    *why = reason;
    return kMailExitDataErr;
  };
  int64_t raw_limit = RawLimit(max_bytes);
  // Comes before any parsing, so an oversized message costs no more than this comparison.
  if (raw_limit > 0 && static_cast<int64_t>(message.size()) > raw_limit) {
    return refuse("the message is over " + std::to_string(raw_limit) + " bytes, too long for a telex of at most " +
                  std::to_string(max_bytes) + " bytes (KAVLO_MAIL_MAX_BYTES)");
  }
  if (message.empty()) return refuse("the message is empty");
  InitGMime();
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Owned<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
  if (parsed == nullptr || g_mime_message_get_mime_part(parsed.get()) == nullptr) {
    return refuse("the message cannot be parsed as a mail");
  }
  GMimeObject* top = g_mime_message_get_mime_part(parsed.get());
  // GMime also makes a message of text without headers, so one of these has to be present.
  // Content-Type is asked of the top part because it describes the content.
  if (g_mime_object_get_header(GMIME_OBJECT(parsed.get()), "From") == nullptr &&
      g_mime_object_get_header(GMIME_OBJECT(parsed.get()), "To") == nullptr &&
      g_mime_object_get_header(GMIME_OBJECT(parsed.get()), "Subject") == nullptr &&
      g_mime_object_get_header(top, "Content-Type") == nullptr) {
    return refuse("the message has no mail header (From, To, Subject or Content-Type)");
  }

  // Filled aside and moved into `*mail` at the very end, so a refused message leaves the caller's
  // struct as it was.
  IncomingMail result;
  result.subject = HeaderText(g_mime_message_get_subject(parsed.get()));
  InternetAddressList* to = g_mime_message_get_to(parsed.get());
  if (to != nullptr && internet_address_list_length(to) > 0) {
    result.recipient_name = HeaderText(internet_address_get_name(internet_address_list_get_address(to, 0)));
  }

  Walk walk;
  // The foreach call reaches the parts beneath a multipart, at any depth; a mail of a single part
  // has none and is handed to Visit directly.
  if (GMIME_IS_MULTIPART(top)) {
    g_mime_multipart_foreach(GMIME_MULTIPART(top), Visit, &walk);
  } else {
    Visit(nullptr, top, &walk);
  }
  // HTML is read with libxml2, loaded at its first use: a gateway that
  // cannot load it fails this mail for now, not for good.
  bool html = walk.text == nullptr && walk.html != nullptr;
  // HTML attachments need the reader too, even beside a plain body. An HTML part in `walk.html`
  // that loses to a plain one is not converted and does not count.
  for (GMimeObject* part : walk.others) {
    if (GMIME_IS_PART(part) && g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "html")) {
      html = true;
    }
  }
  if (html && !LoadHtmlReader(why)) return kMailExitTempFail;
  std::string utf8;
  if (walk.text != nullptr) {
    // A first text/html part beside it is its alternative, no attachment.
    if (!PartText(walk.text, &utf8, why)) return kMailExitDataErr;
  } else if (walk.html != nullptr) {
    if (!PartText(walk.html, &utf8, why)) return kMailExitDataErr;
    utf8 = HtmlToText(utf8);
    result.from_html = true;
  } else {
    return refuse("the message has no text part (text/plain or text/html) to send as the telex");
  }
  result.text = PlainLineEnds(utf8);
  // An empty text stays empty, so that the intake can still tell it from a blank line.
  if (!result.text.empty() && result.text.back() != '\n') result.text.push_back('\n');
  const char* message_id = g_mime_message_get_message_id(parsed.get());
  if (message_id != nullptr) result.message_id = HeaderText(message_id);

  int64_t total = static_cast<int64_t>(result.text.size());
  for (GMimeObject* part : walk.others) {
    MailAttachment attachment;
    if (!AttachmentOf(part, &attachment, why)) return kMailExitDataErr;
    if (attachment.is_text) total += static_cast<int64_t>(attachment.bytes.size());
    result.attachments.push_back(std::move(attachment));
    // Tested after each attachment, so decoding stops at the first one that goes over the limit.
    if (max_bytes > 0 && total > max_bytes) {
      return refuse("the text and attachments hold more than " + std::to_string(max_bytes) +
                    " bytes, too long for a telex (KAVLO_MAIL_MAX_BYTES)");
    }
  }
  // A mail without attachments skips the loop, and its text is measured here.
  if (max_bytes > 0 && total > max_bytes) {
    return refuse("the text holds more than " + std::to_string(max_bytes) +
                  " bytes, too long for a telex (KAVLO_MAIL_MAX_BYTES)");
  }
  *mail = std::move(result);
  return 0;
}

}  // namespace gateway
