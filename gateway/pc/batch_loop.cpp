#include "gateway/pc/batch_loop.h"

#include <string>

#include "pc/dos/dos_file.h"
#include "pc/dos/dos_path.h"
#include "pc/host/console.h"
#include "pc/host/error.h"

namespace gateway {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// True when `line` begins with `word` (any case) followed by one of `after`.
bool BeginsWith(std::string_view line, std::string_view word, std::string_view after) {
  return line.size() > word.size() && SameWord(line.substr(0, word.size()), word) &&
         after.find(line[word.size()]) != std::string_view::npos;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view FirstWord(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  return text.substr(0, end);
}

void Report(std::string_view file_name, int line_number, const std::string& problem) {
  pc::ErrF("gwy: %.*s line %d: %s\n", static_cast<int>(file_name.size()), file_name.data(), line_number,
           problem.c_str());
}

// The line as the PC echoes it: the current directory as the prompt.
void EchoLine(std::string_view line) {
  std::string dir;
  if (!pc::CurrentDirectory(&dir).ok()) dir.clear();
  pc::Out(dir + ">" + std::string(line) + "\n");
}

}  // namespace

BatchStatement ParseBatchLine(std::string_view line) {
  BatchStatement st;
  line = TrimLeft(line);
  if (!line.empty() && line.front() == '@') {
    st.quiet = true;
    line = TrimLeft(line.substr(1));
  }
  if (line.empty()) return st;
  if (line.front() == ':') {
    st.kind = BatchKind::kLabel;
    st.text = std::string(FirstWord(line.substr(1)));
    return st;
  }
  // "echo." prints an empty line; "cd\" and "cd.." need no blank.
  if (BeginsWith(line, "echo", ".:")) {
    st.kind = BatchKind::kEcho;
    st.text = std::string(line.substr(5));
    return st;
  }
  for (std::string_view cd : {"cd", "chdir"}) {
    if (BeginsWith(line, cd, "\\.")) {
      st.kind = BatchKind::kCd;
      st.text = std::string(Trim(line.substr(cd.size())));
      return st;
    }
  }

  size_t name_end = 0;
  while (name_end < line.size() && !IsBlank(line[name_end]) && line[name_end] != '/') ++name_end;
  std::string_view word = line.substr(0, name_end);
  std::string_view rest = line.substr(name_end);
  if (SameWord(word, "rem")) {
    st.kind = BatchKind::kRem;
  } else if (SameWord(word, "echo")) {
    // One separator after the word is dropped; the rest is printed as it stands.
    std::string_view text = rest.empty() ? rest : rest.substr(1);
    std::string_view setting = Trim(text);
    if (setting.empty()) {
      st.kind = BatchKind::kEchoState;
    } else if (SameWord(setting, "on")) {
      st.kind = BatchKind::kEchoOn;
    } else if (SameWord(setting, "off")) {
      st.kind = BatchKind::kEchoOff;
    } else {
      st.kind = BatchKind::kEcho;
      st.text = std::string(text);
    }
  } else if (SameWord(word, "goto")) {
    st.kind = BatchKind::kGoto;
    std::string_view target = FirstWord(TrimLeft(rest));
    if (!target.empty() && target.front() == ':') target.remove_prefix(1);
    st.text = std::string(target);
  } else if (SameWord(word, "cd") || SameWord(word, "chdir")) {
    st.kind = BatchKind::kCd;
    st.text = std::string(Trim(rest));
  } else {
    st.kind = BatchKind::kProgram;
    st.text = std::string(word);
    st.args = SplitArguments(rest);
  }
  return st;
}

std::vector<std::string> SplitArguments(std::string_view tail) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsBlank(tail[i])) ++i;
    if (i >= tail.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < tail.size() && (quoted || !IsBlank(tail[i])); ++i) {
      if (tail[i] == '"') {
        quoted = !quoted;
      } else {
        arg.push_back(tail[i]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

pc::Status ReadBatchFile(std::string_view dos_path, std::vector<std::string>* lines) {
  lines->clear();
  pc::DosFile file;
  if (pc::Status status = file.Open(dos_path, "r"); !status.ok()) return status;
  std::string line;
  bool open_line = false;
  char buf[512];
  for (;;) {
    size_t got = file.Gets(buf, sizeof buf);
    if (got == 0) break;
    open_line = true;
    line.append(buf, got);
    if (line.back() == '\n') {
      line.pop_back();
      lines->push_back(std::move(line));
      line.clear();
      open_line = false;
    }
  }
  if (open_line) lines->push_back(std::move(line));
  if (file.error()) {
    lines->clear();
    return file.status();
  }
  return pc::Status::Ok();
}

Flow RunBatch(const std::vector<std::string>& lines, std::string_view file_name, BatchHost* host, int* turns) {
  std::vector<BatchStatement> statements;
  statements.reserve(lines.size());
  for (const std::string& line : lines) statements.push_back(ParseBatchLine(line));

  bool echo = true;
  size_t next = 0;
  while (next < statements.size()) {
    Flow flow = host->BeforeLine();
    if (flow != Flow::kGoOn) return flow;
    size_t at = next++;
    const BatchStatement& st = statements[at];
    int line_number = static_cast<int>(at) + 1;
    if (st.kind == BatchKind::kNothing || st.kind == BatchKind::kLabel) continue;
    if (echo && !st.quiet) EchoLine(TrimLeft(lines[at]));

    switch (st.kind) {
      case BatchKind::kNothing:
      case BatchKind::kLabel:
      case BatchKind::kRem:
        break;
      case BatchKind::kEcho:
        pc::Out(st.text + "\n");
        break;
      case BatchKind::kEchoOn:
        echo = true;
        break;
      case BatchKind::kEchoOff:
        echo = false;
        break;
      case BatchKind::kEchoState:
        pc::Out(echo ? "ECHO is on\n" : "ECHO is off\n");
        break;
      case BatchKind::kGoto: {
        if (st.text.empty()) {
          Report(file_name, line_number, "goto without a label");
          break;
        }
        size_t target = 0;
        while (target < statements.size() &&
               !(statements[target].kind == BatchKind::kLabel && SameWord(statements[target].text, st.text))) {
          ++target;
        }
        if (target == statements.size()) {
          Report(file_name, line_number, "label " + st.text + " not found");
          break;
        }
        if (target < at) {
          ++*turns;
          flow = host->EndOfTurn(*turns);
          if (flow != Flow::kGoOn) return flow;
        }
        next = target;
        break;
      }
      case BatchKind::kCd: {
        if (st.text.empty()) {
          std::string dir;
          if (pc::CurrentDirectory(&dir).ok()) pc::Out(dir + "\n");
          break;
        }
        if (pc::Status status = pc::ChangeDirectory(st.text); !status.ok()) {
          Report(file_name, line_number, "cd " + st.text + ": " + pc::ErrorText(status.error_number()));
        }
        break;
      }
      case BatchKind::kProgram: {
        std::string problem;
        flow = host->RunProgram(st.text, st.args, &problem);
        if (!problem.empty()) Report(file_name, line_number, problem);
        if (flow != Flow::kGoOn) return flow;
        break;
      }
    }
  }
  return Flow::kGoOn;
}

}  // namespace gateway
