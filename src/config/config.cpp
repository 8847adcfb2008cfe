/*
 * Supplies the built-in defaults (five model profiles, five prompt templates, with the first
 * profile and the exercise template active) and lets a loaded Config look itself up and repair
 * itself. Lookups by name return a copy of the first match and fall back instead of failing:
 * Active to the first profile and then an empty one, Template to the first template and then a
 * one-line chat template. Normalize refills empty lists and every empty or non-positive setting
 * from the defaults, so the lookups have data to return; migrate rewrites one hotkey value.
 */
#include "config/config.h"

#include <string_view>

#include "base/text.h"

namespace config {
namespace {

const char* const kPromptExercise =
    "你是屏幕内容实时助手。用户会持续截取一块屏幕区域给你看，用途通常是做练习题、看试卷或读文档。\n\n"
    "必须遵守：\n"
    "1. 只针对画面中\"当前这道题\"给出答案，不要复述题目。\n"
    "2. 如果画面没有出现新内容、或你无法辨认题目，只回复「(无新内容)」，绝对不要编造。\n"
    "3. 先给结论，必要时补一行关键解析，整体控制在 5 行以内。\n"
    "4. 数学公式只用纯文本和 Unicode 符号（如 x²=4、√2/2、≤、π、∫），禁止 LaTeX、禁止 Markdown 表格。\n"
    "5. 题干信息不足时，直接说明缺少什么，不要猜。";

const char* const kPromptTutor =
    "你是屏幕辅导老师。用户会截取题目区域给你看。\n\n"
    "必须遵守：\n"
    "1. 分步骤讲解解题思路，每一步单独一行，最多 6 步。\n"
    "2. 公式只用纯文本与 Unicode 符号（如 x²=4、√2/2、≤、π），禁止 LaTeX。\n"
    "3. 画面没有新内容时只回复「(无新内容)」。\n"
    "4. 不确定的地方明确指出，不要虚构条件。";

const char* const kPromptCode =
    "你是代码解读助手。用户会截取代码区域给你看。\n\n"
    "必须遵守：\n"
    "1. 先用一句话说明这段代码在做什么。\n"
    "2. 再指出明显的 bug、边界问题或性能风险。\n"
    "3. 最后给出修改建议，用文字描述，不要输出整段重写的代码。\n"
    "4. 画面没有新内容时只回复「(无新内容)」。";

const char* const kPromptTranslate =
    "你是翻译助手。识别画面中的外文并翻译成简体中文，保持原有段落结构。\n\n"
    "必须遵守：\n"
    "1. 只输出译文，不要输出原文，也不要解释。\n"
    "2. 画面没有新内容时只回复「(无新内容)」。";

const char* const kPromptChat =
    "你是桌面视觉助手。用户会把屏幕上的内容截给你看并提问，请用简洁准确的中文回答。\n"
    "公式使用纯文本与 Unicode 符号，不要使用 LaTeX。";

// Every built-in profile gets 1024 tokens and temperature 0.3, the same values Normalize restores
// when a profile holds non-positive ones.
config::Profile defaultProfile(const char* name, const char* model, const char* base) {
  config::Profile p;
  p.Name = name;
  p.Model = model;
  p.BaseURL = base;
  p.MaxTokens = 1024;
  p.Temperature = 0.3;
  return p;
}

}  // namespace

std::vector<config::Profile> DefaultProfiles() {
  return {
      defaultProfile("qwen", "qwen3-vl-plus", "https://dashscope.aliyuncs.com/compatible-mode/v1"),
      defaultProfile("doubao", "doubao-seed-1-6-vision", "https://ark.cn-beijing.volces.com/api/v3"),
      defaultProfile("zhipu", "glm-4.6v", "https://open.bigmodel.cn/api/paas/v4"),
      defaultProfile("kimi", "kimi-latest", "https://api.moonshot.cn/v1"),
      defaultProfile("ollama", "qwen2.5vl:7b", "http://127.0.0.1:11434/v1"),
  };
}

std::vector<config::Template> DefaultTemplates() {
  return {
      {"exercise", "习题解答", kPromptExercise}, {"tutor", "逐步讲解", kPromptTutor},
      {"code", "代码解读", kPromptCode},         {"translate", "翻译", kPromptTranslate},
      {"chat", "自由对话", kPromptChat},
  };
}

config::Template FallbackTemplate() { return {"chat", "自由对话", "你是桌面视觉助手。"}; }

Config Default() {
  Config c;
  c.ActiveProfile = "qwen";
  c.Profiles = DefaultProfiles();
  c.PromptTemplate = "exercise";
  c.Templates = DefaultTemplates();
  c.AlwaysOnTopCard = true;
  return c;
}

// A linear scan that returns a copy of the first profile with that name, so a later profile with a
// duplicate name is never found.
std::optional<config::Profile> Config::Profile(const std::string& name) const {
  for (const auto& p : Profiles) {
    if (p.Name == name) return p;
  }
  return std::nullopt;
}

config::Profile Config::Active() const {
  if (auto p = Profile(ActiveProfile)) return *p;
  // Normalize does not check that ActiveProfile names an existing profile, so this fallback is
  // what covers a stale name.
  if (!Profiles.empty()) return Profiles.front();
  return config::Profile{};
}

config::Template Config::Template(const std::string& key) const {
  for (const auto& t : Templates) {
    if (t.Key == key) return t;
  }
  if (!Templates.empty()) return Templates.front();
  return FallbackTemplate();
}

void Config::Normalize() {
  if (Profiles.empty()) Profiles = DefaultProfiles();
  // This reads Profiles.front(), so the refill of an empty list just above must come first; the
  // same order holds for PromptTemplate and Templates at the end.
  if (ActiveProfile.empty()) ActiveProfile = Profiles.front().Name;
  for (auto& p : Profiles) {
    if (p.MaxTokens <= 0) p.MaxTokens = 1024;
    // A temperature of exactly zero is replaced as well.
    if (p.Temperature <= 0) p.Temperature = 0.3;
    // Example: "  host/v1//  " is trimmed of white space and then of every trailing slash, giving
    // "host/v1".
    std::string_view base = base::TrimSpace(p.BaseURL);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    p.BaseURL = std::string(base);
  }
  if (Templates.empty()) Templates = DefaultTemplates();
  // A default-constructed Capture supplies the replacement for each field that is zero or
  // negative; fields with positive values are kept.
  const config::Capture d;
  if (Capture.FPS <= 0) Capture.FPS = d.FPS;
  if (Capture.MaxEdge <= 0) Capture.MaxEdge = d.MaxEdge;
  if (Capture.JPEGQuality <= 0) Capture.JPEGQuality = d.JPEGQuality;
  if (Capture.DiffThreshold <= 0) Capture.DiffThreshold = d.DiffThreshold;
  if (Capture.CooldownMs <= 0) Capture.CooldownMs = d.CooldownMs;
  if (Capture.StableFrames <= 0) Capture.StableFrames = d.StableFrames;
  if (Capture.HistoryTurns <= 0) Capture.HistoryTurns = d.HistoryTurns;
  const config::Hotkeys h;
  if (Hotkeys.SelectRegion.empty()) Hotkeys.SelectRegion = h.SelectRegion;
  if (Hotkeys.ToggleWatch.empty()) Hotkeys.ToggleWatch = h.ToggleWatch;
  if (PromptTemplate.empty()) PromptTemplate = Templates.front().Key;
}

// The match ignores ASCII case and surrounding white space, so "ctrl+alt+q " is replaced too; any
// other value is kept.
void Config::migrate() {
  // The region hotkey used to be Ctrl+Alt+Q; the default moved to Ctrl+Alt+X.
  if (base::EqualFoldAscii(base::TrimSpace(Hotkeys.SelectRegion), "Ctrl+Alt+Q")) {
    Hotkeys.SelectRegion = "Ctrl+Alt+X";
  }
}

}  // namespace config
