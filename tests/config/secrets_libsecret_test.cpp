// The libsecret backend against the real Secret Service on the session bus
// (gnome-keyring under scripts/session). Each test uses a schema of its own,
// so parallel runs and the program's own entries never meet.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "config/helpers.h"
#include "config/secrets_libsecret.h"
#include "config/store.h"
#include "support/process.h"

// libsecret 0.20 leaks a few bytes inside GIO whenever a search creates its
// item proxies; not ours to fix, so LeakSanitizer (asan preset) is told. GLib
// has no frame pointers: the full unwind is needed for the frame to match.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_item_new_for_dbus_path\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// Empty when a Secret Service can be reached; otherwise why not.
std::string secretServiceMissing() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string why = std::string("no session bus: ") + (err ? err->message : "?");
    if (err) g_error_free(err);
    return why;
  }
  auto has = [&](const char* method) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        g_str_equal(method, "NameHasOwner") ? g_variant_new("(s)", "org.freedesktop.secrets")
                                            : nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    bool found = false;
    if (r && g_str_equal(method, "NameHasOwner")) {
      gboolean owned = FALSE;
      g_variant_get(r, "(b)", &owned);
      found = owned;
    } else if (r) {
      GVariantIter* it = nullptr;
      const gchar* name = nullptr;
      g_variant_get(r, "(as)", &it);
      while (g_variant_iter_loop(it, "&s", &name)) {
        if (g_str_equal(name, "org.freedesktop.secrets")) found = true;
      }
      g_variant_iter_free(it);
    }
    if (r) g_variant_unref(r);
    return found;
  };
  bool ok = has("NameHasOwner") || has("ListActivatableNames");
  g_object_unref(bus);
  return ok ? "" : "org.freedesktop.secrets is not on the session bus";
}

std::string uniqueSchema(const char* test) {
  return std::string(config::kSecretSchema) + ".test." + test + "." + std::to_string(getpid());
}

class Libsecret : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = secretServiceMissing();
    if (why.empty()) return;
    // scripts/session provides one: there, its absence is a failure.
    if (std::getenv("MK_IN_SESSION")) FAIL() << "Secret Service expected: " << why;
    GTEST_SKIP() << "skipped: " << why << " (run under scripts/session)";
  }
};

TEST_F(Libsecret, ReadWriteDeleteList) {
  auto s = config::NewLibsecretStore(uniqueSchema("crud"));
  auto none = s->Read("qwen");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(*none);

  ASSERT_FALSE(s->Write("qwen", "sk-1 ünï 密钥"));
  ASSERT_FALSE(s->Write("名字 with space", "sk-2"));
  ASSERT_FALSE(s->Write("qwen", "sk-1b"));  // replaces, no second entry
  EXPECT_EQ(s->Read("qwen").value().value_or(""), "sk-1b");
  EXPECT_EQ(s->Read("名字 with space").value().value_or(""), "sk-2");
  EXPECT_FALSE(s->Read("qwe").value());  // exact names only

  auto names = s->List();
  ASSERT_TRUE(names.ok()) << names.error().message();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"qwen", "名字 with space"}));

  // Another schema does not see these entries.
  auto other = config::NewLibsecretStore(uniqueSchema("other"));
  EXPECT_TRUE(other->List().value().empty());
  EXPECT_FALSE(other->Read("qwen").value());

  ASSERT_FALSE(s->Delete("qwen"));
  ASSERT_FALSE(s->Delete("qwen"));  // missing: not an error
  EXPECT_FALSE(s->Read("qwen").value());
  ASSERT_FALSE(s->Delete("名字 with space"));
  EXPECT_TRUE(s->List().value().empty());
}

TEST_F(Libsecret, StoreKeepsKeysInTheKeyring) {
  testsupport::TempDir dir;
  auto secrets = config::NewLibsecretStore(uniqueSchema("store"));
  config::Store store(dir.file("config.json"), secrets);
  config::Config c = store.Load();
  c.Profiles[0].APIKey = "sk-live-qwen";
  c.Profiles[4].APIKey = "sk-live-ollama";
  ASSERT_FALSE(store.Save(c));
  EXPECT_EQ(cfgtest::slurp(dir.file("config.json")).find("sk-live"), std::string::npos);

  config::Config back = store.Load();
  EXPECT_EQ(back.Profiles[0].APIKey, "sk-live-qwen");
  EXPECT_EQ(back.Profiles[4].APIKey, "sk-live-ollama");

  back.Profiles.erase(back.Profiles.begin() + 4);  // ollama removed
  ASSERT_FALSE(store.Save(back));
  EXPECT_EQ(secrets->List().value(), std::vector<std::string>{"qwen"});
  ASSERT_FALSE(secrets->Delete("qwen"));
}

}  // namespace
