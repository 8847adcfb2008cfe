#include "config/store.h"

#include <map>
#include <set>
#include <utility>

#include "desktop/platform.h"
#include "log/log.h"

namespace config {
namespace {

constexpr const char* kAppFolder = "marrowkite";
constexpr const char* kFileName = "config.json";

Config defaults() {
  Config c = Default();
  c.Normalize();
  return c;
}

}  // namespace

Store::Store(std::string path, std::shared_ptr<SecretStore> secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)) {}

std::string Store::Dir() const {
  // Either separator: the file name itself ("config.json") holds neither, so
  // the last one found always ends the folder, on every platform.
  auto sep = path_.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  if (sep == 0) return path_.substr(0, 1);
  return path_.substr(0, sep);
}

base::Result<std::shared_ptr<Store>> NewStore() {
  auto dir = desktop::UserConfigDir();
  if (!dir.ok()) return base::Error::Wrap("定位用户配置目录失败: ", dir.error());
  std::string folder = desktop::JoinPath(*dir, kAppFolder);
  if (base::Error e = desktop::MakeDirAll(folder)) {
    return base::Error::Wrap("创建配置目录失败: ", e);
  }
  return std::make_shared<Store>(desktop::JoinPath(folder, kFileName), PlatformSecretStore());
}

Config Store::Load() const {
  Config cfg;
  bool fromFile = false;
  auto bytes = desktop::ReadFile(path_);
  if (!bytes.ok()) {
    cfg = defaults();
  } else if (auto decoded = Decode(*bytes); !decoded.ok()) {
    // Keep the unreadable bytes for the user to recover from. They may hold
    // an API key in the clear, hence owner-only. A failure here changes
    // nothing for the caller.
    desktop::WriteFile(path_ + ".broken", *bytes, 0600, desktop::Sync::No);
    cfg = defaults();
  } else {
    cfg = std::move(*decoded);
    cfg.Normalize();
    cfg.migrate();
    fromFile = true;
  }
  // The defaults carry no keys, so their profiles are filled from the secret
  // store too: a missing or broken file must not cost the user stored keys.
  bool vouched = fillKeys(cfg);
  keysVouched_.store(vouched && fromFile);
  return cfg;
}

bool Store::fillKeys(Config& cfg) const {
  if (!secrets_) return false;
  bool needed = false;
  for (const auto& p : cfg.Profiles) needed = needed || p.APIKey.empty();
  if (!needed) return true;
  // One listing first, then one read per stored name: a file with many
  // profiles costs no more round trips to the secret store than it has
  // entries. Any failure is reported once and leaves every key empty.
  auto warn = [](const base::Error& e) {
    logging::Warn("读取 API Key 失败", {{"err", e}});
    return false;
  };
  auto names = secrets_->List();
  if (!names.ok()) return warn(names.error());
  std::map<std::string, std::string> keys;
  for (const auto& name : *names) keys.emplace(name, std::string());
  for (auto& [name, key] : keys) {
    bool wanted = false;
    for (const auto& p : cfg.Profiles) wanted = wanted || (p.APIKey.empty() && p.Name == name);
    if (!wanted) continue;
    auto stored = secrets_->Read(name);
    if (!stored.ok()) return warn(stored.error());
    if (*stored) key = **stored;
  }
  for (auto& p : cfg.Profiles) {
    auto it = keys.find(p.Name);
    if (p.APIKey.empty() && it != keys.end()) p.APIKey = it->second;
  }
  return true;
}

base::Error Store::Save(const Config& cfg) const {
  Config onDisk = cfg;
  for (auto& p : onDisk.Profiles) p.APIKey.clear();
  auto text = Encode(onDisk);
  if (!text.ok()) return base::Error::Wrap("序列化配置失败: ", text.error());

  // Keys go to the secret store first: if one cannot be kept there, nothing
  // is written and the key is never put into the file instead.
  // One entry per name; with several profiles of one name the first one's
  // key is kept, as the first is the one that lookups by name find.
  std::set<std::string> keep;
  for (const auto& p : cfg.Profiles) {
    if (p.APIKey.empty() || keep.count(p.Name)) continue;
    if (!secrets_) return base::Error::New("保存 API Key 失败: 没有可用的密钥存储");
    if (base::Error e = secrets_->Write(p.Name, p.APIKey)) {
      return base::Error::Wrap("保存 API Key 失败: ", e);
    }
    keep.insert(p.Name);
  }

  std::string tmp = path_ + ".tmp";
  // Flushed to the disk before the rename, so that a crash or power loss
  // leaves either the old file or the whole new one.
  if (base::Error e = desktop::WriteFile(tmp, *text, 0600, desktop::Sync::Yes)) {
    return base::Error::Wrap("写入临时配置失败: ", e);
  }
  if (base::Error e = desktop::ReplaceFile(tmp, path_)) return e;

  removeStaleKeys(keep);
  return base::Error();
}

void Store::removeStaleKeys(const std::set<std::string>& keep) const {
  // Entries of removed or renamed profiles, and of keys the user cleared, are
  // removed. Best effort: the configuration is saved already. Skipped when
  // the last load could not vouch for the keys (the secret store was
  // unreadable, or the file was missing or broken), because the empty keys
  // in the record then mean "unknown", not "cleared".
  if (!secrets_ || !keysVouched_.load()) return;
  auto names = secrets_->List();
  if (!names.ok()) return;
  for (const auto& name : *names) {
    if (!keep.count(name)) secrets_->Delete(name);
  }
}

}  // namespace config
