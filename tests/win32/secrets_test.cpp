// API keys in the Credential Manager, under Wine (which keeps them in the
// prefix's registry: this tests our use of the API, not the protection).
#include <gtest/gtest.h>

#include <algorithm>

#include "config/secrets.h"
#include "win32/testwin.h"

#include <wincred.h>

namespace {

// Each test gets the platform store and names ending in " <pid>"; every name handed out is deleted
// in TearDown, so concurrent processes and failed tests leave nothing that collides.
class Win32Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    store = config::PlatformSecretStore();
    suffix = " " + std::to_string(GetCurrentProcessId());
  }
  void TearDown() override {
    // Deleting a missing name is expected to succeed, so names that were never written are cleaned
    // up harmlessly.
    for (const std::string& n : made) store->Delete(n);
  }
  std::string name(const std::string& base) {
    made.push_back(base + suffix);
    return made.back();
  }
  std::shared_ptr<config::SecretStore> store;
  std::string suffix;
  std::vector<std::string> made;
};

TEST_F(Win32Secrets, RoundTripListAndDelete) {
  const std::string a = name("默认 profile"), b = name("other");
  // Reading a name that was never written succeeds, and its value tests false.
  EXPECT_FALSE(*store->Read(a));
  ASSERT_FALSE(store->Write(a, "sk-第一"));
  ASSERT_FALSE(store->Write(b, "sk-2"));
  ASSERT_FALSE(store->Write(a, "sk-1"));  // overwrite
  EXPECT_EQ(*store->Read(a), "sk-1");
  EXPECT_EQ(*store->Read(b), "sk-2");

  auto names = store->List();
  ASSERT_TRUE(names.ok()) << names.error().message();
  // The store may hold other entries, so only the presence of these two names is checked.
  EXPECT_NE(std::find(names->begin(), names->end(), a), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), b), names->end());

  ASSERT_FALSE(store->Delete(a));
  EXPECT_FALSE(*store->Read(a));
  EXPECT_FALSE(store->Delete(a));  // missing: fine
  names = store->List();
  EXPECT_EQ(std::find(names->begin(), names->end(), a), names->end());
}

TEST_F(Win32Secrets, NonAsciiKeyKeepsItsBytes) {
  const std::string n = name("bytes");
  const std::string key = "sk-ключ-密钥-\xF0\x9F\x94\x91";
  ASSERT_FALSE(store->Write(n, key));
  EXPECT_EQ(*store->Read(n), key);
}

TEST_F(Win32Secrets, ListSeesOnlyOurEntries) {
  // A generic credential of someone else.
  std::wstring target = L"othertool:" + std::to_wstring(GetCurrentProcessId());
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = target.data();
  // CredWriteW needs a persistence type; this entry lies outside the store's naming, so List must
  // leave it out.
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&c, 0));
  const std::string ours = name("ours");
  ASSERT_FALSE(store->Write(ours, "k"));
  auto names = store->List();
  ASSERT_TRUE(names.ok());
  for (const std::string& n : *names) EXPECT_EQ(n.find("othertool"), std::string::npos) << n;
  EXPECT_NE(std::find(names->begin(), names->end(), ours), names->end());
  // Removed here because TearDown cleans only names made through name().
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}

// A name with an embedded NUL would lose its tail in the NUL-terminated target name, so Write must
// report an error and Read must fail instead of reaching "a".
TEST_F(Win32Secrets, NameWithNulIsRefused) {
  EXPECT_TRUE(store->Write(std::string("a\0b", 3), "k"));
  EXPECT_FALSE(store->Read(std::string("a\0b", 3)).ok());
}

}  // namespace
