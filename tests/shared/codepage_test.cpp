/*
 * Tests the CodePage converter between UTF-8 and a code page chosen by name, the Utf8Encoder that
 * reuses one converter for many appends, and the process-wide ANSI code page functions. Each
 * failed conversion throws CodePageError, whose message names the code page or the byte offset
 * where the input went wrong. The process-setting test first expects CP936 as the ANSI page,
 * switches to CP1252, and then puts CP936 back. That matters because the concurrency test after it
 * round-trips Chinese text through the ANSI page.
 */
#include "shared/codepage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tillbase {
namespace {

// "商品" (goods) in GBK.
const std::string kGoodsGbk = "\xC9\xCC\xC6\xB7";

TEST(CodePage, Cp936RoundTrip) {
  CodePage gbk("CP936");
  EXPECT_EQ(gbk.FromUtf8("商品"), kGoodsGbk);
  EXPECT_EQ(gbk.ToUtf8(kGoodsGbk), "商品");
  EXPECT_EQ(gbk.FromUtf8("abc=1"), "abc=1");
  EXPECT_EQ(gbk.FromUtf8(""), "");
  // ByteLength counts the bytes the text takes after conversion, not its UTF-8 bytes: two
  // characters at two bytes each plus two ASCII letters give 6, and the nine full-width characters
  // on the next line give 18.
  EXPECT_EQ(gbk.ByteLength("商品ab"), 6u);
  EXPECT_EQ(gbk.ByteLength("执行存储过程失败。"), 18u);
  // A long text converts whole (the converter grows its buffer).
  std::string many;
  // 5000 copies make 10000 characters, which are 30000 UTF-8 bytes and 20000 CP936 bytes, so the
  // round trip has to grow the converter's output buffer.
  for (int i = 0; i < 5000; ++i) many += "商品";
  EXPECT_EQ(gbk.ToUtf8(gbk.FromUtf8(many)), many);
}

TEST(CodePage, BytesThatDoNotConvertGiveClearErrors) {
  CodePage gbk("CP936");
  struct Case {
    std::string input;
    bool from_utf8;
    const char* message;
  };
  // Offsets count bytes of the input. In "ab\xFF" the bad byte follows two ASCII bytes, so it
  // reports 2. A lead byte cut off at the end reports where its character starts. The four-byte
  // UTF-8 character after "ok" is valid UTF-8 but has no CP936 form, so it gives the "cannot
  // represent" message instead.
  const Case cases[] = {
      {"ab\xFF", false, "Bytes are not valid CP936 text at byte offset 2"},
      {"ab\xC9", false, "Bytes are not valid CP936 text at byte offset 2"},  // cut in half
      {"a\xC3", true, "Text is not valid UTF-8 at byte offset 1"},
      {"ok\xF0\x9F\x98\x80", true,
       "Text has a character that code page CP936 cannot represent at byte offset 2"},
  };
  for (const auto& c : cases) {
    try {
      if (c.from_utf8) {
        gbk.FromUtf8(c.input);
      } else {
        gbk.ToUtf8(c.input);
      }
      // This line runs only when the call returned normally, so a missing throw counts as a
      // failure rather than a silent pass.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const CodePageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// One descriptor for many texts: each text appends what FromUtf8 gives, a
// text that fails raises FromUtf8's error and leaves the output as it was,
// and the texts after it convert from a clean state.
TEST(CodePage, EncoderAppendsManyTextsWithOneDescriptor) {
  Utf8Encoder encoder(CodePage("CP936"));
  std::string out = "x";
  encoder.Append("商品", out);
  encoder.Append("", out);
  encoder.Append("ab", out);
  EXPECT_EQ(out, "x" + kGoodsGbk + "ab");
  const struct {
    const char* input;
    const char* message;
  } failures[] = {
      {"\xE5\x95", "Text is not valid UTF-8 at byte offset 0"},  // cut in half
      {"ok\xF0\x9F\x98\x80",
       "Text has a character that code page CP936 cannot represent at byte offset 2"},
  };
  for (const auto& f : failures) {
    try {
      encoder.Append(f.input, out);
      ADD_FAILURE() << "no error for " << f.message;
    } catch (const CodePageError& e) {
      EXPECT_STREQ(e.what(), f.message);
    }
    // After each failure the output still holds only the earlier appends, so a failing Append
    // leaves no partial bytes behind.
    EXPECT_EQ(out, "x" + kGoodsGbk + "ab");
  }
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "商品";
  std::string long_out;
  // The encoder has already thrown twice. It converts the long text into a fresh string, which
  // must match a one-shot FromUtf8 of the same text.
  encoder.Append(many, long_out);
  EXPECT_EQ(long_out, CodePage("CP936").FromUtf8(many));
  // A freshly built encoder also throws on its very first Append when the input is not valid
  // UTF-8.
  EXPECT_THROW(Utf8Encoder(CodePage("CP936")).Append("\xFF", out), CodePageError);
}

TEST(CodePage, CutTailIsDroppedOnlyWhereAsked) {
  CodePage gbk("CP936");
  EXPECT_EQ(gbk.ToUtf8DroppingCutTail(kGoodsGbk.substr(0, 3)), "商");
  EXPECT_EQ(gbk.ToUtf8DroppingCutTail(kGoodsGbk), "商品");
  EXPECT_THROW(gbk.ToUtf8DroppingCutTail("\xFF" + kGoodsGbk), CodePageError);
}

TEST(CodePage, UnknownNameAndProcessSetting) {
  try {
    CodePage bogus("NO-SUCH-CODEPAGE");
    FAIL() << "no error";
  } catch (const CodePageError& e) {
    EXPECT_STREQ(e.what(), "Unknown code page 'NO-SUCH-CODEPAGE'");
  }
  // An empty name is refused. The next line shows the ANSI page is still the one set before.
  EXPECT_THROW(SetAnsiCodePage(""), CodePageError);
  EXPECT_EQ(AnsiCodePage().name(), "CP936");
  EXPECT_EQ(Utf8ToAnsi("商品"), kGoodsGbk);
  EXPECT_EQ(AnsiToUtf8(kGoodsGbk), "商品");
  // AnsiByteLength measures in the current ANSI page: two characters at two bytes each.
  EXPECT_EQ(AnsiByteLength("商品"), 4u);
  SetAnsiCodePage("CP1252");
  // Under CP1252 the accented letter becomes a single byte, so the four characters give four
  // bytes.
  EXPECT_EQ(Utf8ToAnsi("café"), "caf\xE9");
  SetAnsiCodePage("CP936");
  EXPECT_EQ(AnsiCodePage().name(), "CP936");
}

TEST(CodePageConcurrency, ThreadsConvertAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Four threads each do 200 round trips through the shared ANSI page. Each thread counts its
    // mismatches in its own slot of failures, so no counter is written by two threads.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        if (AnsiToUtf8(Utf8ToAnsi("商品" + std::to_string(i))) != "商品" + std::to_string(i)) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace tillbase
