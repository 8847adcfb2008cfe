// Runs tests/fixtures/fake_model_server.py on a free loopback port for one
// test and reads back the requests it recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace llmtest {

struct Recorded {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The values of header `name` (any letter case), in order.
  std::vector<std::string> Header(const std::string& name) const;
};

class FakeServer {
 public:
  // `scenarios` is a JSON object of extra scenarios ("" for none); `extra`
  // are further command-line arguments (TLS).
  explicit FakeServer(const std::string& scenarios = "", std::vector<std::string> extra = {});
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/<scenario>/v1"
  std::string Base(const std::string& scenario, const std::string& scheme = "http") const;
  std::vector<Recorded> Requests() const;
  const testsupport::TempDir& dir() const { return dir_; }

 private:
  testsupport::TempDir dir_;
  testsupport::Process proc_;
  int port_ = 0;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace llmtest
