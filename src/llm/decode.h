// Reading the JSON of streamed chunks and of whole replies (simdjson).
//
// Members these records do not name are ignored; a member whose JSON type does
// not fit (an object where a string belongs, a fraction where a count
// belongs) makes the whole document unreadable. null reads as absent. Invalid
// UTF-8 is read as U+FFFD: the text is validated first and repaired only when
// needed, so a piece with a bad byte is still shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/provider.h"

namespace llm {

// One streamed event. The views point into the decoder and stay valid until
// its next Decode call.
struct StreamChunk {
  std::vector<std::string_view> pieces;  // "choices"[i]."delta"."content", in order
  bool hasUsage = false;
  llm::Usage usage;
  bool hasError = false;
  std::string_view errorMessage;
};

// An answer that was not streamed; views as in StreamChunk.
struct WholeReply {
  bool hasChoice = false;    // "choices" has a first element
  std::string_view content;  // its "message"."content"
  llm::Usage usage;          // zero when absent
  bool hasError = false;
  std::string_view errorMessage;
};

// Reuses its buffers from document to document; one per call, not shared
// between threads.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Errors describe why the document is unreadable (syntax or shape).
  base::Error DecodeChunk(std::string_view json, StreamChunk& out);
  base::Error DecodeWhole(std::string_view json, WholeReply& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace llm
