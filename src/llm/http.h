// The HTTP layer of the model client, on libcurl's multi interface.
//
// One HttpClient per provider holds its connection pool. A request runs on
// the calling thread; the response head and body are pushed into a
// ResponseSink as they arrive, so a streamed answer is handed on without
// waiting for the next read. The caller's Context is the only time limit: a
// cancel wakes curl_multi_poll at once, and the deadline bounds each wait.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "llm/proxy.h"

namespace llm {

struct HttpRequest {
  std::string url;
  // Name and value, in order; names are already canonical and unique.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POSTed with a Content-Length
};

class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The final response head is complete (interim 1xx heads are skipped).
  virtual void Head(long status, std::string_view contentType) = 0;
  // A piece of the uncompressed body. False ends the transfer early: the
  // sink has what it wants (or stopped on an error of its own).
  virtual bool Body(std::string_view bytes) = 0;
};

struct HttpOutcome {
  bool gotHead = false;  // Head was called
  bool stopped = false;  // the sink ended the transfer
  // The transfer failed: the context's own error (ErrCanceled,
  // ErrDeadlineExceeded) or a description of the network failure. Empty
  // when the body arrived whole or the sink stopped it.
  base::Error err;
};

class HttpClient {
 public:
  // `secret` (the API key) is removed from every error text made here.
  HttpClient(ProxyEnv proxies, std::string secret);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Checks that `url` can be made into a request: a parsable http or https
  // address. The error describes the fault.
  base::Error CheckURL(const std::string& url) const;

  // Sends `req` and pushes the response into `sink`. Any thread; calls of
  // several threads run side by side.
  HttpOutcome Do(const base::Context& ctx, const HttpRequest& req, ResponseSink& sink);

  // The proxy chosen for `url` ("" for none); for tests and diagnostics.
  std::string ProxyFor(const std::string& url) const;

 private:
  struct Pool;
  ProxyEnv proxies_;
  std::string secret_;
  std::unique_ptr<Pool> pool_;
};

// `text` with every occurrence of `secret` replaced by "***".
std::string redact(std::string text, std::string_view secret);

}  // namespace llm
