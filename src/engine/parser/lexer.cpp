/*
 * Splits a T-SQL batch into tokens in one pass. Blanks, newlines and comments are skipped while a
 * running line number is kept. Every other run of bytes becomes a token carrying its kind, its
 * text, the line it starts on and its byte range [offset, end) in the batch. String literals and
 * bracketed or double-quoted names come back without their quotes, with doubled quotes collapsed,
 * and a kEnd token closes every result. IntegerTokenValue turns a digit string, with an optional
 * leading minus, into an integer no larger than a caller's maximum.
 */
#include "engine/parser/lexer.h"

#include <array>
#include <cstdint>

#include "engine/errors.h"

namespace tillbase::engine::parser {
namespace {

// Character classes by table: the lexer asks for every byte of a batch, and
// a batch may be megabytes of INSERTs. The classes are those of the "C"
// locale's <cctype> (the only locale the process runs in).
enum : uint8_t {
  kSpace = 1,
  kDigit = 2,
  kIdentStart = 4,
  kIdentPart = 8,
  kHexDigit = 16,
  kOpChar = 32,     // an operator or punctuation character
  kPairSecond = 64  // may end a two-character operator
};

// Built at compile time: each byte's entry ORs together the class bits it belongs to, so one
// lookup answers any class test. Bytes from 0x80 up count as name characters, which lets UTF-8
// encoded names lex as one identifier.
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    uint8_t k = 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) k |= kSpace;
    if (digit) k |= kDigit;
    // '#' may start a name, so temporary table names such as #t are one identifier; '@' and '$'
    // may only continue one, since a leading '@' is lexed as a variable below.
    if (alpha || c == '_' || c == '#' || c >= 0x80) k |= kIdentStart;
    if (alpha || digit || c == '_' || c == '#' || c == '@' || c == '$' || c >= 0x80)
      k |= kIdentPart;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) k |= kHexDigit;
    if (c != 0 && std::string_view("=<>+-*/%(),.;&|^~!").find(static_cast<char>(c)) !=
                      std::string_view::npos) {
      k |= kOpChar;
    }
    // The second character of every two-character operator in kTwo is one of these four, so one
    // test rules most pairs out before the list is scanned.
    if (c == '=' || c == '<' || c == '>' || c == ':') k |= kPairSecond;
    t[c] = k;
  }
  return t;
}();

bool Is(unsigned char c, uint8_t cls) { return (kClasses[c] & cls) != 0; }
bool IsSpace(unsigned char c) { return Is(c, kSpace); }
bool IsDigit(unsigned char c) { return Is(c, kDigit); }
bool IsIdentStart(unsigned char c) { return Is(c, kIdentStart); }
bool IsIdentPart(unsigned char c) { return Is(c, kIdentPart); }

}  // namespace

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> out;
  // About one token per six characters in statements as clients write them.
  out.reserve(sql.size() / 6 + 1);
  size_t i = 0;
  int line = 1;
  const size_t n = sql.size();
  auto count_lines = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (sql[k] == '\n') ++line;
  };
  while (i < n) {
    unsigned char c = sql[i];
    if (c == ' ') {  // runs of blanks, the commonest bytes of client batches
      do {
        ++i;
      } while (i < n && sql[i] == ' ');
      continue;
    }
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    // A line comment runs up to the newline but leaves it unconsumed, so the newline branch above
    // still counts the line; at the end of the batch it simply ends.
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      // Block comments nest in T-SQL.
      int depth = 0;
      size_t start = i;
      int start_line = line;
      while (i < n) {
        if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
          --depth;
          i += 2;
          if (depth == 0) break;
        } else {
          if (sql[i] == '\n') ++line;
          ++i;
        }
      }
      if (depth != 0) {
        (void)start;
        throw SyntaxError(113, start_line, "Missing end comment mark '*/'.");
      }
      continue;
    }
    // Made in place: a batch of inserts has hundreds of thousands.
    Token& t = out.emplace_back();
    t.line = line;
    t.offset = i;
    // For N'...', the kind is set to kNString and the cursor moves onto the quote, with `c`
    // rewritten so the string branch below reads the literal; the token's offset still points at
    // the N.
    if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
      t.kind = TokenKind::kNString;
      ++i;
      c = '\'';
    }
    if (c == '\'') {
      if (t.kind != TokenKind::kNString) t.kind = TokenKind::kString;
      size_t j = i + 1;
      std::string text;
      bool closed = false;
      // Most strings hold no doubled quote: taken whole.
      if (size_t q = sql.find('\'', j);
          q != std::string_view::npos && (q + 1 >= n || sql[q + 1] != '\'')) {
        text.assign(sql.substr(j, q - j));
        j = q;
      }
      while (j < n) {
        if (sql[j] == '\'') {
          if (j + 1 < n && sql[j + 1] == '\'') {
            text += '\'';
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        text += sql[j++];
      }
      if (!closed) {
        throw SyntaxError(105, line,
                          "Unclosed quotation mark after the character string '" + text + "'.");
      }
      count_lines(i, j);
      t.text = std::move(text);
      i = j + 1;
    } else if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      size_t j = i + 1;
      std::string text;
      bool closed = false;
      // Most names hold no doubled closing character: taken whole.
      if (size_t q = sql.find(close, j);
          q != std::string_view::npos && (q + 1 >= n || sql[q + 1] != close)) {
        text.assign(sql.substr(j, q - j));
        j = q;
      }
      while (j < n) {
        if (sql[j] == close) {
          if (j + 1 < n && sql[j + 1] == close) {
            text += close;
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        text += sql[j++];
      }
      if (!closed) {
        throw SyntaxError(105, line,
                          "Unclosed quotation mark after the character string '" + text + "'.");
      }
      count_lines(i, j);
      t.kind = TokenKind::kQuotedIdent;
      t.text = std::move(text);
      i = j + 1;
    } else if (c == '@') {
      size_t j = i + 1;
      bool global = j < n && sql[j] == '@';
      if (global) ++j;
      while (j < n && IsIdentPart(sql[j])) ++j;
      t.kind = global ? TokenKind::kGlobal : TokenKind::kVariable;
      t.text.assign(sql.substr(i, j - i));
      i = j;
    } else if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
      size_t j = i + 2;
      while (j < n && Is(static_cast<unsigned char>(sql[j]), kHexDigit)) ++j;
      t.kind = TokenKind::kBinary;
      t.text.assign(sql.substr(i + 2, j - i - 2));
      i = j;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(sql[i + 1]))) {
      size_t j = i;
      bool dot = false, exp = false;
      while (j < n && IsDigit(sql[j])) ++j;
      if (j < n && sql[j] == '.') {
        dot = true;
        ++j;
        while (j < n && IsDigit(sql[j])) ++j;
      }
      if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (sql[k] == '+' || sql[k] == '-')) ++k;
        if (k < n && IsDigit(sql[k])) {
          exp = true;
          j = k;
          while (j < n && IsDigit(sql[j])) ++j;
        }
      }
      t.kind = exp ? TokenKind::kFloat : dot ? TokenKind::kDecimal : TokenKind::kInteger;
      t.text.assign(sql.substr(i, j - i));
      i = j;
    } else if (IsIdentStart(c)) {
      size_t j = i + 1;
      while (j < n && IsIdentPart(sql[j])) ++j;
      t.kind = TokenKind::kIdent;
      t.text.assign(sql.substr(i, j - i));
      i = j;
    } else {
      // Two-character operators are tried first, so "<=" is one token rather than "<" then "=".
      static const char* kTwo[] = {
          "<=", ">=", "<>", "!=", "!<", "!>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};
      t.kind = TokenKind::kOp;
      std::string_view rest = sql.substr(i);
      bool matched = false;
      const bool may_pair = rest.size() >= 2 && Is(rest[1], kPairSecond);
      for (const char* op : kTwo) {
        if (!may_pair) break;
        if (rest.substr(0, 2) == op) {
          t.text = op;
          i += 2;
          matched = true;
          break;
        }
      }
      if (!matched) {
        // A byte that starts no token, such as '?' or a lone ':', ends lexing with error 102
        // naming it.
        if (!Is(c, kOpChar)) {
          throw SyntaxError(102, line, "Incorrect syntax near '" + std::string(1, c) + "'.");
        }
        t.text = std::string(1, static_cast<char>(c));
        ++i;
      }
    }
    t.end = i;
  }
  Token end;
  end.kind = TokenKind::kEnd;
  end.line = line;
  end.offset = n;
  end.end = n;
  out.push_back(end);
  return out;
}

// The guard v > (max - d) / 10 is v * 10 + d > max rearranged so that it cannot overflow. With max
// 32767, "32767" passes (3276 > 3276 is false) while "32768" fails (3276 > 3275). The minus is
// applied afterwards, so a negative value is bounded by max as well: "-32768" fails for that max.
int64_t IntegerTokenValue(std::string_view text, int64_t max) {
  bool neg = !text.empty() && text[0] == '-';
  if (neg) text.remove_prefix(1);
  if (text.empty()) throw EngineError(102, 15, "Incorrect syntax near '-'.");
  int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9')
      throw EngineError(102, 15, "Incorrect syntax near '" + std::string(text) + "'.");
    if (v > (max - (ch - '0')) / 10) {
      throw EngineError(8115, 16,
                        "Arithmetic overflow error converting expression to data type int.");
    }
    v = v * 10 + (ch - '0');
  }
  return neg ? -v : v;
}

}  // namespace tillbase::engine::parser
