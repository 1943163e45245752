// Mail text made fit for the line. Every text of a mail that reaches the
// telex (body, subject, names, attachments) goes through one conversion, so
// that what is queued passes the server's conversion table:
//
// 1. A character that code page 437 has and the table converts stays (the
//    table turns it into telex text later, e.g. "ü" into "UE").
// 2. Else a rule of our own gives it a form ("€" becomes "EUR").
// 3. Else ICU's "Any-Latin; Latin-ASCII" transliterates it (typographic
//    quotes and dashes, Cyrillic, the non-breaking space, ...).
// 4. What still has no form is refused, the character named.
//
// Tab and line feed pass; a carriage return ends a line; other control
// characters become blanks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/outgoing/conversion.h"

namespace gateway {

class LineText {
 public:
  LineText();
  ~LineText();
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  // Loads the server's conversion table (LANGUAGE and the file it names).
  // ICU's transliterator is loaded when a character first needs it.
  // 0, or -1 with `*why` set.
  int Load(std::string* why);

  // UTF-8 `utf8` as code page 437 text that the table takes. 0; -1 with
  // `*bad` naming the first character that has no form ("U+2603 \"☃\"");
  // -2 with `*bad` saying why when ICU's transliterator, needed for a
  // character the table and our own rules lack, cannot be opened (a fault
  // of the gateway's installation, not of the mail).
  int Convert(std::string_view utf8, std::string* cp437, std::string* bad) const;

  // Code page 437 text through the table, as the server converts a mail's
  // text: for the texts it writes onto the line unconverted (the ATTN name).
  // Characters the table lacks are left out.
  std::string Telex(std::string_view cp437) const;

  // Whether the table converts every byte of the code page 437 text.
  bool Takes(std::string_view cp437) const;

 private:
  struct Transliterator;
  server::ConversionTable table_;
  std::unique_ptr<Transliterator> icu_;
};

// HTML as plain text, read with libxml2's HTML parser: every character
// reference decoded, head, script and style left out, a line end at each
// block (paragraphs, breaks, list items, rows, headings), a blank between
// cells, runs of blanks made one. UTF-8 in (the part's charset converted
// before), UTF-8 out; empty when libxml2 cannot be loaded.
std::string HtmlToText(std::string_view html);

// Loads libxml2 for HtmlToText (once: it is loaded at its first use). True;
// false with `*why` set when it cannot be loaded, a fault of the gateway's
// installation, not of the mail.
bool LoadHtmlReader(std::string* why);

}  // namespace gateway
