// The configuration: endpoint profiles, prompt templates, capture and trigger
// parameters, hotkeys, the answer card setting and the chosen region. A plain
// value: copying a Config copies everything in it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/region.h"

namespace config {

struct Profile {
  std::string Name;
  std::string BaseURL;
  std::string APIKey;  // a secret: kept in the OS secret store, never logged
  std::string Model;
  // Absent and empty are the same to every reader and writer.
  std::map<std::string, std::string> ExtraHeaders;
  int64_t MaxTokens = 0;
  double Temperature = 0;
};

struct Template {
  std::string Key;
  std::string Name;
  std::string System;
};

struct Capture {
  double FPS = 2.0;
  int64_t MaxEdge = 1280;
  int64_t JPEGQuality = 75;
  int64_t DiffThreshold = 5;
  int64_t CooldownMs = 3000;
  int64_t StableFrames = 2;
  int64_t HistoryTurns = 6;
};

struct Hotkeys {
  std::string SelectRegion = "Ctrl+Alt+X";
  std::string ToggleWatch = "Ctrl+Alt+Space";
};

struct Config {
  std::string ActiveProfile;
  std::vector<config::Profile> Profiles;
  config::Capture Capture;
  config::Hotkeys Hotkeys;
  std::string PromptTemplate;
  std::vector<config::Template> Templates;
  bool AlwaysOnTopCard = true;
  capture::Region Region;

  // The first profile named `name` exactly, or nothing.
  std::optional<config::Profile> Profile(const std::string& name) const;
  // The profile in use: the one named ActiveProfile, else the first, else an
  // empty profile.
  config::Profile Active() const;
  // The template with `key`, else the first, else the built-in fallback.
  config::Template Template(const std::string& key) const;
  // A deep copy (Config is a value type; this names the intent at call sites).
  Config Clone() const { return *this; }
  // Repairs empty and non-positive values in place.
  void Normalize();
  // Rewrites settings of earlier versions; used by the store's Load.
  void migrate();
};

// The defaults: five profiles, five templates, the capture defaults.
Config Default();
std::vector<config::Template> DefaultTemplates();
std::vector<config::Profile> DefaultProfiles();

// The template used when a configuration has none at all.
config::Template FallbackTemplate();

}  // namespace config
