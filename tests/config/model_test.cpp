/*
 * Checks the configuration model: default prompt lengths, Normalize's repairs of each field group,
 * Template's fallback, Clone's independence and migrate's single rewrite of the old region hotkey.
 * Each Normalize case edits Default, runs Normalize and checks only the fields it changed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "config/config.h"

namespace {

using config::Config;

TEST(Model, DefaultPromptsHaveTheirExactLengths) {
  auto ts = config::DefaultTemplates();
  ASSERT_EQ(ts.size(), 5u);
  const size_t want[] = {632, 370, 339, 237, 181};
  // Pins the byte length of each default system prompt, so any change to their text shows up here.
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(ts[i].System.size(), want[i]) << ts[i].Key;
}

TEST(Model, NormalizeRepairs) {
  struct Case {
    const char* name;
    std::function<void(Config&)> edit;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"empty profiles and active name",
       [](Config& c) {
         c.Profiles.clear();
         c.ActiveProfile.clear();
       },
       [](const Config& c) {
         // An empty profile list is refilled with five defaults and an empty active name becomes
         // qwen.
         ASSERT_EQ(c.Profiles.size(), 5u);
         EXPECT_EQ(c.ActiveProfile, "qwen");
         EXPECT_EQ(c.Profiles[4].BaseURL, "http://127.0.0.1:11434/v1");
       }},
      {"base address trimmed, every trailing slash dropped",
       [](Config& c) {
         c.Profiles[0].BaseURL = " https://x.example/v1/ \t";
         c.Profiles[1].BaseURL = "https://y.example/v1///";
         c.Profiles[2].BaseURL = "///";
         c.Profiles[3].BaseURL = "\u3000https://z.example/\u3000";
       },
       [](const Config& c) {
         // Trimming is Unicode-aware, so the ideographic spaces go too; then all trailing slashes
         // go, leaving "///" empty.
         EXPECT_EQ(c.Profiles[0].BaseURL, "https://x.example/v1");
         EXPECT_EQ(c.Profiles[1].BaseURL, "https://y.example/v1");
         EXPECT_EQ(c.Profiles[2].BaseURL, "");
         EXPECT_EQ(c.Profiles[3].BaseURL, "https://z.example");
       }},
      {"temperature and token bounds",
       [](Config& c) {
         c.Profiles[0].Temperature = 0;
         c.Profiles[1].Temperature = 1.5;
         c.Profiles[2].MaxTokens = -5;
         c.Profiles[3].Temperature = -1;
       },
       [](const Config& c) {
         // Temperature 0 and -1 both become 0.3 while 1.5 stays, so no upper limit applies; a
         // negative MaxTokens becomes 1024.
         EXPECT_EQ(c.Profiles[0].Temperature, 0.3);
         EXPECT_EQ(c.Profiles[1].Temperature, 1.5);
         EXPECT_EQ(c.Profiles[2].MaxTokens, 1024);
         EXPECT_EQ(c.Profiles[3].Temperature, 0.3);
       }},
      {"unknown active profile stays, Active falls back to the first",
       [](Config& c) {
         c.Profiles.resize(2);
         c.Profiles[0].Name = "a";
         c.Profiles[1].Name = "b";
         c.ActiveProfile = "zz";
       },
       [](const Config& c) {
         // Normalize keeps an active name that matches no profile; Active then answers with the
         // first profile.
         EXPECT_EQ(c.ActiveProfile, "zz");
         EXPECT_EQ(c.Active().Name, "a");
       }},
      {"capture fields at zero or below take their defaults, no upper bound",
       [](Config& c) { c.Capture = {0, -1, 150, 0, -3000, 0, 0}; },
       [](const Config& c) {
         // The braces set FPS, MaxEdge, JPEGQuality, DiffThreshold, CooldownMs, StableFrames and
         // HistoryTurns in that order; JPEGQuality 150 survives, so no upper bound is applied.
         EXPECT_EQ(c.Capture.FPS, 2.0);
         EXPECT_EQ(c.Capture.MaxEdge, 1280);
         EXPECT_EQ(c.Capture.JPEGQuality, 150);
         EXPECT_EQ(c.Capture.DiffThreshold, 5);
         EXPECT_EQ(c.Capture.CooldownMs, 3000);
         EXPECT_EQ(c.Capture.StableFrames, 2);
         EXPECT_EQ(c.Capture.HistoryTurns, 6);
       }},
      {"empty hotkeys, templates and template key",
       [](Config& c) {
         c.Hotkeys = {"", ""};
         c.Templates.clear();
         c.PromptTemplate.clear();
       },
       [](const Config& c) {
         EXPECT_EQ(c.Hotkeys.SelectRegion, "Ctrl+Alt+X");
         EXPECT_EQ(c.Hotkeys.ToggleWatch, "Ctrl+Alt+Space");
         EXPECT_EQ(c.Templates.size(), 5u);
         EXPECT_EQ(c.PromptTemplate, "exercise");
       }},
      {"card setting and region are never touched",
       [](Config& c) {
         c.AlwaysOnTopCard = false;
         c.Region = {-5, 3, -1, 0};
       },
       [](const Config& c) {
         EXPECT_FALSE(c.AlwaysOnTopCard);
         // Normalize leaves even a region with negative width and zero height as it is.
         EXPECT_EQ(c.Region, (capture::Region{-5, 3, -1, 0}));
       }},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = config::Default();
    tc.edit(c);
    c.Normalize();
    tc.check(c);
  }
}

TEST(Model, TemplateLookupFallsBack) {
  Config c = config::Default();
  // An unknown key falls back to the exercise template; with no templates at all, a built-in
  // template with a short system prompt comes back.
  EXPECT_EQ(c.Template("translate").Name, "翻译");
  EXPECT_EQ(c.Template("nope").Key, "exercise");
  c.Templates.clear();
  EXPECT_EQ(c.Template("nope").System, "你是桌面视觉助手。");
}

TEST(Model, CloneIsIndependent) {
  Config src = config::Default();
  src.Profiles[0].ExtraHeaders["X-A"] = "1";
  Config cl = src.Clone();
  // Changing the clone's header map, profile and template leaves the source unchanged, so Clone
  // copies the nested maps and lists rather than sharing them.
  cl.Profiles[0].ExtraHeaders["X-A"] = "2";
  cl.Profiles[1].Model = "changed";
  cl.Templates[0].System = "changed";
  EXPECT_EQ(src.Profiles[0].ExtraHeaders["X-A"], "1");
  EXPECT_EQ(src.Profiles[1].Model, "doubao-seed-1-6-vision");
  EXPECT_EQ(src.Templates[0].System.size(), 632u);
}

TEST(Model, MigrateRewritesOnlyTheOldRegionHotkey) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" ctrl+alt+q ", "Ctrl+Alt+X"},   {"CTRL+ALT+Q", "Ctrl+Alt+X"},
      {"Ctrl+Alt+Q", "Ctrl+Alt+X"},     {"Ctrl+Alt+W", "Ctrl+Alt+W"},
      {"Ctrl+Shift+Q", "Ctrl+Shift+Q"}, {"Ctrl+Alt+Q+X", "Ctrl+Alt+Q+X"},
  };
  for (auto& tc : cases) {
    Config c = config::Default();
    c.Hotkeys.SelectRegion = tc.in;
    c.Hotkeys.ToggleWatch = " ctrl+alt+q ";
    // Only SelectRegion is migrated, matching Ctrl+Alt+Q after trimming and ignoring case; other
    // combinations, even one extending it, are kept, and ToggleWatch holding the old value is
    // untouched.
    c.migrate();
    EXPECT_EQ(c.Hotkeys.SelectRegion, tc.want) << tc.in;
    EXPECT_EQ(c.Hotkeys.ToggleWatch, " ctrl+alt+q ");
  }
}

}  // namespace
