// Store: config.json in the program's folder under the user's configuration
// directory. Load never fails; Save writes a temporary file and renames it.
// API keys go to the OS secret store, never into the file.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "config/secrets.h"

namespace config {

class Store {
 public:
  // A store for `path` (config.json) using `secrets` for API keys.
  Store(std::string path, std::shared_ptr<SecretStore> secrets);

  const std::string& Path() const { return path_; }
  std::string Dir() const;

  // The configuration in the file, repaired; the defaults when the file is
  // missing or unreadable (an unreadable file is copied to config.json.broken).
  Config Load() const;
  // "序列化配置失败: %w", "写入临时配置失败: %w", "保存 API Key 失败: %w" or the
  // rename's error. A failed save leaves config.json as it was.
  base::Error Save(const Config& cfg) const;

 private:
  // Fills empty keys from the secret store; false when it could not be read.
  bool fillKeys(Config& cfg) const;
  // Removes entries of the secret store that belong to no profile of `keep`.
  void removeStaleKeys(const std::set<std::string>& keep) const;

  std::string path_;
  std::shared_ptr<SecretStore> secrets_;
  // Set by a Load that read the file and every key it needed: only then do
  // empty keys in a saved record mean "no key" rather than "unknown".
  mutable std::atomic<bool> keysVouched_{false};
};

// Finds the user's configuration directory, creates the folder "marrowkite"
// in it and returns a store with the platform's secret store.
// Errors: "定位用户配置目录失败: %w", "创建配置目录失败: %w".
base::Result<std::shared_ptr<Store>> NewStore();

// Encodes a configuration exactly as Save writes it, API keys included as
// given (Save blanks them first).
base::Result<std::string> Encode(const Config& cfg);
// Decodes config.json bytes over Default() by the reading rules; an error when
// the bytes are unreadable as a configuration. No repair is applied.
base::Result<Config> Decode(std::string_view bytes);

}  // namespace config
