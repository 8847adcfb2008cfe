// libFuzzer target: the event-stream reader together with the chunk
// decoding, as a streamed chat reply runs them.
//
// The first input byte picks the sizes of the pieces the body is pushed in;
// the rest is the body. Checked on every input: the same events whatever the
// chunking, event data trimmed, and every decoded piece valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "llm/decode.h"
#include "llm/sse.h"

namespace {

struct Run {
  std::vector<std::string> events;
  std::string err;
};

Run parse(std::string_view body, size_t step) {
  Run run;
  llm::Decoder decoder;
  llm::StreamChunk chunk;
  llm::SSEParser parser([&](std::string_view name, std::string_view data) -> base::Error {
    if (!data.empty()) {
      unsigned char first = static_cast<unsigned char>(data.front());
      unsigned char last = static_cast<unsigned char>(data.back());
      if (first == ' ' || first == '\n' || last == ' ' || last == '\n') std::abort();
    }
    run.events.push_back(std::string(name) + "\x1f" + std::string(data));
    if (data.empty() || data == "[DONE]") return {};
    if (decoder.DecodeChunk(data, chunk)) return {};
    for (std::string_view piece : chunk.pieces) {
      if (!base::ValidUTF8(piece)) std::abort();
    }
    if (chunk.hasError) return base::Error::New("模型返回错误: " + std::string(chunk.errorMessage));
    return {};
  });
  base::Error err;
  for (size_t i = 0; i < body.size() && !err; i += step) err = parser.Feed(body.substr(i, step));
  if (!err) err = parser.Finish({});
  run.err = err.message();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = 1 + data[0] % 17;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Run whole = parse(body, body.size() + 1);
  Run pieces = parse(body, step);
  if (whole.events != pieces.events || whole.err != pieces.err) std::abort();
  return 0;
}
