// config.json as Save writes it: members in a fixed order, two-space indent,
// no final line feed, "extraHeaders" sorted and only when it has entries.
#include "base/json.h"
#include "config/store.h"

namespace config {
namespace {

using base::json::Writer;

// Members go out in one fixed order, while the decoder matches them by name in any order. Save
// clears APIKey on its own copy before calling Encode, so from there the key is written as an
// empty string.
void writeProfile(Writer& w, const config::Profile& p) {
  w.BeginObject();
  w.Key("name");
  w.String(p.Name);
  w.Key("baseURL");
  w.String(p.BaseURL);
  w.Key("apiKey");
  w.String(p.APIKey);
  w.Key("model");
  w.String(p.Model);
  // Written only when there are entries, so a profile without headers has no such member in the
  // file.
  if (!p.ExtraHeaders.empty()) {
    // std::map orders its keys by unsigned byte comparison.
    w.Key("extraHeaders");
    w.BeginObject();
    for (const auto& [k, v] : p.ExtraHeaders) {
      w.Key(k);
      w.String(v);
    }
    w.EndObject();
  }
  w.Key("maxTokens");
  // An integer literal: readInt accepts only the integer type, so a value written as 4096.0 would
  // make the whole file unreadable on the next Load.
  w.Int(p.MaxTokens);
  w.Key("temperature");
  // Number is enough here, since readFloat takes integer and real literals alike.
  w.Number(p.Temperature);
  w.EndObject();
}

void writeTemplate(Writer& w, const config::Template& t) {
  w.BeginObject();
  w.Key("key");
  w.String(t.Key);
  w.Key("name");
  w.String(t.Name);
  w.Key("system");
  w.String(t.System);
  w.EndObject();
}

}  // namespace

base::Result<std::string> Encode(const Config& cfg) {
  Writer w(Writer::Layout::Indented);
  w.BeginObject();
  w.Key("activeProfile");
  w.String(cfg.ActiveProfile);
  w.Key("profiles");
  w.BeginArray();
  for (const auto& p : cfg.Profiles) writeProfile(w, p);
  w.EndArray();

  const config::Capture& c = cfg.Capture;
  w.Key("capture");
  w.BeginObject();
  w.Key("fps");
  w.Number(c.FPS);
  w.Key("maxEdge");
  w.Int(c.MaxEdge);
  w.Key("jpegQuality");
  w.Int(c.JPEGQuality);
  w.Key("diffThreshold");
  w.Int(c.DiffThreshold);
  w.Key("cooldownMs");
  w.Int(c.CooldownMs);
  w.Key("stableFrames");
  w.Int(c.StableFrames);
  w.Key("historyTurns");
  w.Int(c.HistoryTurns);
  w.EndObject();

  w.Key("hotkeys");
  w.BeginObject();
  w.Key("selectRegion");
  w.String(cfg.Hotkeys.SelectRegion);
  w.Key("toggleWatch");
  w.String(cfg.Hotkeys.ToggleWatch);
  w.EndObject();

  w.Key("promptTemplate");
  w.String(cfg.PromptTemplate);
  w.Key("templates");
  w.BeginArray();
  for (const auto& t : cfg.Templates) writeTemplate(w, t);
  w.EndArray();
  w.Key("alwaysOnTopCard");
  w.Bool(cfg.AlwaysOnTopCard);

  w.Key("region");
  w.BeginObject();
  w.Key("x");
  w.Int(cfg.Region.X);
  w.Key("y");
  w.Int(cfg.Region.Y);
  w.Key("w");
  w.Int(cfg.Region.W);
  w.Key("h");
  w.Int(cfg.Region.H);
  w.EndObject();
  w.EndObject();

  // The writer's error is checked once, after the whole tree. A failing call anywhere above
  // surfaces here, and the text is taken only when there was none.
  if (w.error()) return w.error();
  return w.take();
}

}  // namespace config
