/*
 * Checks the text helpers: Quote's escaping, LogText's quoting only where needed, FormatDuration's
 * unit layout, Unicode-aware TrimSpace, and UTF-8 decoding, repair and validation.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono;

TEST(Text, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Ctrl+Alt+é", "\"Ctrl+Alt+é\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff" "ab", "\"\\xffab\""},
      {"全角　空格", "\"全角\\u3000空格\""},
      {"\xE2\x80\x8B", "\"\\u200b\""},          // zero-width space: not printable
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},  // a tag character
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.want) << c.in;
}

TEST(Text, LogQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"回答完成", "回答完成"},
      {"停止监听", "停止监听"},
      {"a\\b", "a\\b"},  // a backslash alone needs no quotes
      {"", "\"\""},
      {"has space", "\"has space\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"全角　空格", "\"全角\\u3000空格\""},
      {"bad\xC3", "\"bad\\xc3\""},
      {"nbsp\xC2\xA0", "\"nbsp\\u00a0\""},
  };
  // A value stays bare unless it is empty or holds a space, '=', a quote, a control, an invalid
  // byte or a non-printable rune; then it is quoted and escaped as in the Quote cases.
  for (const auto& c : cases) EXPECT_EQ(base::LogText(c.in), c.want) << c.in;
}

TEST(Text, Durations) {
  struct Case {
    nanoseconds d;
    std::string want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {milliseconds(250), "250ms"},
      {nanoseconds(1500), "1.5µs"},
      {nanoseconds(999), "999ns"},
      {milliseconds(3482), "3.482s"},
      {milliseconds(120500), "2m0.5s"},
      {hours(1), "1h0m0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(2345678901), "2.345678901s"},
      {milliseconds(-250), "-250ms"},
      {milliseconds(500), "500ms"},
  };
  // Units step from ns through µs and ms to s with trailing zeros dropped; from a minute up, h and
  // m parts come first, so 120500ms gives 2m0.5s.
  for (const auto& c : cases) EXPECT_EQ(base::FormatDuration(c.d), c.want) << c.d.count();
}

TEST(Text, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(base::TrimSpace(" \t\n abc \r\n"), "abc");
  EXPECT_EQ(base::TrimSpace("\xE3\x80\x80问题\xE3\x80\x80"), "问题");
  EXPECT_EQ(base::TrimSpace("   "), "");
  EXPECT_EQ(base::TrimSpace("a b"), "a b");
  // Invalid bytes are content, not space.
  EXPECT_EQ(base::TrimSpace(" \xff "), "\xff");
}

TEST(Text, DecodeRuneRejectsOverlongSurrogatesAndTruncation) {
  // Bad input decodes with size 1, so RepairUTF8 puts one U+FFFD per byte: the truncated pair in
  // a\xE4\xB8z gives two.
  EXPECT_EQ(base::DecodeRune("\xC0\x80").size, 1u);          // overlong NUL
  EXPECT_EQ(base::DecodeRune("\xED\xA0\x80").r, base::kRuneError);  // surrogate
  EXPECT_EQ(base::DecodeRune("\xE4\xB8").size, 1u);          // truncated
  EXPECT_EQ(base::DecodeRune("中").r, U'中');
  EXPECT_EQ(base::RepairUTF8("a\xE4\xB8z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_TRUE(base::ValidUTF8("你好"));
  EXPECT_FALSE(base::ValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
