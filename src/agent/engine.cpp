// The engine's state, configuration, region, sink and the operations that do
// not ask the model. Asking is in ask.cpp, watch mode in watch.cpp.
#include "agent/engine.h"

#include <utility>

#include "log/log.h"

namespace agent {

Engine::Engine(std::shared_ptr<const config::Config> c, std::shared_ptr<config::Store> s, Deps d)
    : cfg(std::move(c)), store(std::move(s)), deps(std::move(d)), region(cfg->Region) {}

std::shared_ptr<Engine> Engine::New(config::Config c, std::shared_ptr<config::Store> s, Deps d) {
  if (!d.clock) d.clock = SteadyClock();
  auto active = c.Active();
  std::shared_ptr<Engine> e(
      new Engine(std::make_shared<const config::Config>(std::move(c)), std::move(s), std::move(d)));
  e->self = e;
  auto p = e->newProvider(active);
  if (!p.ok()) {
    logging::Warn("模型接入点不可用", {{"err", p.error()}});
  } else {
    e->provider = std::move(p.value());
  }
  return e;
}

Engine::~Engine() {
  // A watch loop that is still running holds only a weak reference between
  // cycles; firing its signal lets it end at its next wait instead of at the
  // next tick. Nothing else can reach this object any more, so no lock.
  if (stopWatch) stopWatch->Cancel();
}

llm::Options Engine::toOptions(const config::Profile& p) {
  llm::Options o;
  o.Name = p.Name;
  o.BaseURL = p.BaseURL;
  o.APIKey = p.APIKey;
  o.Model = p.Model;
  o.ExtraHeaders = p.ExtraHeaders;
  o.MaxTokens = p.MaxTokens;
  o.Temperature = p.Temperature;
  return o;
}

base::Result<std::shared_ptr<llm::Provider>> Engine::newProvider(const config::Profile& p) const {
  return deps.newProvider(toOptions(p));
}

agent::State Engine::stateLocked() const {
  agent::State s;
  s.Watching = watching;
  s.Busy = busy;
  s.Triggers = triggers;
  s.TotalTokens = usage.TotalTokens;
  s.LastLatency = lastLatency;
  s.Region = region;
  // Active() is an empty profile when there is none, so both texts are
  // empty then.
  auto active = cfg->Active();
  s.Model = active.Model;
  s.Profile = active.Name;
  return s;
}

void Engine::emitState() {
  std::shared_ptr<Sink> to;
  agent::State s;
  {
    std::lock_guard lock(mu);
    to = sink;
    s = stateLocked();
  }
  if (to) to->OnState(s);
}

void Engine::SetSink(std::shared_ptr<Sink> to) {
  agent::State s;
  {
    std::lock_guard lock(mu);
    sink = to;
    s = stateLocked();
  }
  if (to) to->OnState(s);
}

std::shared_ptr<const config::Config> Engine::Config() {
  std::lock_guard lock(mu);
  return cfg;
}

std::shared_ptr<config::Store> Engine::Store() const {
  return store;
}

agent::State Engine::State() {
  std::lock_guard lock(mu);
  return stateLocked();
}

capture::Region Engine::Region() {
  std::lock_guard lock(mu);
  return region;
}

base::Error Engine::SetRegion(const capture::Region& r) {
  std::shared_ptr<const config::Config> toSave;
  {
    std::lock_guard lock(mu);
    region = r;
    // The configuration in use may be read by other threads through
    // Config(); give them a fresh object instead of writing into theirs.
    auto next = std::make_shared<config::Config>(*cfg);
    next->Region = r;
    cfg = next;
    toSave = cfg;
  }
  emitState();
  if (store) {
    if (auto err = store->Save(*toSave)) return base::Error::Wrap("保存区域失败: ", err);
  }
  return {};
}

base::Error Engine::ApplyConfig(config::Config next) {
  auto p = newProvider(next.Active());
  if (!p.ok()) return p.error();
  bool wasWatching = false;
  {
    std::lock_guard lock(mu);
    // Settings never overwrite the region: it is chosen on screen only.
    next.Region = region;
    cfg = std::make_shared<const config::Config>(std::move(next));
    provider = std::move(p.value());
    wasWatching = watching;
  }
  if (wasWatching) {
    // A fresh loop picks up the new capture parameters.
    StopWatch();
    if (auto err = StartWatch()) logging::Warn("配置变更后恢复监听失败", {{"err", err}});
  }
  emitState();
  return {};
}

base::Error Engine::PingProfile(const base::Context& ctx, const config::Profile& p) {
  auto made = newProvider(p);
  if (!made.ok()) return made.error();
  return made.value()->Ping(ctx);
}

base::Result<std::string> Engine::Snapshot() {
  capture::Region r;
  config::Capture c;
  {
    std::lock_guard lock(mu);
    r = region;
    c = cfg->Capture;
  }
  if (!r.Valid()) return base::Error::New("还没有框选监视区域");
  auto img = deps.grabber->Grab(r);
  if (!img.ok()) return img.error();
  return deps.encoder->Encode(img.value(), c.MaxEdge, c.JPEGQuality);
}

void Engine::ResetHistory() {
  std::lock_guard lock(mu);
  history.clear();
}

void Engine::Close() {
  StopWatch();
}

}  // namespace agent
