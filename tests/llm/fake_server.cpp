/*
 * Starts the fake model server script as a child process and reads back what it recorded. The
 * constructor writes any extra scenarios to a file in a private temp dir, launches the script with
 * paths for a port file and a request log, and polls until the port file is non-empty. Base then
 * builds URLs from that port. Requests re-reads the whole JSON-lines log on every call, so it
 * returns every request logged so far, from every test that shares the server.
 */
#include "llm/fake_server.h"

#include <simdjson.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.h"

namespace llmtest {

// A file that cannot be opened reads as empty, which lets the port poll run before the server has
// written anything.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Compares names ASCII-case-insensitively and returns every match in recorded order, so a repeated
// header shows up as several values.
std::vector<std::string> Recorded::Header(const std::string& name) const {
  std::vector<std::string> out;
  for (auto& [n, v] : headers) {
    if (base::EqualFoldAscii(n, name)) out.push_back(v);
  }
  return out;
}

FakeServer::FakeServer(const std::string& scenarios, std::vector<std::string> extra) {
  std::vector<std::string> argv = {"python3",         MK_FAKE_SERVER, "--port-file",
                                   dir_.file("port"), "--log",        dir_.file("requests.jsonl")};
  if (!scenarios.empty()) {
    WriteFile(dir_.file("script.json"), scenarios);
    argv.push_back("--script");
    argv.push_back(dir_.file("script.json"));
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  proc_ = testsupport::Process::Start(argv, {}, dir_.file("server.log"));
  bool up = testsupport::WaitUntil([&] { return !ReadFile(dir_.file("port")).empty(); },
                                   std::chrono::seconds(20));
  // On timeout the server's own log goes into the exception text.
  if (!up)
    throw std::runtime_error("fake model server did not start: " +
                             ReadFile(dir_.file("server.log")));
  port_ = std::stoi(ReadFile(dir_.file("port")));
}

std::string FakeServer::Base(const std::string& scenario, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + "/" + scenario + "/v1";
}

// Each log line is one JSON object with method, path, body and headers as [name, value] pairs. One
// simdjson parser is reused for all lines, so every field is copied into a std::string before the
// next parse overwrites the parser's buffer.
std::vector<Recorded> FakeServer::Requests() const {
  std::vector<Recorded> out;
  std::istringstream lines(ReadFile(dir_.file("requests.jsonl")));
  simdjson::dom::parser parser;
  for (std::string line; std::getline(lines, line);) {
    simdjson::dom::element doc = parser.parse(line);
    Recorded r;
    r.method = std::string(std::string_view(doc["method"]));
    r.path = std::string(std::string_view(doc["path"]));
    r.body = std::string(std::string_view(doc["body"]));
    for (simdjson::dom::element h : doc["headers"].get_array()) {
      r.headers.emplace_back(std::string(std::string_view(h.at(0))),
                             std::string(std::string_view(h.at(1))));
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace llmtest
