// API keys in the Secret Service (gnome-keyring, KWallet) through libsecret's
// synchronous calls. Each key is one item of our own schema with the
// attribute "profile"; the key itself is only ever held in secure memory by
// libsecret and in our std::string.
#include "config/secrets_libsecret.h"

#include <libsecret/secret.h>

#include <utility>

namespace config {
namespace {

// The one attribute of the schema. Every store, lookup, clear and search names it, so items are
// told apart by profile name.
constexpr const char* kProfileAttr = "profile";

// Takes ownership of err and frees it. A null err, as when storing returns FALSE without one,
// still yields an error, with a generic message.
base::Error fromGError(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown Secret Service error";
  if (err) g_error_free(err);
  return base::Error::New(msg);
}

class LibsecretStore : public SecretStore {
 public:
  // schema_.name points into name_, which is why the name is kept as a member for the store's
  // lifetime. The attribute list ends at an entry with a null name.
  explicit LibsecretStore(std::string schema) : name_(std::move(schema)) {
    schema_ = SecretSchema{};
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {kProfileAttr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  base::Result<std::optional<std::string>> Read(const std::string& profile) override {
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(&schema_, nullptr, &err, kProfileAttr, profile.c_str(),
                                            nullptr);
    if (err) return fromGError(err);
    // A null password without an error means no item matches. That is not an error, just no key.
    if (!pw) return std::optional<std::string>();
    std::optional<std::string> key{std::string(pw)};
    // Freed through libsecret, which allocated it in its own secure memory.
    secret_password_free(pw);
    return key;
  }

  base::Error Write(const std::string& profile, const std::string& key) override {
    GError* err = nullptr;
    // The label is only what keyring tools display; lookups go by the schema and the profile
    // attribute.
    std::string label = "Marrowkite API Key (" + profile + ")";
    gboolean ok =
        secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(),
                                   nullptr, &err, kProfileAttr, profile.c_str(), nullptr);
    if (err || !ok) return fromGError(err);
    return base::Error();
  }

  base::Error Delete(const std::string& profile) override {
    GError* err = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(&schema_, nullptr, &err, kProfileAttr, profile.c_str(), nullptr);
    if (err) return fromGError(err);
    return base::Error();
  }

  base::Result<std::vector<std::string>> List() override {
    GError* err = nullptr;
    // An empty attribute table restricts nothing, so the search returns every item of this schema.
    // SECRET_SEARCH_ALL asks for all matches rather than the first.
    GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
    GList* items = secret_password_searchv_sync(&schema_, none, SECRET_SEARCH_ALL, nullptr, &err);
    g_hash_table_unref(none);
    if (err) return fromGError(err);
    std::vector<std::string> names;
    for (GList* l = items; l; l = l->next) {
      GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
      if (!attrs) continue;
      auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, kProfileAttr));
      if (v) names.emplace_back(v);
      // The attribute table comes back with a reference the caller owns.
      g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
    return names;
  }

 private:
  std::string name_;
  SecretSchema schema_;
};

}  // namespace

std::shared_ptr<SecretStore> NewLibsecretStore(const std::string& schema) {
  return std::make_shared<LibsecretStore>(schema);
}

std::shared_ptr<SecretStore> PlatformSecretStore() {
  return NewLibsecretStore(kSecretSchema);
}

}  // namespace config
