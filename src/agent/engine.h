// Engine: the one owner of the configuration in use, the model provider, the
// watched region, the conversation history, the usage totals and watch mode.
// The user interface calls its operations and hears back through a Sink.
//
// One mutex guards the fields; it is never held while the sink, the provider,
// the grabber, the encoder or the store is called, so a sink may call back
// into the engine from its callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/image.h"
#include "capture/region.h"
#include "config/config.h"
#include "config/store.h"
#include "llm/provider.h"
#include "vision/hash.h"

namespace agent {

// The error of a question that arrives while another is in flight
// ("上一条回答还没结束，请稍候"). Recognise it with Error::Is.
// Never destroyed, so a watch loop that outlives main can still use it.
extern const base::Error& ErrBusy;

// A snapshot of the engine for the user interface.
struct State {
  bool Watching = false;
  bool Busy = false;
  int64_t Triggers = 0;
  int64_t TotalTokens = 0;
  std::chrono::nanoseconds LastLatency{0};
  capture::Region Region;
  std::string Model;    // Model of the profile in use
  std::string Profile;  // Name of the profile in use
  bool operator==(const State&) const = default;
};

// Receives the engine's events, on the engine's threads. Every operation must
// return at once.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void OnAssistantDelta(const std::string& text) = 0;
  // `err` is the model client's error as it came; empty on success.
  virtual void OnAssistantEnd(const llm::Usage& usage, const base::Error& err) = 0;
  virtual void OnAssistantStart(bool automatic) = 0;
  virtual void OnState(const State& state) = 0;
  virtual void OnUserMessage(const std::string& text, bool withImage) = 0;
};

// Grabs the pixels of a region (capture::Screen in the program).
class Grabber {
 public:
  virtual ~Grabber() = default;
  virtual base::Result<base::Image> Grab(const capture::Region& r) = 0;
};

// Turns a grab into the upload JPEG (vision::EncodeJPEG in the program).
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual base::Result<std::string> Encode(const base::Image& img, int64_t maxEdge,
                                           int64_t quality) = 0;
};

// Reduces frames to fingerprints and compares them (vision::Of and
// Fingerprint::Changed in the program).
class Fingerprinter {
 public:
  virtual ~Fingerprinter() = default;
  virtual vision::Fingerprint Of(const base::Image& img) = 0;
  virtual bool Changed(const vision::Fingerprint& prev, const vision::Fingerprint& cur,
                       int64_t threshold) = 0;
};

// The time of the watch loop and of latency measurements. The program uses
// the steady clock; tests use a clock that they move by hand, so that ticks,
// cool-downs and latencies need no real sleeping.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point Now() = 0;
  // Blocks until Now() >= t or until `stop` ends. True when `t` was reached
  // and `stop` has not ended.
  virtual bool SleepUntil(time_point t, const base::Context& stop) = 0;
};
// The steady clock, waiting on the stop signal's own condition.
std::shared_ptr<Clock> SteadyClock();

// Builds a provider from options (llm::New in the program).
using ProviderFactory = std::function<base::Result<std::shared_ptr<llm::Provider>>(llm::Options)>;

// What the engine uses from outside: RealDeps() by default, fakes in tests.
// A missing clock means SteadyClock(); the others must be set. Each of them
// may be called from several threads at once (a question, the watch loop, a
// preview), never with the engine's mutex held.
struct Deps {
  std::shared_ptr<Grabber> grabber;
  std::shared_ptr<Encoder> encoder;
  ProviderFactory newProvider;
  std::shared_ptr<Fingerprinter> fingerprinter;
  std::shared_ptr<agent::Clock> clock;
};
// capture::Screen, vision::EncodeJPEG, llm::New, vision::Of and the steady
// clock. Lives in the target mk_agent_real so that the engine's own target
// links without libcurl, X11 and libjpeg.
Deps RealDeps();

// The question that watch mode asks about a settled change on screen.
extern const char* const kAutoQuestion;

class Engine {
 public:
  // `store` may be null. Never fails; an unusable active profile leaves the
  // engine without provider (WARN "模型接入点不可用").
  static std::shared_ptr<Engine> New(config::Config cfg, std::shared_ptr<config::Store> store,
                                     Deps deps = RealDeps());
  ~Engine();

  // Sets the receiver and sends it the current state at once.
  void SetSink(std::shared_ptr<Sink> sink);
  // The configuration in use. It is never modified once handed out: a region
  // change installs a fresh copy, so readers on other threads need no lock.
  // Edit a Clone() and hand it to ApplyConfig.
  std::shared_ptr<const config::Config> Config();
  std::shared_ptr<config::Store> Store() const;
  agent::State State();
  capture::Region Region();
  // Sets the region (in memory at once) and saves the configuration.
  // "保存区域失败: %w" when the save fails.
  base::Error SetRegion(const capture::Region& r);
  // Installs a new configuration and its provider; restarts watch mode when on.
  base::Error ApplyConfig(config::Config cfg);
  // Tests a profile that need not be in the configuration.
  base::Error PingProfile(const base::Context& ctx, const config::Profile& p);
  // The region as a question would carry it, as JPEG bytes.
  base::Result<std::string> Snapshot();
  void ResetHistory();
  // Stops watch mode.
  void Close();

  // A typed question; runs the whole exchange on the caller's thread.
  base::Error Ask(const std::string& text, bool withImage);

  base::Error StartWatch();
  void StopWatch();
  base::Error ToggleWatch();

 private:
  Engine(std::shared_ptr<const config::Config> cfg, std::shared_ptr<config::Store> store,
         Deps deps);

  // Expects mu to be held.
  agent::State stateLocked() const;
  // Sends the current state to the sink, outside the lock.
  void emitState();
  static llm::Options toOptions(const config::Profile& p);
  base::Result<std::shared_ptr<llm::Provider>> newProvider(const config::Profile& p) const;

  // The exchange of one question (typed or automatic), on the caller's thread.
  base::Error run(const std::string& text, bool withImage, bool automatic);
  // Appends one question/answer pair and trims the history; expects mu held.
  void appendHistoryLocked(const std::string& question, const std::string& answer);

  // The watch loop of one start of watch mode, on a thread of its own. It
  // holds the engine only weakly between cycles, so that dropping the last
  // owner ends it.
  static void watchLoop(std::weak_ptr<Engine> self, base::Context stop);
  bool isBusy();

  // Guards every field below except store and deps (set once by New).
  mutable std::mutex mu;
  // The configuration in use; replaced, never modified, once handed out.
  std::shared_ptr<const config::Config> cfg;
  const std::shared_ptr<config::Store> store;
  // The grabber (the screen of the program), encoder, provider factory,
  // fingerprinter and clock.
  const Deps deps;
  std::shared_ptr<llm::Provider> provider;  // null when the active profile is unusable
  std::shared_ptr<Sink> sink;
  capture::Region region;
  bool watching = false;
  // Fired (cancelled) to end the running watch loop; empty while watch mode is off.
  std::optional<base::Context> stopWatch;
  bool busy = false;
  int64_t triggers = 0;
  std::chrono::nanoseconds lastLatency{0};
  llm::Usage usage;
  std::vector<llm::Message> history;

  // Set by New: what a watch loop holds on to between cycles.
  std::weak_ptr<Engine> self;
};

}  // namespace agent
