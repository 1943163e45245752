// The same-work reference of `gwy queue --mail` for the bench: a plain
// program that does what queueing a mail server's message must do and
// nothing else, with the same MIME library. In the gateway home it is
// started in: reads the message from standard input, parses it with GMime
// (the library set up, the message built, its subject, To: name and
// Message-ID, its first text/plain part with the transfer encoding undone
// and the charset made UTF-8 through GMime's iconv), converts the text to
// code page 437 (ASCII kept, line ends made "\n", any other character "?"),
// then does the steps of queue_steps.h with that text, as `queue_reference`
// does. It links GMime and what GMime needs, and nothing else.
//
//   queue_mail_reference N < MESSAGE     (N: a number for the mail's name)
#include <gmime/gmime.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "queue_steps.h"

namespace {

using bench::QueueFail;

void FirstText(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  GMimePart** text = static_cast<GMimePart**>(data);
  if (*text == nullptr && GMIME_IS_PART(part) &&
      g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "plain")) {
    *text = GMIME_PART(part);
  }
}

// The part's text in UTF-8: its content decoded, its charset converted.
std::string PartUtf8(GMimePart* part) {
  GMimeStream* out = g_mime_stream_mem_new();
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content != nullptr) g_mime_data_wrapper_write_to_stream(content, out);
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
  g_object_unref(out);
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  if (charset == nullptr || g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "us-ascii") == 0) {
    return bytes;
  }
  iconv_t cd = g_mime_iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string utf8(bytes.size() * 4 + 4, '\0');
  char* in = bytes.data();
  size_t in_left = bytes.size();
  char* to = utf8.data();
  size_t to_left = utf8.size();
  iconv(cd, &in, &in_left, &to, &to_left);
  utf8.resize(utf8.size() - to_left);
  g_mime_iconv_close(cd);
  return utf8;
}

// UTF-8 as code page 437 text: ASCII as it is, "\r\n" and "\r" as "\n",
// every other character "?".
std::string Cp437(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xC0) {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return QueueFail("usage: queue_mail_reference N");
  std::string message;
  char buf[65536];
  for (ssize_t got; (got = ::read(0, buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(got));
  if (message.empty()) return QueueFail("standard input");

  g_mime_init();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  if (parsed == nullptr || g_mime_message_get_mime_part(parsed) == nullptr) return QueueFail("message");
  const char* subject = g_mime_message_get_subject(parsed);
  std::string name;
  InternetAddressList* to = g_mime_message_get_to(parsed);
  if (to != nullptr && internet_address_list_length(to) > 0) {
    const char* given = internet_address_get_name(internet_address_list_get_address(to, 0));
    if (given != nullptr) name = given;
  }
  const char* message_id = g_mime_message_get_message_id(parsed);
  GMimeObject* top = g_mime_message_get_mime_part(parsed);
  GMimePart* text_part = nullptr;
  if (GMIME_IS_MULTIPART(top)) {
    g_mime_multipart_foreach(GMIME_MULTIPART(top), FirstText, &text_part);
  } else {
    FirstText(nullptr, top, &text_part);
  }
  if (text_part == nullptr) return QueueFail("text part");
  std::string text = "From: smith@lan\nTo: " + Cp437(name) + "\nSubject: " + Cp437(subject ? subject : "") + "\n";
  if (message_id != nullptr) text += "Message-ID: <" + Cp437(message_id) + ">\n";
  text += "====================\n" + Cp437(PartUtf8(text_part));
  g_object_unref(parsed);
  g_object_unref(parser);
  g_object_unref(stream);

  return bench::QueueLikeGwy(argv[1], text);
}
