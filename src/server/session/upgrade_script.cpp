/*
 * Decodes a script file's bytes to UTF-8, cuts the text into lines and groups the lines into
 * batches at each separator line. The job chains ScriptText, SplitScriptLines and PlanScript in
 * that order, and UpdateData checks the name with IsPlainScriptName before any path is built from
 * it.
 */
#include "server/session/upgrade_script.h"

#include "db/errors.h"
#include "db/text_util.h"
#include "shared/codepage.h"

namespace tillbase::session {

std::string ScriptText(std::string_view bytes) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  // A text shorter than the mark gives a shorter substring, so it goes to the code page; text
  // after the mark is passed on without checking that it is valid UTF-8.
  if (bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    return std::string(bytes.substr(kUtf8Mark.size()));
  }
  return AnsiToUtf8(bytes);
}

std::vector<std::string> SplitScriptLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(i));
      break;
    }
    lines.emplace_back(text.substr(i, end - i));
    i = end + 1;
    // CR LF counts as one break, so "a\r\nb" gives "a" and "b", while "a\r\rb" gives "a", "" and
    // "b".
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

bool IsBatchSeparator(std::string_view line) {
  return db::AsciiUpper(db::TrimBlanks(line)) == "GO";
}

ScriptPlan PlanScript(std::vector<std::string> lines) {
  if (lines.empty()) throw db::ListIndexOutOfBounds(-1);
  if (!IsBatchSeparator(lines.back())) lines.emplace_back("GO");
  ScriptPlan plan;
  std::string batch;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsBatchSeparator(line)) {
      plan.batches.push_back({std::move(batch), static_cast<int32_t>(i)});
      batch.clear();
    } else if (!line.empty()) {
      batch += line;
      batch += "\r\n";
    }
  }
  plan.lines = std::move(lines);
  return plan;
}

bool IsPlainScriptName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace tillbase::session
