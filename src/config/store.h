// Store: config.json in the program's folder under the user's configuration
// directory. Load never fails; Save writes a temporary file and renames it.
// API keys go to the OS secret store, never into the file.
#pragma once

#include <memory>
#include <string>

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
  std::string path_;
  std::shared_ptr<SecretStore> secrets_;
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
