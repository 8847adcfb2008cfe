/*
 * Decodes the JSON of streamed chunks and of whole replies into StreamChunk and WholeReply records
 * using simdjson's DOM. Decoder::Impl keeps one parser and one padded buffer and reuses them for
 * each document, repairing the text and parsing again only when simdjson rejects it for its UTF-8.
 * Both Decode methods reset their record, require a top-level object (or null), and pass each
 * known member to small readers. Each reader accepts the expected JSON type or null and turns any
 * other type into an error naming the member. The string views in the records point into the
 * parser's storage, so the next parse replaces them.
 */
#include "llm/decode.h"

#include <simdjson.h>

#include <cstring>

#include "base/text.h"

namespace llm {

namespace dom = simdjson::dom;

namespace {

// The name is the member's path inside the document, such as "usage.prompt_tokens", so the message
// says where the type did not fit.
base::Error shapeError(std::string_view member) {
  return base::Error::New("JSON 成员 " + std::string(member) + " 的类型不符");
}

// A string member: a string or null (read as empty).
base::Error readString(dom::element v, std::string_view name, std::string_view& out) {
  // null clears `out` to an empty view rather than leaving the caller's earlier value.
  if (v.is_null()) {
    out = {};
    return {};
  }
  if (v.get_string().get(out) != simdjson::SUCCESS) return shapeError(name);
  return {};
}

// An object member: an object, or null (false in `present`).
base::Error readObject(dom::element v, std::string_view name, dom::object& out, bool& present) {
  present = false;
  if (v.is_null()) return {};
  if (v.get_object().get(out) != simdjson::SUCCESS) return shapeError(name);
  present = true;
  return {};
}

// null leaves `out` untouched, so after readUsage's reset it stays 0. A fraction such as 12.5 or a
// string fails get_int64 and becomes a shape error.
base::Error readCount(dom::element v, std::string_view name, int64_t& out) {
  if (v.is_null()) return {};
  if (v.get_int64().get(out) != simdjson::SUCCESS) return shapeError(name);
  return {};
}

base::Error readUsage(dom::object o, Usage& u) {
  // The reset makes every absent count read as 0. Unknown keys are skipped, and a repeated key
  // overwrites the earlier value.
  u = Usage{};
  for (auto [key, v] : o) {
    if (key == "prompt_tokens") {
      if (auto e = readCount(v, "usage.prompt_tokens", u.PromptTokens)) return e;
    } else if (key == "completion_tokens") {
      if (auto e = readCount(v, "usage.completion_tokens", u.CompletionTokens)) return e;
    } else if (key == "total_tokens") {
      if (auto e = readCount(v, "usage.total_tokens", u.TotalTokens)) return e;
    }
  }
  return {};
}

base::Error readAPIError(dom::object o, std::string_view& message) {
  message = {};
  for (auto [key, v] : o) {
    if (key == "message") {
      if (auto e = readString(v, "error.message", message)) return e;
    } else if (key == "type") {
      // "type" is read only so that a non-string value makes the document unreadable; its text is
      // dropped.
      std::string_view ignored;
      if (auto e = readString(v, "error.type", ignored)) return e;
    }
  }
  return {};
}

// The object holding "content" inside a choice ("delta" or "message").
base::Error readContentHolder(dom::element v, std::string_view name, std::string_view& content) {
  content = {};
  dom::object o;
  bool present = false;
  // A null holder returns no error and leaves `content` empty. A holder of any other non-object
  // type returns the shape error.
  if (auto e = readObject(v, name, o, present); e || !present) return e;
  for (auto [key, m] : o) {
    if (key == "content") {
      // A repeated "content" key overwrites the earlier one, so the last one wins.
      if (auto e = readString(m, "content", content)) return e;
    }
  }
  return {};
}

}  // namespace

struct Decoder::Impl {
  dom::parser parser;
  std::string padded;    // the document followed by simdjson's padding
  std::string repaired;  // the document with invalid UTF-8 replaced

  // Parses `json` into a top-level element. A top-level null gives a null
  // element, which the callers read as an empty record.
  base::Error parse(std::string_view json, dom::element& doc) {
    // simdjson validates UTF-8 as it parses, so the common valid document is
    // read in one pass; a document it refuses for its UTF-8 is repaired and
    // read again.
    auto err = parsePadded(json, doc);
    // Only a UTF-8 refusal triggers the repair and second parse; any other error goes straight to
    // the message.
    if (err == simdjson::UTF8_ERROR) {
      repaired = base::RepairUTF8(json);
      err = parsePadded(repaired, doc);
    }
    if (err != simdjson::SUCCESS) {
      return base::Error::New(std::string("JSON 格式错误: ") + simdjson::error_message(err));
    }
    return {};
  }

  simdjson::error_code parsePadded(std::string_view json, dom::element& doc) {
    // The buffer only grows, so it stays as large as the biggest document seen. The padding is
    // zeroed again each time because bytes left over from a longer earlier document may sit there.
    if (padded.size() < json.size() + simdjson::SIMDJSON_PADDING) {
      padded.resize(json.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(padded.data(), json.data(), json.size());
    std::memset(padded.data() + json.size(), 0, simdjson::SIMDJSON_PADDING);
    // The copy already carries its padding, so the parser is told not to make its own padded copy.
    return parser.parse(padded.data(), json.size(), false).get(doc);
  }
};

Decoder::Decoder() : impl_(std::make_unique<Impl>()) {}
Decoder::~Decoder() = default;

base::Error Decoder::DecodeChunk(std::string_view json, StreamChunk& out) {
  // Every field is cleared so that a chunk lacking a member keeps nothing from the previous chunk.
  out.pieces.clear();
  out.hasUsage = false;
  out.usage = Usage{};
  out.hasError = false;
  out.errorMessage = {};
  dom::element doc;
  if (auto e = impl_->parse(json, doc)) return e;
  if (doc.is_null()) return {};
  dom::object top;
  if (doc.get_object().get(top) != simdjson::SUCCESS) return shapeError("(根)");
  for (auto [key, v] : top) {
    if (key == "choices") {
      // A second "choices" member replaces the pieces of the first rather than adding to them.
      out.pieces.clear();
      if (v.is_null()) continue;
      dom::array choices;
      if (v.get_array().get(choices) != simdjson::SUCCESS) return shapeError("choices");
      for (dom::element c : choices) {
        if (c.is_null()) continue;
        dom::object choice;
        if (c.get_object().get(choice) != simdjson::SUCCESS) return shapeError("choices[]");
        std::string_view piece;
        for (auto [ck, cv] : choice) {
          if (ck == "delta") {
            if (auto e = readContentHolder(cv, "delta", piece)) return e;
          } else if (ck == "finish_reason") {
            std::string_view ignored;
            if (auto e = readString(cv, "finish_reason", ignored)) return e;
          }
        }
        // A choice whose delta is missing, null or has empty content adds no piece, so `pieces`
        // holds only non-empty text.
        if (!piece.empty()) out.pieces.push_back(piece);
      }
    } else if (key == "usage") {
      dom::object o;
      if (auto e = readObject(v, "usage", o, out.hasUsage)) return e;
      if (out.hasUsage) {
        if (auto e = readUsage(o, out.usage)) return e;
      }
    } else if (key == "error") {
      dom::object o;
      if (auto e = readObject(v, "error", o, out.hasError)) return e;
      if (out.hasError) {
        if (auto e = readAPIError(o, out.errorMessage)) return e;
      }
    }
  }
  return {};
}

base::Error Decoder::DecodeWhole(std::string_view json, WholeReply& out) {
  out = WholeReply{};
  dom::element doc;
  if (auto e = impl_->parse(json, doc)) return e;
  if (doc.is_null()) return {};
  dom::object top;
  if (doc.get_object().get(top) != simdjson::SUCCESS) return shapeError("(根)");
  for (auto [key, v] : top) {
    if (key == "choices") {
      // A repeated "choices" member starts over, so only the last one counts.
      out.hasChoice = false;
      out.content = {};
      if (v.is_null()) continue;
      dom::array choices;
      if (v.get_array().get(choices) != simdjson::SUCCESS) return shapeError("choices");
      bool first = true;
      for (dom::element c : choices) {
        // Every element must fit the record; only the first one is used.
        std::string_view content;
        if (!c.is_null()) {
          dom::object choice;
          if (c.get_object().get(choice) != simdjson::SUCCESS) return shapeError("choices[]");
          for (auto [ck, cv] : choice) {
            if (ck == "message") {
              if (auto e = readContentHolder(cv, "message", content)) return e;
            }
          }
        }
        // The first element sets hasChoice even when it is null; for example, [null, {...}] gives
        // hasChoice true with empty content, while later elements are only checked for shape.
        if (first) {
          out.hasChoice = true;
          out.content = content;
          first = false;
        }
      }
    } else if (key == "usage") {
      dom::object o;
      bool present = false;
      if (auto e = readObject(v, "usage", o, present)) return e;
      // usage is reset even when the member is null, so it reads as all zeros, as the record
      // promises.
      out.usage = Usage{};
      if (present) {
        if (auto e = readUsage(o, out.usage)) return e;
      }
    } else if (key == "error") {
      dom::object o;
      if (auto e = readObject(v, "error", o, out.hasError)) return e;
      if (out.hasError) {
        if (auto e = readAPIError(o, out.errorMessage)) return e;
      }
    }
  }
  return {};
}

}  // namespace llm
