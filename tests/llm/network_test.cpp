// TLS verification and proxies with real components on loopback: a TLS
// server with a self-signed certificate and Debian's tinyproxy.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "llm/fake_server.h"
#include "llm/openai.h"
#include "llm/provider.h"

namespace llm {
namespace {

using namespace std::chrono_literals;
using llmtest::FakeServer;
using llmtest::ReadFile;

// The same key as in the client tests, so error texts can be searched for it.
const std::string kKey = "sk-MARROWKITE-SECRET-5f3a9c";

// The name "远端" is what the wrapped Chat errors below quote.
std::shared_ptr<Provider> provider(const std::string& base) {
  Options o;
  o.Name = "远端";
  o.BaseURL = base;
  o.APIKey = kKey;
  o.Model = "m";
  auto p = New(o);
  EXPECT_TRUE(p.ok());
  return *p;
}

TEST(TLS, SelfSignedCertificateFailsVerification) {
  testsupport::TempDir certs;
  auto gen = testsupport::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                               certs.file("key.pem"), "-out", certs.file("cert.pem"), "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(gen.status, 0) << gen.output;
  FakeServer server("", {"--tls-cert", certs.file("cert.pem"), "--tls-key", certs.file("key.pem")});
  std::string base = server.Base("stream", "https");

  ChatResult r =
      provider(base)->Chat(base::Context::WithTimeout(20s), "", {{"", "q", ""}}, nullptr);
  std::string want = "请求 远端 失败: POST \"" + endpoint(base) + "\": 服务器证书验证失败: ";
  EXPECT_EQ(r.Err.message().substr(0, want.size()), want) << r.Err.message();
  EXPECT_EQ(r.Err.message().find(kKey), std::string::npos);

  base::Error err = provider(base)->Ping(base::Context::WithTimeout(20s));
  want = "连接 " + base + " 失败: POST \"" + endpoint(base) + "\": 服务器证书验证失败: ";
  EXPECT_EQ(err.message().substr(0, want.size()), want) << err.message();
  EXPECT_EQ(err.message().find(kKey), std::string::npos);
  // An empty request log shows the client stopped at the handshake and no request reached the
  // server.
  EXPECT_TRUE(server.Requests().empty()) << "nothing was sent over the unverified connection";
}

// Binds to port 0 on loopback (the {} initialiser zeroes sin_port), so the kernel picks an unused
// port; getsockname reads that port back before the socket is closed.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A plain TCP connect, used as a readiness probe for tinyproxy.
bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The machine's own name when it resolves to a loopback address: a host
// name that is not loopback by its spelling (so the client sends it to the
// proxy) but that the proxy reaches on 127.0.0.1.
std::string loopbackHostName() {
  // The last byte is held back so the name stays null-terminated even if gethostname truncates it.
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  // Only IPv4 results are asked for, and a failed lookup means there is no usable name.
  if (getaddrinfo(name, nullptr, &hints, &res) != 0) return "";
  bool loop = true;
  for (addrinfo* a = res; a; a = a->ai_next) {
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    // Every address must have 127 as its top octet, so a single non-loopback address rejects the
    // name.
    loop = loop && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  freeaddrinfo(res);
  return loop ? name : "";
}

// Each test gets its own tinyproxy and fake server. Members are destroyed in reverse order: the
// server goes first, then the proxy, and last the temp dir that holds the proxy's files.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = loopbackHostName();
    // Without such a name there is no host that the client would route through the proxy and that
    // the proxy could still reach, so the test is skipped.
    if (host_.empty()) GTEST_SKIP() << "the host name does not resolve to a loopback address";
    port_ = freePort();
    // The proxy listens on and accepts only loopback, and it logs at Info into the temp dir; the
    // tests search that log for the target host and for "opensock".
    llmtest::WriteFile(dir_.file("tinyproxy.conf"),
                       "Port " + std::to_string(port_) +
                           "\nListen 127.0.0.1\nAllow 127.0.0.1\nPidFile \"" +
                           dir_.file("tinyproxy.pid") + "\"\nLogFile \"" +
                           dir_.file("tinyproxy.log") + "\"\nLogLevel Info\n");
    // -d keeps tinyproxy in the foreground, so the started process is the proxy itself.
    proxy_ = testsupport::Process::Start({"tinyproxy", "-d", "-c", dir_.file("tinyproxy.conf")}, {},
                                         dir_.file("tinyproxy.out"));
    // The port is polled with canConnect, because the proxy gives no other sign that it is ready.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return canConnect(port_); }, 10s))
        << ReadFile(dir_.file("tinyproxy.out"));
  }
  void TearDown() override {
    // Environment variables apply to the whole process, so the proxy settings are cleared after
    // each test to keep them from reaching later tests.
    for (const char* n : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) unsetenv(n);
  }

  // Sends one question to `base` with the environment set as given.
  void ask(const std::string& base, const std::string& tag) {
    ChatResult r =
        provider(base)->Chat(base::Context::WithTimeout(20s), "", {{"", tag, ""}}, nullptr);
    EXPECT_FALSE(r.Err) << r.Err.message();
  }

  // The Via header that tinyproxy adds, as the server saw it for `tag`.
  std::vector<std::string> via(const std::string& tag) {
    for (const auto& r : server_.Requests()) {
      if (r.body.find("\"" + tag + "\"") != std::string::npos) return r.Header("Via");
    }
    ADD_FAILURE() << "no request " << tag;
    return {};
  }

  testsupport::TempDir dir_;
  testsupport::Process proxy_;
  FakeServer server_;
  std::string host_;
  int port_ = 0;
};

TEST_F(ProxyTest, UpperCaseHttpProxyCarriesTheRequest) {
  setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  std::string base = "http://" + host_ + ":" + std::to_string(server_.port()) + "/stream/v1";
  ask(base, "via-proxy");
  auto v = via("via-proxy");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].find("tinyproxy"), std::string::npos);
  EXPECT_NE(ReadFile(dir_.file("tinyproxy.log")).find(host_ + ":" + std::to_string(server_.port())),
            std::string::npos);
}

// The lower-case variable without a scheme is honoured too. Adding the host to a comma-separated
// NO_PROXY then sends the next request directly, with no Via header, even though http_proxy is
// still set.
TEST_F(ProxyTest, LowerCaseHttpProxyAndNoProxy) {
  setenv("http_proxy", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  std::string byName = "http://" + host_ + ":" + std::to_string(server_.port()) + "/stream/v1";
  ask(byName, "lower");
  EXPECT_EQ(via("lower").size(), 1u);

  setenv("NO_PROXY", ("example.org," + host_).c_str(), 1);
  ask(byName, "excepted");
  EXPECT_TRUE(via("excepted").empty());
}

TEST_F(ProxyTest, LoopbackTargetsNeverUseTheProxy) {
  setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  ask(server_.Base("stream"), "loop-ip");
  ask("http://localhost:" + std::to_string(server_.port()) + "/stream/v1", "loop-name");
  EXPECT_TRUE(via("loop-ip").empty());
  EXPECT_TRUE(via("loop-name").empty());
  EXPECT_EQ(ReadFile(dir_.file("tinyproxy.log")).find("opensock"), std::string::npos)
      << "the proxy opened no connection";
}

// Nothing listens on port 1 here, so the call fails before any response and gets the request error
// wrapped with the provider name, which must still not contain the key.
TEST_F(ProxyTest, UnreachableProxyIsANoResponseError) {
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  std::string base = "http://" + host_ + ":" + std::to_string(server_.port()) + "/stream/v1";
  ChatResult r =
      provider(base)->Chat(base::Context::WithTimeout(20s), "", {{"", "x", ""}}, nullptr);
  EXPECT_EQ(r.Err.message().rfind("请求 远端 失败: POST ", 0), 0u) << r.Err.message();
  EXPECT_EQ(r.Err.message().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace llm
