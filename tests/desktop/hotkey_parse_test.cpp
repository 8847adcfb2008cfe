/*
 * Tests ParseHotkey, which turns text such as "Ctrl+Alt+X" into a record holding modifier bits, a
 * key code, an ID and the text as given, or into an error. One table covers accepted spellings, a
 * second covers every key name, letter and digit, and a third fixes each error message exactly.
 * The error table also fixes the order in which segments are checked, since the first problem
 * found is the one reported.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop/hotkey.h"

namespace {

using desktop::ParseHotkey;

struct Good {
  std::string text;
  uint32_t mods, vk;
};

TEST(ParseHotkey, AcceptsModifiersAndMainKeys) {
  // Across these cases Mods always carries 0x4000, with modifiers adding Alt 1, Ctrl 2, Shift 4
  // and Win or Meta 8: Ctrl+Alt is 0x4003 and all four together are 0x400F. A repeated modifier
  // adds nothing, and the main key may come first.
  const Good cases[] = {
      {"Ctrl+Alt+X", 0x4003, 0x58},
      {"ctrl + alt + x", 0x4003, 0x58},
      {"Ctrl+Alt+Space", 0x4003, 0x20},
      {"Shift+F12", 0x4004, 0x7B},
      {"Win+1", 0x4008, 0x31},
      {"Meta+Control+Esc", 0x400A, 0x1B},
      {"F5", 0x4000, 0x74},
      {"X+Ctrl", 0x4002, 0x58},
      {"Ctrl+Ctrl+X", 0x4002, 0x58},
      {"CTRL+aLt+sHiFt+WIN+z", 0x400F, 0x5A},
      {"a", 0x4000, 0x41},
      {"0", 0x4000, 0x30},
      {"9", 0x4000, 0x39},
      {"Alt+Shift+PageUp", 0x4005, 0x21},
      // Unicode white space (no-break, ideographic) is trimmed like ASCII.
      {"\xC2\xA0"
       "Ctrl\xE3\x80\x80+\tX\n",
       0x4002, 0x58},
  };
  for (const Good& c : cases) {
    auto r = ParseHotkey(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    // The parser leaves ID at 0.
    EXPECT_EQ(r->ID, 0) << c.text;
    EXPECT_EQ(r->Mods, c.mods) << c.text;
    EXPECT_EQ(r->VK, c.vk) << c.text;
    // Spec keeps the caller's text untrimmed, including the outer white space of the last case.
    EXPECT_EQ(r->Spec, c.text) << "Spec must be the text as given";
  }
}

// Each key name must work alone, after a modifier and in uppercase.
TEST(ParseHotkey, EveryKeyNameLetterAndDigit) {
  const std::pair<std::string, uint32_t> names[] = {
      {"space", 0x20},     {"esc", 0x1B},      {"escape", 0x1B}, {"enter", 0x0D}, {"tab", 0x09},
      {"backspace", 0x08}, {"delete", 0x2E},   {"insert", 0x2D}, {"home", 0x24},  {"end", 0x23},
      {"pageup", 0x21},    {"pagedown", 0x22}, {"left", 0x25},   {"up", 0x26},    {"right", 0x27},
      {"down", 0x28},      {"f1", 0x70},       {"f2", 0x71},     {"f3", 0x72},    {"f4", 0x73},
      {"f5", 0x74},        {"f6", 0x75},       {"f7", 0x76},     {"f8", 0x77},    {"f9", 0x78},
      {"f10", 0x79},       {"f11", 0x7A},      {"f12", 0x7B},
  };
  for (const auto& [name, vk] : names) {
    for (std::string text : {name, "Alt+" + name}) {
      auto r = ParseHotkey(text);
      ASSERT_TRUE(r.ok()) << text;
      EXPECT_EQ(r->VK, vk) << text;
    }
    std::string upper = name;
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto r = ParseHotkey(upper);
    ASSERT_TRUE(r.ok()) << upper;
    EXPECT_EQ(r->VK, vk) << upper;
  }
  // Both cases of a letter give the uppercase letter's code, so "Ctrl+q" and "Ctrl+Q" are the same
  // key.
  for (char ch = 'a'; ch <= 'z'; ch++) {
    char up = static_cast<char>(ch - 'a' + 'A');
    for (char c : {ch, up}) {
      auto r = ParseHotkey(std::string("Ctrl+") + c);
      ASSERT_TRUE(r.ok()) << c;
      EXPECT_EQ(r->VK, static_cast<uint32_t>(up)) << c;
    }
  }
  // Each digit's key code is its ASCII code, from 0x30 to 0x39.
  for (char ch = '0'; ch <= '9'; ch++) {
    auto r = ParseHotkey(std::string("Win+") + ch);
    ASSERT_TRUE(r.ok()) << ch;
    EXPECT_EQ(r->VK, static_cast<uint32_t>(ch));
  }
}

struct Bad {
  std::string text, message;
};

TEST(ParseHotkey, ErrorMessages) {
  // White space alone, ideographic space included, counts as empty, and so does a segment of
  // spaces between two '+'. Messages that name the hotkey quote the whole text; messages about an
  // unknown key quote only that segment.
  const Bad cases[] = {
      {"", "热键为空"},
      {" \t\n", "热键为空"},
      {"\xE3\x80\x80", "热键为空"},  // an ideographic space alone
      {"Ctrl++X", "热键 \"Ctrl++X\" 含空段"},
      {"+", "热键 \"+\" 含空段"},
      {"Ctrl+", "热键 \"Ctrl+\" 含空段"},
      {"+X", "热键 \"+X\" 含空段"},
      {"Ctrl+ +X", "热键 \"Ctrl+ +X\" 含空段"},
      // The whole text as the caller gave it, surrounding spaces included.
      {"  Ctrl++X ", "热键 \"  Ctrl++X \" 含空段"},
      {"Ctrl+A+B", "热键 \"Ctrl+A+B\" 只能有一个主键"},
      // The second main key is not looked at: no "无法识别的主键".
      {"Ctrl+A+Foo", "热键 \"Ctrl+A+Foo\" 只能有一个主键"},
      // Segments are handled in order: the second key comes before the empty
      // segment, an unknown first key before anything after it.
      {"A+B+", "热键 \"A+B+\" 只能有一个主键"},
      {"Foo+A", "无法识别的主键 \"Foo\""},
      {"Ctrl+é+", "无法识别的主键 \"é\""},
      {"Ctrl+Alt", "热键 \"Ctrl+Alt\" 缺少主键"},
      {"shift", "热键 \"shift\" 缺少主键"},
      {"Ctrl+Alt+é", "无法识别的主键 \"é\""},
      // The segment as written: untrimmed, letter case kept.
      {"Ctrl + Alt + Foo ", "无法识别的主键 \" Foo\""},
      {"Ctrl+\tBar", "无法识别的主键 \"\\tBar\""},
      {"F13", "无法识别的主键 \"F13\""},
      {"Ctrl+10", "无法识别的主键 \"10\""},
      {"Ctrl+Plus", "无法识别的主键 \"Plus\""},
      // The Kelvin sign is no ASCII letter, even though it lower-cases to "k".
      {"Ctrl+\xE2\x84\xAA", "无法识别的主键 \"\xE2\x84\xAA\""},
      // Quotes, backslashes and Chinese in %q.
      {"Ctrl+\"X\"", "无法识别的主键 \"\\\"X\\\"\""},
      {"Ctrl+a\\b", "无法识别的主键 \"a\\\\b\""},
      {"控制+X", "无法识别的主键 \"控制\""},
      {"Ctrl+X+\"\\", "热键 \"Ctrl+X+\\\"\\\\\" 只能有一个主键"},
      {"中文+中", "无法识别的主键 \"中文\""},
      {"Ctrl+X+键", "热键 \"Ctrl+X+键\" 只能有一个主键"},
      {"Alt+\"\\", "无法识别的主键 \"\\\"\\\\\""},
      {"Ctrl+\x01", "无法识别的主键 \"\\x01\""},
      {"Ctrl+\xff", "无法识别的主键 \"\\xff\""},
      {"键+\xE2\x80\x8B", "无法识别的主键 \"键\""},
      {"Ctrl+Alt+热键", "无法识别的主键 \"热键\""},
      {"Ctrl\"+Alt", "无法识别的主键 \"Ctrl\\\"\""},
      {"Ctrl+Alt+ ", "热键 \"Ctrl+Alt+ \" 含空段"},
      {" Ctrl+Alt ", "热键 \" Ctrl+Alt \" 缺少主键"},
  };
  // Messages are compared in full, so wording, quoting and escapes all count.
  for (const Bad& c : cases) {
    auto r = ParseHotkey(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

}  // namespace
