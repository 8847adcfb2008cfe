// The Secret Service backend (libsecret), for code that needs a store under a
// schema of its own (tests keep their entries apart this way).
#pragma once

#include <memory>
#include <string>

#include "config/secrets.h"

namespace config {

// The schema name that the program's API keys are stored under; each entry
// carries the attribute "profile" with the profile's name.
inline constexpr const char* kSecretSchema = "com.marrowkite.desktop.apikey";

// A store whose entries belong to `schema` and only to it.
std::shared_ptr<SecretStore> NewLibsecretStore(const std::string& schema);

}  // namespace config
