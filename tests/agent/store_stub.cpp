// Stand-in for the configuration store while its implementation is not part
// of the build: every save fails.
#include "config/store.h"

namespace config {

Store::Store(std::string path, std::shared_ptr<SecretStore> secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)) {}

base::Error Store::Save(const Config&) const {
  return base::Error::New("store not built");
}

}  // namespace config
