// The OpenAI-compatible chat-completions client behind llm::New, and the
// pieces of a request that tests look at directly.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "llm/provider.h"

namespace llm {

// BaseURL without trailing "/" plus "/chat/completions" unless it already
// ends so.
std::string endpoint(std::string_view baseURL);

// "content-TYPE" -> "Content-Type": the first letter and every letter after a
// hyphen upper case, the rest lower case.
std::string canonicalHeader(std::string_view name);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The request head in order: Content-Type, Accept, Authorization (only with a
// key), then the extra headers; a later header replaces an earlier one of the
// same canonical name. Headers the HTTP layer owns (Host, Content-Length,
// Transfer-Encoding, Trailer) are not taken from the extra headers.
HeaderList setHeaders(const Options& opts, std::string_view accept);

// The compact JSON request body. Fails for a temperature that is not a
// finite number.
base::Result<std::string> buildBody(const Options& opts, std::string_view system,
                                    const std::vector<Message>& messages, bool stream);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view bytes);

}  // namespace llm
