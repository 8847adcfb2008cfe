// The engine's state, configuration, region, snapshot and profile test.
#include <fstream>

#include "config/secrets.h"
#include "fakes.h"
#include "support/process.h"

namespace agenttest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(EngineTest, NewWithUnusableProfileWarnsAndStillNamesIt) {
  auto c = TestConfig();
  c.Profiles[0].BaseURL = "";
  // A null store; New still succeeds with an unusable profile, logging a warning instead of
  // failing.
  engine = agent::Engine::New(c, nullptr, deps());
  EXPECT_THAT(LogCapture::Get().Records(),
              ElementsAre("level=WARN msg=模型接入点不可用 err=\"模型接入点缺少 BaseURL\""));
  auto s = engine->State();
  // The state keeps naming the unusable profile and its model.
  EXPECT_EQ(s.Profile, "qwen");
  EXPECT_EQ(s.Model, "qwen3-vl-plus");
  EXPECT_EQ(s.Region, (capture::Region{10, 20, 300, 200}));
  EXPECT_FALSE(s.Watching || s.Busy);
  // The same profile is refused later, when a question needs it.
  EXPECT_EQ(engine->Ask("问题", false).message(), "还没有可用的模型接入点，请到设置里填写");
}

TEST_F(EngineTest, SetSinkDeliversTheStateAtOnce) {
  auto c = TestConfig();
  c.ActiveProfile = "kimi";
  engine = agent::Engine::New(c, nullptr, deps());
  // SetSink immediately sends the current state, before anything else happens.
  engine->SetSink(sink);
  ASSERT_EQ(sink->States().size(), 1u);
  // The remaining fields keep their defaults: not watching, not busy, zero counters.
  agent::State want;
  want.Region = {10, 20, 300, 200};
  want.Model = "kimi-latest";
  want.Profile = "kimi";
  EXPECT_EQ(sink->States()[0], want);
  EXPECT_EQ(sink->Events().size(), 1u);
}

TEST_F(EngineTest, StateHasEmptyModelWithoutProfiles) {
  auto c = TestConfig();
  c.Profiles.clear();
  engine = agent::Engine::New(c, nullptr, deps());
  EXPECT_EQ(engine->State().Model, "");
  EXPECT_EQ(engine->State().Profile, "");
}

TEST_F(EngineTest, ProviderOptionsComeFromTheProfileFieldForField) {
  // Fields in the order the checks read them: name, base URL, key, model, extra headers, max
  // tokens, temperature.
  config::Profile p{"测试", "http://127.0.0.1:1/v1", "sk-secret", "vl", {{"X-A", "1"}}, 99, 0.7};
  make();
  auto& prov = *factory.provider;
  // The ping error comes back unwrapped.
  prov.SetPingError(base::Error::New("HTTP 401: nope"));
  auto ctx = base::Context::WithTimeout(25s);
  EXPECT_EQ(engine->PingProfile(ctx, p).message(), "HTTP 401: nope");
  // Seen records the options of each provider the factory built; the last one belongs to the ping.
  auto o = factory.Seen().back();
  EXPECT_EQ(o.Name, "测试");
  EXPECT_EQ(o.BaseURL, "http://127.0.0.1:1/v1");
  EXPECT_EQ(o.APIKey, "sk-secret");
  EXPECT_EQ(o.Model, "vl");
  EXPECT_EQ(o.ExtraHeaders, (std::map<std::string, std::string>{{"X-A", "1"}}));
  EXPECT_EQ(o.MaxTokens, 99);
  EXPECT_EQ(o.Temperature, 0.7);

  p.Model = "";
  EXPECT_EQ(engine->PingProfile(ctx, p).message(), "模型接入点 测试 缺少 model");
  // A profile test touches no state.
  EXPECT_THAT(sink->Events(), IsEmpty());
}

TEST_F(EngineTest, ApplyConfigWithUnusableProfileChangesNothing) {
  make();
  auto before = engine->Config();
  auto bad = TestConfig();
  bad.Profiles[0].Model = "";
  bad.PromptTemplate = "code";
  // The bad profile makes the whole change fail, including the unrelated template change.
  auto err = engine->ApplyConfig(bad);
  EXPECT_EQ(err.message(), "模型接入点 qwen 缺少 model");
  EXPECT_THAT(sink->Events(), IsEmpty());
  // Config() returns a shared object, so equality here means the very same configuration is still
  // installed.
  EXPECT_EQ(engine->Config(), before);
  ASSERT_FALSE(engine->Ask("问题", false));
  // The question still goes through the provider that was already in use.
  EXPECT_EQ(provider()->Calls(), 1u);
}

TEST_F(EngineTest, ApplyConfigKeepsTheRegionAndLeavesHandedOutConfigsAlone) {
  make();
  auto handedOut = engine->Config();
  auto next = TestConfig();
  next.Region = {1, 2, 3, 4};
  next.ActiveProfile = "doubao";
  ASSERT_FALSE(engine->ApplyConfig(next));
  // ApplyConfig keeps the region in force and ignores the one in the new configuration.
  EXPECT_EQ(engine->Config()->Region, (capture::Region{10, 20, 300, 200}));
  EXPECT_EQ(engine->Config()->ActiveProfile, "doubao");
  // A single state event reports the change of profile.
  EXPECT_THAT(sink->Events(), ElementsAre("state watching=0 busy=0 triggers=0 tokens=0"));
  EXPECT_EQ(sink->States().back().Profile, "doubao");

  // A region change installs a new configuration; the old object stays as
  // it was for whoever still reads it.
  ASSERT_FALSE(engine->SetRegion({5, 6, 70, 80}));
  EXPECT_EQ(engine->Config()->Region, (capture::Region{5, 6, 70, 80}));
  EXPECT_EQ(engine->Config()->ActiveProfile, "doubao");
  // The object handed out earlier keeps its old region and profile.
  EXPECT_EQ(handedOut->Region, (capture::Region{10, 20, 300, 200}));
  EXPECT_EQ(handedOut->ActiveProfile, "qwen");
}

TEST_F(EngineTest, ApplyConfigWhileWatchingRestartsTheLoopWithTheNewParameters) {
  make();
  ASSERT_FALSE(engine->StartWatch());
  // Waits until the watch loop is sleeping on the clock, so watching is really running before the
  // change.
  ASSERT_TRUE(clock->WaitEntries(1));
  sink->Clear();

  auto next = TestConfig();
  next.Region = {};
  next.Capture.FPS = 4;
  next.Capture.DiffThreshold = 9;
  ASSERT_FALSE(engine->ApplyConfig(next));
  auto states = sink->States();
  // The restart shows as off for the stop, then on; the third state is still watching with the
  // kept region.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_FALSE(states[0].Watching);
  EXPECT_TRUE(states[1].Watching);
  EXPECT_TRUE(states[2].Watching);
  EXPECT_EQ(states[2].Region, (capture::Region{10, 20, 300, 200}));
  EXPECT_EQ(engine->Config()->Region, (capture::Region{10, 20, 300, 200}));

  auto& logs = LogCapture::Get();
  ASSERT_TRUE(logs.WaitCount("开始监听区域", 2));
  ASSERT_TRUE(logs.WaitCount("停止监听", 1));
  // FPS 4 gives 1000 / 4 = 250ms between frames, and the new threshold of 9 is used.
  EXPECT_EQ(logs.With("开始监听区域")[1], "level=INFO msg=开始监听区域 interval=250ms threshold=9");
}

TEST_F(EngineTest, ApplyConfigThatCannotRestartWatchingWarns) {
  make();
  ASSERT_FALSE(engine->StartWatch());
  // The region vanishes between the restart's stop and start only if someone
  // clears it; a sink that clears it on the "off" state does exactly that.
  struct ClearingSink : RecordingSink {
    void OnState(const agent::State& s) override {
      RecordingSink::OnState(s);
      // armed makes this fire once, on the first off state, which is the stop at the start of the
      // restart.
      if (!s.Watching && armed) {
        armed = false;
        // lock() yields the engine only while it still exists; the result of SetRegion is ignored.
        if (auto e = engine.lock()) (void)e->SetRegion({});
      }
    }
    bool armed = true;
  };
  auto clearing = std::make_shared<ClearingSink>();
  clearing->engine = engine;
  engine->SetSink(clearing);
  ASSERT_FALSE(engine->ApplyConfig(TestConfig()));
  EXPECT_THAT(LogCapture::Get().With("配置变更后恢复监听失败"),
              ElementsAre("level=WARN msg=配置变更后恢复监听失败 err=请先框选需要监视的屏幕区域"));
  // Watching stays off after the failed restart.
  EXPECT_FALSE(engine->State().Watching);
}

TEST_F(EngineTest, SetRegionTakesEffectAndIsNotValidated) {
  make();
  // A negative origin and a negative width are accepted as they are.
  ASSERT_FALSE(engine->SetRegion({-50, 0, -3, 7}));
  EXPECT_EQ(engine->Region(), (capture::Region{-50, 0, -3, 7}));
  ASSERT_EQ(sink->States().size(), 1u);
  EXPECT_EQ(sink->States()[0].Region, (capture::Region{-50, 0, -3, 7}));
}

TEST_F(EngineTest, SetRegionSavesTheConfigurationInUse) {
  testsupport::TempDir dir;
  auto store = std::make_shared<config::Store>(dir.file("config.json"),
                                               std::make_shared<config::MemorySecretStore>());
  auto c = TestConfig();
  c.PromptTemplate = "code";
  make(c, store);
  EXPECT_EQ(engine->Store(), store);
  // The whole configuration in use is saved with the new region, as the template check below
  // shows.
  ASSERT_FALSE(engine->SetRegion({-1920, 0, 640, 480}));
  auto saved = store->Load();
  EXPECT_EQ(saved.Region, (capture::Region{-1920, 0, 640, 480}));
  EXPECT_EQ(saved.PromptTemplate, "code");
}

TEST_F(EngineTest, SetRegionWhoseSaveFailsKeepsTheRegionInForce) {
  testsupport::TempDir dir;
  // The store's folder is a regular file: nothing can be written there.
  std::ofstream(dir.file("plain")) << "x";
  // The configuration path lies under a regular file, so every save fails.
  auto store = std::make_shared<config::Store>(dir.file("plain") + "/config.json",
                                               std::make_shared<config::MemorySecretStore>());
  make(TestConfig(), store);
  const capture::Region r{30, 40, 50, 60};
  auto err = engine->SetRegion(r);
  // Saving the same configuration directly reproduces the error, so the messages can be compared.
  auto direct = store->Save(*engine->Config());
  ASSERT_TRUE(direct);
  // The save error is wrapped with a prefix.
  EXPECT_EQ(err.message(), "保存区域失败: " + direct.message());
  // The sink already had the new region when the save failed.
  ASSERT_EQ(sink->States().size(), 1u);
  // The sink was told before the save was tried, and the region stays in force despite the error.
  EXPECT_EQ(sink->States()[0].Region, r);
  EXPECT_EQ(engine->Region(), r);
  EXPECT_EQ(engine->Config()->Region, r);
}

TEST_F(EngineTest, SnapshotGrabsAndEncodesTheRegion) {
  auto c = TestConfig();
  c.Capture.MaxEdge = 640;
  c.Capture.JPEGQuality = 60;
  make(c);
  auto jpeg = engine->Snapshot();
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  // The configured edge and quality reach the encoder.
  EXPECT_EQ(*jpeg, "jpeg 2x1 edge=640 q=60");
  EXPECT_THAT(grabber->Regions(), ElementsAre(capture::Region{10, 20, 300, 200}));
  // A snapshot emits no events.
  EXPECT_THAT(sink->Events(), IsEmpty());

  const auto grabErr = base::Error::New("抓取区域失败");
  grabber->Play({grabErr});
  EXPECT_TRUE(engine->Snapshot().error().Is(grabErr));
  // A good frame makes the grab succeed, so the error comes from encoding.
  grabber->Play({Frame(1)});
  const auto encErr = base::Error::New("JPEG 编码失败: x");
  encoder->Fail(encErr);
  EXPECT_TRUE(engine->Snapshot().error().Is(encErr));
}

TEST_F(EngineTest, SnapshotWithoutRegionDoesNotTouchTheScreen) {
  auto c = TestConfig();
  // A zero height counts as no region, so the screen is never touched.
  c.Region = {0, 0, 100, 0};
  make(c);
  EXPECT_EQ(engine->Snapshot().error().message(), "还没有框选监视区域");
  EXPECT_EQ(grabber->Calls(), 0);
}

TEST_F(EngineTest, SnapshotRunsWhileAQuestionIsInFlight) {
  make();
  provider()->Block();
  std::thread t([&] { EXPECT_FALSE(engine->Ask("问题", false)); });
  ASSERT_TRUE(provider()->WaitHeld(1));
  // A snapshot is not refused as busy while a question is in flight.
  EXPECT_TRUE(engine->Snapshot().ok());
  provider()->Release();
  t.join();
}

}  // namespace
}  // namespace agenttest
