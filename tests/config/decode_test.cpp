/*
 * Checks how Store::Load and Decode read config.json. Accepted files must equal the normalized
 * defaults edited per case, compared as Encode output; unreadable files fall back to those
 * defaults and leave a config.json.broken copy with mode 0600. Load never rewrites the original
 * file. Keys come from an in-memory secret store.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/helpers.h"
#include "config/store.h"
#include "support/process.h"

namespace {

using config::Config;
using namespace cfgtest;

// The record Load returns for these bytes (keys from an empty memory store).
Config load(const std::string& bytes) {
  // A fresh folder per call, so no earlier case's file or broken copy leaks into this one.
  testsupport::TempDir dir;
  put(dir.file("config.json"), bytes);
  config::Store store(dir.file("config.json"), std::make_shared<config::MemorySecretStore>());
  Config c = store.Load();
  // A broken copy means Load fell back to defaults, which would let a default-only expectation
  // pass by accident.
  EXPECT_FALSE(exists(dir.file("config.json.broken"))) << "unexpectedly unreadable: " << bytes;
  return c;
}

Config normalizedDefault() {
  // Load of a missing file returns exactly this, so every expectation starts here.
  Config c = config::Default();
  c.Normalize();
  return c;
}

std::string enc(const Config& c) {
  // Records are compared as their encoded JSON, so every encoded field takes part in each
  // comparison.
  return config::Encode(c).value();
}

TEST(Reading, Rules) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(Config&)> want;  // applied to the normalized defaults
  } cases[] = {
      {"only fps", R"({"capture": {"fps": 5}})", [](Config& c) { c.Capture.FPS = 5; }},
      {"keys match ignoring letter case",
       R"({"ACTIVEPROFILE": "kimi", "Capture": {"MaxEdge": 640}, "hotkeys": {"TOGGLEWATCH": "F9"}})",
       [](Config& c) {
         c.ActiveProfile = "kimi";
         c.Capture.MaxEdge = 640;
         c.Hotkeys.ToggleWatch = "F9";
       }},
      {"Kelvin sign and long s fold to k and s",
       "{\"templates\": [{\"\xE2\x84\xAA"
       "ey\": \"k1\", \"\xC5\xBF"
       "ystem\": \"s1\"}]}",
       [](Config& c) {
         c.Templates.resize(1);
         c.Templates[0].Key = "k1";
         c.Templates[0].System = "s1";
       }},
      {"a near miss is ignored", R"({"capture": {"fps ": 9, "fp": 9}})", [](Config&) {}},
      {"one profile takes what it lacks from the first default",
       R"({"profiles": [{"name": "mine", "apiKey": "sk-1"}]})",
       [](Config& c) {
         // The first default profile supplies every field the file leaves out, so only Name and
         // APIKey differ from it.
         c.Profiles.resize(1);
         c.Profiles[0].Name = "mine";
         c.Profiles[0].APIKey = "sk-1";
       }},
      {"elements past the defaults start empty",
       R"({"profiles": [{}, {}, {}, {}, {"model": "m5"}, {"name": "six"}]})",
       [](Config& c) {
         // Index 4 is still backed by a default profile, so only Model changes; index 5 is past
         // the defaults and starts from an empty Profile.
         c.Profiles[4].Model = "m5";
         config::Profile six;
         six.Name = "six";
         six.MaxTokens = 1024;  // from Normalize
         six.Temperature = 0.3;
         c.Profiles.push_back(six);
       }},
      {"a null element is the default element", R"({"templates": [null, {"name": "二"}]})",
       [](Config& c) {
         // The null element is the first default template unchanged; the second is the second
         // default with only Name set.
         c.Templates.resize(2);
         c.Templates[1].Name = "二";
       }},
      {"null keeps texts, numbers, booleans and objects",
       R"({"activeProfile": null, "capture": null, "hotkeys": {"selectRegion": null},
           "alwaysOnTopCard": null, "region": null, "promptTemplate": null})",
       [](Config&) {}},
      {"null empties lists (Normalize refills them)", R"({"profiles": null, "templates": null})",
       [](Config&) {}},
      {"headers: null entry is empty, null map empties, last key wins",
       R"({"profiles": [{"extraHeaders": {"X-B": "2", "X-A": null}},
                        {"extraHeaders": {"X-C": "3"}, "extraHeaders": null},
                        {"model": "a", "model": "b"}]})",
       [](Config& c) {
         c.Profiles.resize(3);
         // X-A's null becomes an empty value; in the second profile the later null clears the
         // headers the earlier key set; the third keeps the later model.
         c.Profiles[0].ExtraHeaders = {{"X-A", ""}, {"X-B", "2"}};
         c.Profiles[2].Model = "b";
       }},
      {"unknown keys with any value are ignored",
       R"({"future": [1, {"a": null}, "x", 100000000000000000000000, -1.5e-400],
           "capture": {"gpu": true}})",
       [](Config&) {}},
      {"integers: whole range, minus zero", R"({"region": {"x": -9223372036854775808,
           "y": 9223372036854775807, "w": -0, "h": 7}})",
       [](Config& c) {
         // INT64_MIN and INT64_MAX are kept exactly; one past either end is in the unreadable list
         // below.
         c.Region = {INT64_MIN, INT64_MAX, 0, 7};
       }},
      {"a real member takes integers of any size",
       R"({"capture": {"fps": 100000000000000000000000}, "profiles": [{"temperature": 18446744073709551615}]})",
       [](Config& c) {
         // Floating fields take integer literals beyond int64 as the nearest double, while the
         // same literal in an integer field makes the file unreadable.
         c.Capture.FPS = 1e23;
         c.Profiles.resize(1);
         c.Profiles[0].Temperature = 18446744073709551615.0;
       }},
      {"invalid UTF-8 in a string is U+FFFD per byte, the rest is kept",
       "{\"activeProfile\": \"zhipu\", \"templates\": [{\"system\": \"a\xFF\xE4\xB8z\"}]}",
       [](Config& c) {
         c.ActiveProfile = "zhipu";
         c.Templates.resize(1);
         // \xFF gives one U+FFFD and the truncated \xE4\xB8 gives one per byte, so three stand
         // between a and z.
         c.Templates[0].System = "a\uFFFD\uFFFD\uFFFDz";
       }},
      {"escapes: surrogate pair, lone surrogates, quote",
       R"({"hotkeys": {"selectRegion": "\ud83d\ude00|\ud800|\udc00x|\ud800\u0041|\"\\"}})",
       [](Config& c) { c.Hotkeys.SelectRegion = "\U0001F600|\uFFFD|\uFFFDx|\uFFFDA|\"\\"; }},
      {"top-level null is the defaults", "null", [](Config&) {}},
      {"white space around the value", " \r\n\t{}\n ", [](Config&) {}},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config want = normalizedDefault();
    // Edits apply to normalized defaults, so Normalize's refills, such as lists emptied by null,
    // are part of each expectation.
    tc.want(want);
    EXPECT_EQ(enc(load(tc.json)), enc(want));
  }
}

TEST(Reading, LoadRepairsAndMigratesButNeverWrites) {
  testsupport::TempDir dir;
  std::string file =
      R"({"hotkeys": {"selectRegion": " CTRL+alt+q "}, "profiles": [{"baseURL": "http://h/v1//"}]})";
  put(dir.file("config.json"), file);
  config::Store store(dir.file("config.json"), std::make_shared<config::MemorySecretStore>());
  Config c = store.Load();
  // Load applies migrate and Normalize in memory only: the file keeps its bytes and no temporary
  // or broken file appears.
  EXPECT_EQ(c.Hotkeys.SelectRegion, "Ctrl+Alt+X");
  EXPECT_EQ(c.Profiles.at(0).BaseURL, "http://h/v1");
  EXPECT_EQ(slurp(dir.file("config.json")), file);
  EXPECT_FALSE(exists(dir.file("config.json.broken")));
  EXPECT_FALSE(exists(dir.file("config.json.tmp")));
}

TEST(Reading, MissingFileGivesDefaultsAndWritesNothing) {
  testsupport::TempDir dir;
  config::Store store(dir.file("config.json"), std::make_shared<config::MemorySecretStore>());
  EXPECT_EQ(enc(store.Load()), enc(normalizedDefault()));
  EXPECT_FALSE(exists(dir.file("config.json")));
  EXPECT_FALSE(exists(dir.file("config.json.broken")));
}

std::string deep(int n) {
  // deep(2) is {"x": [[]]}; n sets the nesting depth of the arrays.
  return "{\"x\": " + std::string(n, '[') + std::string(n, ']') + "}";
}

TEST(Reading, UnreadableFilesGiveDefaultsAndABrokenCopy) {
  std::string golden = enc(normalizedDefault());
  // Covers syntax errors, trailing data, non-object top levels, a byte-order mark, bad bytes, raw
  // controls, wrong types and deep nesting; integer fields reject any fraction or exponent, even
  // 1.0 and 1e3.
  const std::string cases[] = {
      "not json at all",
      "",
      "   ",
      "{",
      golden.substr(0, golden.size() - 10),  // truncated
      "{} x",
      "{}{}",
      "[]",
      "5",
      "\"text\"",
      "\xEF\xBB\xBF{}",          // byte-order mark
      "{\"a\"\xFF: 1}",          // invalid UTF-8 outside a string
      "{\"a\": \"tab\there\"}",  // raw control character in a string
      "{\"a\": \"\\x\"}",
      R"({"capture": {"maxEdge": 1.5}})",
      R"({"capture": {"maxEdge": 1.0}})",
      R"({"capture": {"maxEdge": 1e3}})",
      R"({"capture": {"maxEdge": 9223372036854775808}})",
      R"({"capture": {"maxEdge": -9223372036854775809}})",
      R"({"capture": {"maxEdge": 100000000000000000000000}})",
      R"({"capture": {"fps": 1e400}})",
      R"({"capture": {"fps": "2"}})",
      R"({"capture": []})",
      R"({"region": {"x": "1"}})",
      R"({"region": {"x": true}})",
      R"({"alwaysOnTopCard": 1})",
      R"({"activeProfile": 5})",
      R"({"profiles": {}})",
      R"({"profiles": [1]})",
      R"({"templates": [{"key": 5}]})",
      R"({"profiles": [{"extraHeaders": {"a": 1}}]})",
      R"({"profiles": [{"extraHeaders": []}]})",
      R"({"profiles": [{"maxTokens": 10.5}]})",
      R"({"capture": {"fps": 01}})",
      R"({"capture": {"fps": NaN}})",
      deep(5000),
      deep(100000),
  };
  testsupport::TempDir dir;
  config::Store store(dir.file("config.json"), std::make_shared<config::MemorySecretStore>());
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 80));
    put(dir.file("config.json"), bytes);
    // One Store is reused and the file rewritten each round, so the broken copy must match this
    // round's bytes.
    EXPECT_EQ(enc(store.Load()), golden);
    EXPECT_EQ(slurp(dir.file("config.json.broken")), bytes);
    EXPECT_EQ(mode(dir.file("config.json.broken")), 0600);
    EXPECT_EQ(slurp(dir.file("config.json")), bytes);
    // Decode alone fails on the same bytes, tying each fallback to a parse failure.
    EXPECT_FALSE(config::Decode(bytes).ok());
  }
}

TEST(Reading, BrokenCopyFailureIsIgnored) {
  testsupport::TempDir dir;
  put(dir.file("config.json"), "{oops");
  // A folder where the copy should go: the copy fails, Load still answers.
  ASSERT_EQ(::mkdir(dir.file("config.json.broken").c_str(), 0755), 0);
  config::Store store(dir.file("config.json"), std::make_shared<config::MemorySecretStore>());
  EXPECT_EQ(enc(store.Load()), enc(normalizedDefault()));
}

}  // namespace
