// The OS secret store for API keys, one entry per profile name: libsecret on
// Linux, the Credential Manager on Windows, an in-memory one for tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace config {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The key stored for `profile`, or nothing when there is none.
  virtual base::Result<std::optional<std::string>> Read(const std::string& profile) = 0;
  virtual base::Error Write(const std::string& profile, const std::string& key) = 0;
  // Deleting a missing entry is not an error.
  virtual base::Error Delete(const std::string& profile) = 0;
  // Names of every profile that has an entry.
  virtual base::Result<std::vector<std::string>> List() = 0;
};

// The platform's store.
std::shared_ptr<SecretStore> PlatformSecretStore();

// Keeps keys in memory; for tests. `fail` makes every call fail with it.
class MemorySecretStore : public SecretStore {
 public:
  base::Result<std::optional<std::string>> Read(const std::string& profile) override;
  base::Error Write(const std::string& profile, const std::string& key) override;
  base::Error Delete(const std::string& profile) override;
  base::Result<std::vector<std::string>> List() override;

  void SetFailure(base::Error e);
  std::map<std::string, std::string> Entries();

 private:
  std::mutex mu_;
  std::map<std::string, std::string> entries_;
  base::Error fail_;
};

}  // namespace config
