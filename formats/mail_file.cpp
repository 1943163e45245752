#include "formats/mail_file.h"

#include "common/helpers.h"

namespace formats {
namespace {

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::string MessageIdLine(std::string_view id) { return std::string("Message-ID: <").append(id).append(">"); }

std::string MailFileText(const MailFileHead& head, std::string_view text) {
  std::string out;
  out.append("From: ").append(head.from).append("\nTo: ").append(head.to).append("\n");
  if (head.subject) out.append("Subject: ").append(*head.subject).append("\n");
  if (!head.message_id.empty()) out.append(MessageIdLine(head.message_id)).append("\n");
  for (const MailAttachmentLine& part : head.attachments) {
    out.append("Attachment: ").append(part.path).append(" ").append(part.name).append("\n");
  }
  out.append(kHeaderEndLine).append("\n").append(text);
  return out;
}

bool IsHeaderEndLine(std::string_view line) {
  if (line.size() < kHeaderEndChars) return false;
  std::string_view start = line.substr(0, kHeaderEndChars);
  return start.find_first_not_of('-') == std::string_view::npos ||
         start.find_first_not_of('=') == std::string_view::npos;
}

bool IsSubjectLine(std::string_view line) { return common::StartsWith(line, "Subj"); }

std::vector<std::string> MailHeadLines(std::string_view start) {
  std::vector<std::string> lines;
  std::string_view text = start;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // a line cut off by the read's end
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kHeaderEndChars) == kHeaderEndLine) break;
    lines.emplace_back(line);
  }
  return lines;
}

std::string MailHeadField(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() > name.size() + 1 && std::string_view(line).substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      return Trimmed(std::string_view(line).substr(name.size() + 1));
    }
  }
  return "";
}

std::vector<std::string_view> SplitBodyFiles(std::string_view list) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

std::vector<std::string> TrimmedBodyFiles(std::string_view list) {
  std::vector<std::string> names;
  for (std::string_view name : SplitBodyFiles(list)) {
    std::string trimmed = Trimmed(name);
    if (!trimmed.empty()) names.push_back(std::move(trimmed));
  }
  return names;
}

std::string_view FirstBodyFile(std::string_view list) { return list.substr(0, list.find(',')); }

std::string JoinBodyFiles(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list.append(list.empty() ? "" : ",").append(name);
  return list;
}

}  // namespace formats
