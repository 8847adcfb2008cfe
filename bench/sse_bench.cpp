// Event-stream throughput and piece latency of the model client.
//
//   llm_bench --stream FILE [--mb 50] [benchmark flags]
//
// FILE is written once (realistic chat-completion chunks, --mb megabytes) and
// then read through readSSE: framing alone, and framing plus the chunk
// decoding with a piece callback. bench/sse_compare.sh runs this and the Node
// peer (eventsource-parser + JSON.parse) on the same file.
//
// PieceLatency starts the fake model server (tests/fixtures) and measures,
// for each piece, the time between the server writing it (its CLOCK_MONOTONIC
// stamp is the piece text) and the DeltaFunc call.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "llm/decode.h"
#include "llm/provider.h"
#include "llm/sse.h"
#include "support/process.h"

namespace {

// Path of the stream file, from --stream or from a default built in main out of g_mb; every
// benchmark reads it.
std::string g_stream;
// Size of the generated stream in decimal megabytes (million bytes), set by --mb.
size_t g_mb = 50;

// Feeds readSSE from a file through the ByteSource interface; a file that failed to open is
// reported by the first Read, not by the constructor.
class FileSource : public llm::ByteSource {
 public:
  explicit FileSource(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
  ~FileSource() override {
    if (f_) std::fclose(f_);
  }
  ReadResult Read(std::span<char> buf) override {
    ReadResult r;
    if (!f_) {
      r.err = base::Error::New("cannot open stream file");
      return r;
    }
    r.n = std::fread(buf.data(), 1, buf.size(), f_);
    // fread comes back short only at end of file or on an error; a read that fills the buffer
    // exactly at the end leaves eof false, and the next call then returns n == 0 with eof set.
    if (r.n < buf.size()) r.eof = std::feof(f_) != 0;
    if (r.n == 0 && !r.eof) r.err = base::Error::New("read failed");
    return r;
  }

 private:
  std::FILE* f_;
};

void writeStream(const std::string& path, size_t mb) {
  // An existing readable file is reused as it is, whatever its size, so generation is paid once
  // per path.
  if (std::ifstream(path).good()) return;
  static const char* kPieces[] = {"The",  " answer", " is",  " 42",  ".",       "\\n\\n",
                                  "你好", "，",      "世界", "这是", "一个",    "\\\"quoted\\\"",
                                  " x",   " = ",     "f(x)", "；",   "\\u003c", " because"};
  // Fixed seed: the same path and size give the same bytes, so this benchmark and the peer read
  // one input.
  std::mt19937 rng(7);
  std::ofstream out(path, std::ios::binary);
  size_t written = 0;
  int n = 0;
  // Stops after the first event that reaches the size, so the body is at most one event longer
  // than mb million bytes, before the closing events.
  while (written < mb * 1000 * 1000) {
    std::string ev =
        "data: {\"id\":\"chatcmpl-AbCdEf0123456789\",\"object\":\"chat.completion.chunk\","
        "\"created\":1718000000,\"model\":\"gpt-4o-2024-08-06\",\"system_fingerprint\":"
        "\"fp_a1b2c3d4\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
    ev += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    ev += "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
    // Every 1000th event is preceded by an SSE comment line, which the framing has to pass over.
    if (++n % 1000 == 0) ev = ": keep-alive\n\n" + ev;
    out << ev;
    written += ev.size();
  }
  // The closing events: a usage-only chunk with no choices, then the [DONE] sentinel that
  // BM_StreamDecode skips.
  out << "data: {\"id\":\"x\",\"choices\":[],\"usage\":{\"prompt_tokens\":10,"
         "\"completion_tokens\":20,\"total_tokens\":30}}\n\ndata: [DONE]\n\n";
}

// Peak resident set of the whole process; on Linux ru_maxrss is in KiB.
long maxRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Events per second of wall time (events/s) and of processor time
// (events/cpu_s): the machine may be shared, and the second figure is the
// one that compares across loaded runs.
void report(benchmark::State& state, int64_t events, size_t bytes, double cpu) {
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["events/cpu_s"] = static_cast<double>(events) / cpu;
  state.counters["maxrss_KiB"] = static_cast<double>(maxRSSKiB());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

size_t fileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return static_cast<size_t>(f.tellg());
}

void BM_ReadSSEFraming(benchmark::State& state) {
  int64_t events = 0;
  size_t bytes = 0;
  double cpu0 = cpuSeconds();
  for (auto _ : state) {
    FileSource src(g_stream);
    base::Error err = llm::readSSE(src, [&](std::string_view, std::string_view data) {
      ++events;
      benchmark::DoNotOptimize(data.data());
      return base::Error();
    });
    if (err) state.SkipWithError(err.message().c_str());
    // One whole file per pass, so bytes/s is file throughput; events likewise sum over all passes.
    bytes += fileSize(g_stream);
  }
  report(state, events, bytes, cpuSeconds() - cpu0);
}

void BM_StreamDecode(benchmark::State& state) {
  int64_t events = 0;
  size_t bytes = 0;
  size_t text = 0;
  llm::DeltaFunc onDelta = [&](std::string_view piece) {
    text += piece.size();
    return base::Error();
  };
  double cpu0 = cpuSeconds();
  for (auto _ : state) {
    // Decoder, chunk and usage are fresh for each pass, so no state carries between passes; the
    // chunk is reused across the events of one pass.
    llm::Decoder dec;
    llm::StreamChunk chunk;
    llm::Usage usage;
    FileSource src(g_stream);
    base::Error err =
        llm::readSSE(src, [&](std::string_view, std::string_view data) -> base::Error {
          ++events;
          // Empty payloads and the end sentinel still count as events but carry no pieces.
          if (data.empty() || data == "[DONE]") return {};
          if (dec.DecodeChunk(data, chunk)) return {};
          // An error chunk stops the read, and its message reaches SkipWithError.
          if (chunk.hasError) return base::Error::New(std::string(chunk.errorMessage));
          if (chunk.hasUsage) usage = chunk.usage;
          for (auto piece : chunk.pieces) {
            if (auto e = onDelta(piece)) return e;
          }
          return {};
        });
    if (err) state.SkipWithError(err.message().c_str());
    bytes += fileSize(g_stream);
  }
  // Keeps the summed piece length live so the callback's work is not dropped.
  benchmark::DoNotOptimize(text);
  report(state, events, bytes, cpuSeconds() - cpu0);
}

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void BM_PieceLatency(benchmark::State& state) {
  testsupport::TempDir dir;
  auto server = testsupport::Process::Start(
      {"python3", MK_FAKE_SERVER, "--port-file", dir.file("port")}, {}, dir.file("log"));
  // Waits up to 20 seconds for the server to write a non-empty port file; if it never does, port
  // stays 0.
  testsupport::WaitUntil([&] { return std::ifstream(dir.file("port")).peek() != EOF; },
                         std::chrono::seconds(20));
  int port = 0;
  std::ifstream(dir.file("port")) >> port;
  llm::Options o;
  o.Name = "bench";
  o.BaseURL = "http://127.0.0.1:" + std::to_string(port) + "/stamp/v1";
  o.Model = "m";
  auto p = llm::New(o);
  std::vector<double> us;
  for (auto _ : state) {
    // One full chat exchange per iteration with a 60 s deadline; each piece is parsed as the
    // server's stamp, so a stamp of 1000000000 seen at 1000250000 records 250 µs.
    llm::ChatResult r = (*p)->Chat(base::Context::WithTimeout(std::chrono::seconds(60)), "",
                                   {{"", "q", ""}}, [&](std::string_view piece) {
                                     int64_t now = monotonicNs();
                                     us.push_back((now - std::stoll(std::string(piece))) / 1000.0);
                                     return base::Error();
                                   });
    if (r.Err) state.SkipWithError(r.Err.message().c_str());
  }
  // With no pieces recorded, the counters stay unset.
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["pieces"] = static_cast<double>(us.size());
  // Indexes into the sorted samples: with 10 pieces the median is element 5 and p90 is element 9,
  // the same as the max.
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p90_us"] = us[us.size() * 9 / 10];
  state.counters["max_us"] = us.back();
}

}  // namespace

BENCHMARK(BM_ReadSSEFraming)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_StreamDecode)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
// A fixed three exchanges, since each spans a whole request to the fake server.
BENCHMARK(BM_PieceLatency)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  std::vector<char*> rest;
  // --stream and --mb are taken out before Initialize so the benchmark library never sees them;
  // argv[0] falls through into rest as the program name.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stream") == 0 && i + 1 < argc) {
      g_stream = argv[++i];
    } else if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) {
      g_mb = std::stoul(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // The default path carries the size, so different --mb values get separate files instead of
  // reusing one.
  if (g_stream.empty()) g_stream = "/tmp/marrowkite-sse-" + std::to_string(g_mb) + "mb.txt";
  // Written before any benchmark starts, so generation falls outside every timing.
  writeStream(g_stream, g_mb);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
