/*
 * Tests config::Store, which writes the configuration as JSON to a file and keeps each profile's
 * API key in a secret store under the profile's name. The Fixture pairs a temporary folder with a
 * MemorySecretStore that the test inspects directly and can make fail. The failure tests fix the
 * order Save must keep: encoding first, then the secret writes, then config.json.tmp, then the
 * rename over config.json, so an error at any step leaves the earlier file untouched. Load fills
 * keys back in from the store and tells a broken or unreadable source apart from keys the user
 * cleared.
 */
#include "config/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "config/helpers.h"
#include "log/log.h"
#include "support/process.h"

namespace {

using config::Config;
using namespace cfgtest;

// Tests start from the normalized form so that the Encode comparison after a round trip through
// Load is between like records.
Config normalizedDefault() {
  Config c = config::Default();
  c.Normalize();
  return c;
}

// Members initialize in declaration order, so dir and secrets must stay above store, which uses
// both.
struct Fixture {
  testsupport::TempDir dir;
  std::shared_ptr<config::MemorySecretStore> secrets =
      std::make_shared<config::MemorySecretStore>();
  config::Store store{dir.file("config.json"), secrets};
  std::string path() const { return dir.file("config.json"); }
};

// The golden copy fixes the exact bytes: no trailing newline, no extraHeaders when a profile has
// none, and mode 0600 even though umask 022 would allow 0644.
TEST(Store, DefaultFileMatchesTheGoldenCopyByteForByte) {
  Fixture f;
  ::umask(022);
  ASSERT_FALSE(f.store.Save(config::Default()));
  std::string got = slurp(f.path());
  std::string want = slurp(std::string(MK_FIXTURES) + "/config/default_config.json");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  EXPECT_NE(got.back(), '\n');
  EXPECT_EQ(got.find("extraHeaders"), std::string::npos);
  EXPECT_EQ(mode(f.path()), 0600);
  EXPECT_FALSE(exists(f.path() + ".tmp"));
  EXPECT_EQ(f.store.Dir(), f.dir.path());
  EXPECT_EQ(f.store.Path(), f.path());
}

TEST(Store, SaveThenLoadKeepsEverything) {
  Fixture f;
  Config c = normalizedDefault();
  c.ActiveProfile = "doubao";
  // The headers are given unsorted and come out in byte order, where uppercase sorts before
  // lowercase: "A", "X-Z", "a", "b".
  c.Profiles[1].ExtraHeaders = {{"b", "2"}, {"X-Z", "z"}, {"A", "<&>"}, {"a", "1"}};
  c.Profiles[1].Temperature = 1e-7;
  c.Capture.FPS = 0.5;
  c.Templates[2].System = "if a<b && c>d {\n\t\"引号\"\u2028}";
  c.AlwaysOnTopCard = false;
  c.Region = {-1920, 8, 800, 600};
  ASSERT_FALSE(f.store.Save(c));
  std::string file = slurp(f.path());
  // Headers in byte order, only where there are any; escapes for < > & and
  // U+2028; the smallest real with an exponent.
  EXPECT_NE(file.find("      \"extraHeaders\": {\n        \"A\": \"\\u003c\\u0026\\u003e\",\n"
                      "        \"X-Z\": \"z\",\n        \"a\": \"1\",\n        \"b\": \"2\"\n"
                      "      },\n      \"maxTokens\": 1024,\n      \"temperature\": 1e-7\n"),
            std::string::npos)
      << file;
  // Only profile 1 has headers, so the key must occur exactly once in the whole file.
  EXPECT_EQ(file.find("extraHeaders"), file.rfind("extraHeaders"));
  EXPECT_NE(file.find(R"("system": "if a\u003cb \u0026\u0026 c\u003ed {\n\t\"引号\"\u2028}")"),
            std::string::npos);
  EXPECT_NE(file.find("\"region\": {\n    \"x\": -1920,\n    \"y\": 8,\n    \"w\": 800,\n"
                      "    \"h\": 600\n  }\n}"),
            std::string::npos);
  // Comparing the two encodings checks every field of the loaded record at once.
  EXPECT_EQ(config::Encode(f.store.Load()).value(), config::Encode(c).value());
}

// The expected map shows entries keyed by profile name, with profile 0 named qwen and profile 3
// named kimi; profiles without a key get no entry.
TEST(Store, ApiKeysLiveInTheSecretStoreOnly) {
  Fixture f;
  Config c = normalizedDefault();
  c.Profiles[0].APIKey = "sk-qwen-secret";
  c.Profiles[3].APIKey = "sk-kimi-secret";
  ASSERT_FALSE(f.store.Save(c));
  std::string file = slurp(f.path());
  EXPECT_EQ(file.find("secret"), std::string::npos);
  EXPECT_NE(file.find("\"apiKey\": \"\""), std::string::npos);
  EXPECT_EQ(f.secrets->Entries(), (std::map<std::string, std::string>{{"kimi", "sk-kimi-secret"},
                                                                      {"qwen", "sk-qwen-secret"}}));
  Config back = f.store.Load();
  EXPECT_EQ(back.Profiles[0].APIKey, "sk-qwen-secret");
  EXPECT_EQ(back.Profiles[3].APIKey, "sk-kimi-secret");
  EXPECT_EQ(back.Profiles[1].APIKey, "");
  // Save does not touch the caller's record.
  EXPECT_EQ(c.Profiles[0].APIKey, "sk-qwen-secret");
}

// With two profiles named qwen there is one entry, and Load hands that single key to both.
TEST(Store, ProfilesSharingANameKeepTheFirstKey) {
  Fixture f;
  Config c = normalizedDefault();
  c.Profiles[1].Name = "qwen";
  c.Profiles[0].APIKey = "first";
  c.Profiles[1].APIKey = "second";
  ASSERT_FALSE(f.store.Save(c));
  EXPECT_EQ(f.secrets->Entries(), (std::map<std::string, std::string>{{"qwen", "first"}}));
  Config back = f.store.Load();
  EXPECT_EQ(back.Profiles[0].APIKey, "first");
  EXPECT_EQ(back.Profiles[1].APIKey, "first");
}

// The second, empty profile object loads as the profile named doubao and picks up that stored key,
// while the first keeps the key written in the file.
TEST(Store, KeyInTheFileWinsAndMovesToTheSecretStoreOnSave) {
  Fixture f;
  ASSERT_FALSE(f.secrets->Write("qwen", "stored"));
  ASSERT_FALSE(f.secrets->Write("doubao", "stored-doubao"));
  put(f.path(), R"({"profiles": [{"apiKey": "from-file"}, {}]})");
  Config c = f.store.Load();
  EXPECT_EQ(c.Profiles[0].APIKey, "from-file");
  EXPECT_EQ(c.Profiles[1].APIKey, "stored-doubao");
  // Saving overwrites the "stored" entry with the file's key and drops the key from the file.
  ASSERT_FALSE(f.store.Save(c));
  EXPECT_EQ(f.secrets->Entries().at("qwen"), "from-file");
  EXPECT_EQ(slurp(f.path()).find("from-file"), std::string::npos);
}

TEST(Store, StaleEntriesAreRemovedAfterASave) {
  Fixture f;
  Config c = normalizedDefault();
  c.Profiles[0].APIKey = "k0";
  c.Profiles[1].APIKey = "k1";
  c.Profiles[2].APIKey = "k2";
  ASSERT_FALSE(f.store.Save(c));
  c = f.store.Load();
  c.Profiles[1].Name = "doubao-renamed";  // renamed: the old entry goes, the new one comes
  c.Profiles[2].APIKey.clear();           // cleared by the user: the entry goes
  ASSERT_FALSE(f.store.Save(c));
  // The renamed profile's key moves to the new name, the old doubao entry is deleted, and the
  // cleared profile's entry is gone.
  EXPECT_EQ(f.secrets->Entries(),
            (std::map<std::string, std::string>{{"doubao-renamed", "k1"}, {"qwen", "k0"}}));
  EXPECT_EQ(f.store.Load().Profiles[2].APIKey, "");
}

TEST(Store, UnreadableSecretStoreAtLoadWarnsOnceAndDeletesNothingLater) {
  // Writer calls may come from other threads, hence the mutex around records.
  class Capture : public logging::Writer {
   public:
    void Write(std::string_view r) override {
      std::lock_guard lock(mu);
      records.emplace_back(r);
    }
    std::mutex mu;
    std::vector<std::string> records;
  };
  Fixture f;
  Config c = normalizedDefault();
  c.Profiles[0].APIKey = "sk-must-survive";
  c.Profiles[1].APIKey = "sk-also";
  ASSERT_FALSE(f.store.Save(c));

  auto cap = std::make_unique<Capture>();
  // The raw pointer stays valid only until the next Install, so records are copied out before the
  // stream writer replaces the capture.
  Capture* rec = cap.get();
  logging::Install(std::move(cap));
  // From here every read and write on the secret store fails with this error.
  f.secrets->SetFailure(base::Error::New("org.freedesktop.secrets was not provided"));
  Config loaded = f.store.Load();
  std::vector<std::string> records = rec->records;
  logging::Install(std::make_unique<logging::StreamWriter>(stderr, false));  // frees rec
  for (const auto& p : loaded.Profiles) EXPECT_EQ(p.APIKey, "") << p.Name;
  // One warning for the whole Load, not one per profile.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("level=WARN msg=\"读取 API Key 失败\" "
                            "err=\"org.freedesktop.secrets was not provided\"\n"),
            std::string::npos)
      << records[0];
  EXPECT_EQ(records[0].find("sk-"), std::string::npos);

  // A save with no key to write succeeds although the store is unreachable.
  ASSERT_FALSE(f.store.Save(loaded));
  // Once the store is back, empty keys loaded from an unreadable store do not
  // count as cleared: nothing is deleted.
  f.secrets->SetFailure(base::Error());
  ASSERT_FALSE(f.store.Save(loaded));
  // Both entries from the first Save are still there.
  EXPECT_EQ(f.secrets->Entries().size(), 2u);
  EXPECT_EQ(f.store.Load().Profiles[0].APIKey, "sk-must-survive");
}

// A file that does not parse loads as the defaults, which still get qwen's key from the store.
TEST(Store, BrokenFileKeepsStoredKeys) {
  Fixture f;
  ASSERT_FALSE(f.secrets->Write("qwen", "sk-q"));
  ASSERT_FALSE(f.secrets->Write("custom", "sk-c"));
  put(f.path(), "{broken");
  Config c = f.store.Load();
  EXPECT_EQ(c.Profiles[0].APIKey, "sk-q");
  ASSERT_FALSE(f.store.Save(c));
  // The broken file's own profiles are unknown: their keys stay.
  EXPECT_EQ(f.secrets->Entries().count("custom"), 1u);
}

// The file is written beforehand so the test can show it stays byte for byte as it was.
TEST(Store, SecretStoreWriteFailureWritesNothing) {
  Fixture f;
  put(f.path(), "{\"activeProfile\": \"kimi\"}");
  f.secrets->SetFailure(base::Error::New("Cannot create an item in a locked collection"));
  Config c = normalizedDefault();
  c.Profiles[0].APIKey = "sk-x";
  base::Error e = f.store.Save(c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "保存 API Key 失败: Cannot create an item in a locked collection");
  // The message must not carry the key it failed to store.
  EXPECT_EQ(e.message().find("sk-x"), std::string::npos);
  EXPECT_EQ(slurp(f.path()), "{\"activeProfile\": \"kimi\"}");
  EXPECT_FALSE(exists(f.path() + ".tmp"));
}

// A fresh Fixture per value, so each run starts with an empty store and a file holding "old".
TEST(Store, NonFiniteNumberFailsAndLeavesTheFile) {
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    Fixture f;
    put(f.path(), "old");
    Config c = normalizedDefault();
    c.Profiles[2].Temperature = bad;
    c.Profiles[2].APIKey = "sk-not-stored";
    base::Error e = f.store.Save(c);
    ASSERT_TRUE(e);
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(e.message().rfind("序列化配置失败: ", 0), 0u) << e.message();
    EXPECT_EQ(slurp(f.path()), "old");
    EXPECT_FALSE(exists(f.path() + ".tmp"));
    // No entry was written, which shows encoding happens before any secret write.
    EXPECT_TRUE(f.secrets->Entries().empty());
  }
}

TEST(Store, FolderNotWritable) {
  testsupport::TempDir dir;
  // The folder is a regular file: nothing can be created in it, even as root.
  put(dir.file("folder"), "x");
  config::Store store(dir.file("folder") + "/config.json",
                      std::make_shared<config::MemorySecretStore>());
  base::Error e = store.Save(normalizedDefault());
  ASSERT_TRUE(e);
  EXPECT_EQ(
      e.message().rfind("写入临时配置失败: open " + dir.file("folder") + "/config.json.tmp: ", 0),
      0u)
      << e.message();
}

// Because rename fails, the temporary file is left behind with the full encoded content.
TEST(Store, FailedRenameLeavesTheTemporaryFile) {
  Fixture f;
  // config.json is a folder with something in it: rename cannot replace it.
  ASSERT_EQ(::mkdir(f.path().c_str(), 0755), 0);
  put(f.path() + "/keep", "x");
  base::Error e = f.store.Save(normalizedDefault());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("rename " + f.path() + ".tmp " + f.path() + ": ", 0), 0u)
      << e.message();
  EXPECT_EQ(slurp(f.path() + ".tmp"), config::Encode(config::Default()).value());
}

// NewStore appends "marrowkite" to the user config folder and creates it with any missing parents.
TEST(Store, NewStoreFindsAndCreatesTheFolder) {
  testsupport::TempDir dir;
  ::umask(022);
  std::string base = dir.file("a/b");
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  auto s = config::NewStore();
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ((*s)->Path(), base + "/marrowkite/config.json");
  EXPECT_EQ((*s)->Dir(), base + "/marrowkite");
  EXPECT_EQ(mode(base + "/marrowkite"), 0755);
  EXPECT_EQ(mode(dir.file("a")), 0755);

  // An empty XDG_CONFIG_HOME falls back to $HOME/.config.
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("HOME", dir.path().c_str(), 1);
  s = config::NewStore();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->Path(), dir.path() + "/.config/marrowkite/config.json");

  // XDG_CONFIG_HOME naming a regular file makes the folder creation fail, with the mkdir error
  // wrapped in the store's own prefix.
  put(dir.file("file"), "x");
  setenv("XDG_CONFIG_HOME", dir.file("file").c_str(), 1);
  s = config::NewStore();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("创建配置目录失败: mkdir " + dir.file("file") + ": ", 0), 0u)
      << s.error().message();

  // With both variables unset, NewStore wraps UserConfigDir's error; these settings stay in force
  // for later tests.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  s = config::NewStore();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "定位用户配置目录失败: neither $XDG_CONFIG_HOME nor $HOME are defined");
}

}  // namespace
