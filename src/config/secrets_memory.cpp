/*
 * Keeps keys in a map guarded by one mutex. While the error set by SetFailure is non-empty, every
 * Read, Write, Delete and List returns it and leaves the map untouched.
 */
#include "config/secrets.h"

namespace config {

base::Result<std::optional<std::string>> MemorySecretStore::Read(const std::string& profile) {
  std::lock_guard lock(mu_);
  if (fail_) return fail_;
  auto it = entries_.find(profile);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

base::Error MemorySecretStore::Write(const std::string& profile, const std::string& key) {
  std::lock_guard lock(mu_);
  if (fail_) return fail_;
  entries_[profile] = key;
  return base::Error();
}

base::Error MemorySecretStore::Delete(const std::string& profile) {
  std::lock_guard lock(mu_);
  if (fail_) return fail_;
  // Erasing a missing name does nothing, so deleting an absent entry succeeds.
  entries_.erase(profile);
  return base::Error();
}

base::Result<std::vector<std::string>> MemorySecretStore::List() {
  std::lock_guard lock(mu_);
  if (fail_) return fail_;
  std::vector<std::string> names;
  for (const auto& [name, key] : entries_) names.push_back(name);
  return names;
}

void MemorySecretStore::SetFailure(base::Error e) {
  std::lock_guard lock(mu_);
  fail_ = std::move(e);
}

// A copy of the map taken under the lock, so tests can inspect it while other calls run.
std::map<std::string, std::string> MemorySecretStore::Entries() {
  std::lock_guard lock(mu_);
  return entries_;
}

}  // namespace config
