#include "gateway/mail/mail_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/utrans.h>
#include <unicode/uvernum.h>

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "pc/bios/screen.h"
#include "pc/host/shared_library.h"

namespace gateway {
namespace {

// ICU and libxml2 are loaded at their first use, not linked: most mails
// need neither (plain text in characters the table has), and mapping and
// binding them cost a queue --mail more than the rest of its work. Only
// their headers' types and macros are used directly; every function is
// called through its address, found under the name the headers give it
// (ICU's carry its version, "utrans_openU_72").
#define KAVLO_NAME_TEXT(name) #name
#define KAVLO_SYMBOL_NAME(name) KAVLO_NAME_TEXT(name)

// Each function's address, typed from the header's own declaration.
template <typename F>
bool Resolve(void* library, const char* name, F** function, std::string* why) {
  void* address = nullptr;
  pc::Status found = pc::SharedLibrarySymbol(library, name, &address);
  if (!found.ok()) *why = found.ToString();
  *function = reinterpret_cast<F*>(address);
  return found.ok();
}

// The library `soname` into `*library`; false with the reason in `*why`.
bool Load(const char* soname, void** library, std::string* why) {
  pc::Status loaded = pc::LoadSharedLibrary(soname, library);
  if (!loaded.ok()) *why = loaded.ToString();
  return loaded.ok();
}

struct IcuFunctions {
  decltype(&utrans_openU) open = nullptr;
  decltype(&utrans_transUChars) trans = nullptr;
  decltype(&utrans_close) close = nullptr;
  decltype(&u_errorName) error_name = nullptr;
  decltype(&u_strToUTF8) to_utf8 = nullptr;
  std::string failure;  // why they could not be loaded
  bool loaded = false;
};

// ICU's transliterator functions into `*f`; false with the reason in
// f->failure when they cannot be had. The library is loaded at the first
// call and stays; a later call only looks its functions up again.
bool LoadIcu(IcuFunctions* f) {
    void* library = nullptr;
  f->loaded = Load("libicui18n.so." U_ICU_VERSION_SHORT, &library, &f->failure) && Resolve(library, KAVLO_SYMBOL_NAME(utrans_openU), &f->open, &f->failure) &&
               Resolve(library, KAVLO_SYMBOL_NAME(utrans_transUChars), &f->trans, &f->failure) &&
               Resolve(library, KAVLO_SYMBOL_NAME(utrans_close), &f->close, &f->failure) &&
               Resolve(library, KAVLO_SYMBOL_NAME(u_errorName), &f->error_name, &f->failure) &&
               Resolve(library, KAVLO_SYMBOL_NAME(u_strToUTF8), &f->to_utf8, &f->failure);
  return f->loaded;
}

struct XmlFunctions {
  decltype(&htmlReadMemory) read = nullptr;
  decltype(&xmlFreeDoc) free_doc = nullptr;
  std::string failure;
  bool loaded = false;
};

// libxml2's HTML reader into `*f`, as LoadIcu does.
bool LoadXml(XmlFunctions* f) {
  void* library = nullptr;
  f->loaded = Load("libxml2.so.2", &library, &f->failure) && Resolve(library, "htmlReadMemory", &f->read, &f->failure) &&
              Resolve(library, "xmlFreeDoc", &f->free_doc, &f->failure);
  return f->loaded;
}

// Forms of our own for characters that the table lacks and that ICU leaves
// alone or makes unreadable on a telex. Each form is plain ASCII.
struct OwnRule {
  UChar32 code;
  const char* form;
};
constexpr OwnRule kOwnRules[] = {
    {0x20AC, "EUR"},  // €
    {0x00A2, "CT"},   // ¢
    {0x00B0, " DEG"}, // °
    {0x2030, " PERMILLE"},
    {0x2116, "NO."},  // №
    {0x00A7, "PAR."}, // §
    {0x2022, "-"},    // •
    {0x00B7, "."},    // ·
    {'*', "-"},       // the telex has no asterisk; bullets and emphasis become dashes
    {'^', "'"},
    {0x00D7, "X"},    // ×
    {0x2212, "-"},    // minus
};

const char* OwnForm(UChar32 code) {
  for (const OwnRule& rule : kOwnRules) {
    if (rule.code == code) return rule.form;
  }
  return nullptr;
}

std::string Utf8Of(UChar32 code) {
  char buf[U8_MAX_LENGTH] = {};
  int32_t at = 0;
  UBool error = false;
  U8_APPEND(buf, at, U8_MAX_LENGTH, code, error);
  if (error) return "?";
  return std::string(buf, static_cast<size_t>(at));
}

std::string NameOf(UChar32 code) {
  char text[64];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  std::string name = text;
  if (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0) && code != 0xFFFD) {
    name += " \"" + Utf8Of(code) + "\"";
  }
  return name;
}

}  // namespace

struct LineText::Transliterator {
  // Opened at its first use: loading ICU and opening it cost more than most
  // mails' whole conversion, and most mails never need it.
  mutable IcuFunctions icu;
  mutable UTransliterator* trans = nullptr;
  mutable std::string failure;  // why it cannot be opened
  std::unordered_map<UChar32, uint8_t> cp437;  // the code page's characters above 127
  ~Transliterator() {
    if (trans != nullptr) icu.close(trans);
  }
  // Opens ICU's Any-Latin; Latin-ASCII once; false (failure says why) when
  // it cannot be opened.
  bool Open() const {
    if (trans == nullptr && failure.empty()) {
      if (!LoadIcu(&icu)) {
        failure = icu.failure;
        return false;
      }
      static const UChar kRules[] = u"Any-Latin; Latin-ASCII";
      UErrorCode status = U_ZERO_ERROR;
      trans = icu.open(kRules, -1, UTRANS_FORWARD, nullptr, 0, nullptr, &status);
      if (trans == nullptr) failure = U_SUCCESS(status) ? "no transliterator made" : icu.error_name(status);
    }
    return trans != nullptr;
  }
  // ICU's form of `code`, UTF-8; empty when it has none. REQUIRES: Open().
  std::string Form(UChar32 code) const {
    UChar buf[64] = {};
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(buf, length, 64, code, error);
    if (error) return "";
    int32_t limit = length;
    UErrorCode status = U_ZERO_ERROR;
    icu.trans(trans, buf, &length, 64, 0, &limit, &status);
    if (U_FAILURE(status)) return "";
    char out[256] = {};
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    icu.to_utf8(out, sizeof out, &out_length, buf, length, &status);
    if (U_FAILURE(status)) return "";
    return std::string(out, static_cast<size_t>(out_length));
  }
};

LineText::LineText() = default;
LineText::~LineText() = default;

int LineText::Load(std::string* why) {
  server::TelexStatus loaded = server::ExitIfFatal(server::LoadConversionTable(&table_));
  if (loaded != server::TelexStatus::Ok) {
    *why = "the conversion table (LANGUAGE and the file it names) cannot be loaded: status " +
           std::to_string(static_cast<unsigned>(loaded));
    return -1;
  }
  auto icu = std::make_unique<Transliterator>();
  for (int b = 0x80; b < 0x100; ++b) {
    std::string_view utf8 = pc::Cp437ToUtf8(static_cast<uint8_t>(b));
    int32_t at = 0;
    UChar32 code = 0;
    U8_NEXT(utf8.data(), at, static_cast<int32_t>(utf8.size()), code);
    if (code > 0) icu->cp437.emplace(code, static_cast<uint8_t>(b));
  }
  icu_ = std::move(icu);
  return 0;
}

bool LineText::Takes(std::string_view cp437) const {
  for (char c : cp437) {
    if (table_.entries[static_cast<unsigned char>(c)][0] == '\0') return false;
  }
  return true;
}

std::string LineText::Telex(std::string_view cp437) const {
  std::string out;
  for (char c : cp437) out += table_.entries[static_cast<unsigned char>(c)];
  return out;
}

int LineText::Convert(std::string_view utf8, std::string* cp437, std::string* bad) const {
  std::string out;
  out.reserve(utf8.size());
  // The code page 437 byte of `code` when the table converts it.
  auto direct = [this](UChar32 code, char* byte) {
    if (code < 0x80) {
      *byte = static_cast<char>(code);
    } else {
      auto found = icu_->cp437.find(code);
      if (found == icu_->cp437.end()) return false;
      *byte = static_cast<char>(found->second);
    }
    return table_.entries[static_cast<unsigned char>(*byte)][0] != '\0';
  };
  // An ASCII or code page 437 form, every byte taken by the table.
  auto form_of = [&](std::string_view text, std::string* form) {
    form->clear();
    for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
      UChar32 code = 0;
      U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), code);
      char byte = 0;
      if (code < 0 || !direct(code, &byte)) return false;
      form->push_back(byte);
    }
    return true;
  };
  const int32_t size = static_cast<int32_t>(utf8.size());
  for (int32_t at = 0; at < size;) {
    int32_t start = at;
    UChar32 code = 0;
    U8_NEXT(utf8.data(), at, size, code);
    if (code < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "the byte 0x%02X, which is not UTF-8",
                    static_cast<unsigned>(static_cast<unsigned char>(utf8[start])));
      *bad = text;
      return -1;
    }
    if (code == '\r') {
      out.push_back('\n');
      if (at < size && utf8[at] == '\n') ++at;
      continue;
    }
    if (code == '\n' || code == '\t') {
      out.push_back(static_cast<char>(code));
      continue;
    }
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
      out.push_back(' ');
      continue;
    }
    char byte = 0;
    if (direct(code, &byte)) {
      out.push_back(byte);
      continue;
    }
    std::string form;
    if (const char* own = OwnForm(code); own != nullptr && form_of(own, &form)) {
      out += form;
      continue;
    }
    if (!icu_->Open()) {
      *bad = std::string("ICU's Any-Latin; Latin-ASCII cannot be opened: ") + icu_->failure;
      return -2;
    }
    std::string icu_form = icu_->Form(code);
    if (!icu_form.empty() && icu_form != Utf8Of(code) && form_of(icu_form, &form)) {
      out += form;
      continue;
    }
    *bad = NameOf(code);
    return -1;
  }
  *cp437 = std::move(out);
  return 0;
}

namespace {

// Whether the element's name is `name` (small ASCII letters), in either case.
bool NameIs(const xmlNode* node, const char* name) {
  if (node->name == nullptr) return false;
  const xmlChar* given = node->name;
  for (; *given != '\0' && *name != '\0'; ++given, ++name) {
    xmlChar c = *given >= 'A' && *given <= 'Z' ? static_cast<xmlChar>(*given - 'A' + 'a') : *given;
    if (c != static_cast<xmlChar>(*name)) return false;
  }
  return *given == '\0' && *name == '\0';
}

bool IsBlock(const xmlNode* node) {
  static const char* const kBlocks[] = {"p",  "div", "li", "tr", "table", "ul", "ol", "blockquote", "pre",
                                        "h1", "h2",  "h3", "h4", "h5",    "h6", "hr", "dl", "dt", "dd",
                                        "section", "article", "header", "footer", "address", "form"};
  for (const char* name : kBlocks) {
    if (NameIs(node, name)) return true;
  }
  return false;
}

struct TextOut {
  std::string text;
  void Blank() {
    if (!text.empty() && text.back() != ' ' && text.back() != '\n') text.push_back(' ');
  }
  void LineEnd() {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
  }
  void Add(const char* utf8) {
    for (const char* p = utf8; *p != '\0'; ++p) {
      if (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t' || *p == '\f') {
        Blank();
      } else {
        text.push_back(*p);
      }
    }
  }
};

void Walk(const xmlNode* node, TextOut* out) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr) out->Add(reinterpret_cast<const char*>(node->content));
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) continue;
    if (NameIs(node, "head") || NameIs(node, "script") || NameIs(node, "style") || NameIs(node, "title") ||
        NameIs(node, "template") || NameIs(node, "noscript")) {
      continue;
    }
    if (NameIs(node, "br")) {
      // A break ends the line even when the line is empty.
      while (!out->text.empty() && out->text.back() == ' ') out->text.pop_back();
      out->text.push_back('\n');
      continue;
    }
    bool block = IsBlock(node);
    if (block) out->LineEnd();
    if (NameIs(node, "td") || NameIs(node, "th")) out->Blank();
    Walk(node->children, out);
    if (block) out->LineEnd();
    if (NameIs(node, "td") || NameIs(node, "th")) out->Blank();
  }
}

}  // namespace

bool LoadHtmlReader(std::string* why) {
  XmlFunctions xml;
  if (!LoadXml(&xml)) *why = xml.failure;
  return xml.loaded;
}

std::string HtmlToText(std::string_view html) {
  if (html.empty()) return "";
  XmlFunctions xml;
  if (!LoadXml(&xml)) return "";
  htmlDocPtr doc = xml.read(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                      HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED);
  if (doc == nullptr) return "";
  TextOut out;
  Walk(doc->children, &out);
  xml.free_doc(doc);
  // A line of blanks only, and blanks at a line's start, say nothing.
  std::string text;
  bool line_start = true;
  for (char c : out.text) {
    if (line_start && c == ' ') continue;
    text.push_back(c);
    line_start = c == '\n';
  }
  TextOut tidy{std::move(text)};
  tidy.LineEnd();
  return tidy.text;
}

}  // namespace gateway
