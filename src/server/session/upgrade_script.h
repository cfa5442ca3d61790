// An upgrade script cut into batches, apart from any database: the lines of
// the file, a final "GO" line when the script does not end with one, and
// for each separator the batch that runs there. The script job runs the
// batches in order and counts its progress in lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tillbase::session {

// The script's text (UTF-8) from the bytes of its file: in the ANSI code
// page, or UTF-8 when the file starts with UTF-8's byte-order mark (the mark
// is dropped). Raises CodePageError for bytes that do not convert.
std::string ScriptText(std::string_view bytes);

// The lines of a text, broken at CR, LF or CR LF. A break at the very end
// makes no further line; an empty text has no lines.
std::vector<std::string> SplitScriptLines(std::string_view text);

// Whether a line separates batches: trimmed of blanks and control
// characters and in ASCII upper case, it is exactly "GO". "GO 5" and "GO;"
// are statements.
bool IsBatchSeparator(std::string_view line);

struct ScriptBatch {
  std::string sql;         // each line of the batch followed by CR LF; may be empty
  int32_t separator_line;  // 0-based index of the "GO" line that runs it
};

struct ScriptPlan {
  std::vector<std::string> lines;  // the script's lines, the added "GO" included
  std::vector<ScriptBatch> batches;
};

// The lines with a "GO" line appended when the last one is no separator,
// and the batch of every separator: the lines since the previous separator
// that are not empty (a line of blanks is not empty and goes in as it is).
// Two separators in a row give an empty batch. No lines raise "List index
// out of bounds (-1)", as reading the last line of an empty script does.
ScriptPlan PlanScript(std::vector<std::string> lines);

// Whether a script name (the file name without ".sql") names a file of the
// Data directory: not empty, no separator ("/" or "\"), no control
// character, and not "." or "..".
bool IsPlainScriptName(std::string_view name);

}  // namespace tillbase::session
