/*
 * Table tests for proxyFor, which picks the proxy URL for a scheme, host and port from a ProxyEnv,
 * and for ProxyEnv::FromEnvironment, which fills a ProxyEnv from environment variables. In a
 * ProxyEnv the first field is the HTTPS proxy, the second the HTTP proxy and the third the
 * no-proxy list, as the cases show. An empty wanted string means a direct connection. The second
 * test changes the process environment and unsets the variables again at its end.
 */
#include "llm/proxy.h"

#include <gtest/gtest.h>

namespace llm {
namespace {

TEST(ProxyFor, Table) {
  struct Case {
    const char* title;
    ProxyEnv env;
    const char* scheme;
    const char* host;
    int port;
    const char* want;
  };
  // Both proxies are set and the no-proxy list is empty, so any case built on this that still
  // expects "" is bypassed by the loopback rule alone.
  const ProxyEnv both{"http://sp:1", "http://p:2", ""};
  // The value "x" is the proxy returned when the no-proxy list did not match. Port 0 stands for
  // the scheme's default port: "a.org:443" matches https with port 0, while "a.org:8443" does not.
  const Case cases[] = {
      {"https uses HTTPS_PROXY", both, "https", "api.example.com", 0, "http://sp:1"},
      {"http uses HTTP_PROXY", both, "http", "api.example.com", 0, "http://p:2"},
      {"https without HTTPS_PROXY goes direct", {"", "http://p:2", ""}, "https", "a.b", 0, ""},
      {"localhost never", both, "http", "localhost", 8080, ""},
      {"LOCALHOST never", both, "http", "LOCALHOST.", 8080, ""},
      {"sub.localhost never", both, "https", "api.localhost", 0, ""},
      {"127.0.0.1 never", both, "http", "127.0.0.1", 0, ""},
      {"127.9.8.7 never", both, "http", "127.9.8.7", 0, ""},
      {"::1 never", both, "http", "::1", 0, ""},
      {"mapped loopback never", both, "http", "::ffff:127.0.0.1", 0, ""},
      {"128.0.0.1 is not loopback", both, "http", "128.0.0.1", 0, "http://p:2"},
      {"name that looks like localhost", both, "http", "localhost.example.com", 0, "http://p:2"},
      {"no_proxy star", {"x", "x", "*"}, "http", "a.b", 0, ""},
      {"no_proxy domain covers subdomains",
       {"x", "x", "example.com"},
       "https",
       "api.example.com",
       0,
       ""},
      {"no_proxy domain covers itself", {"x", "x", "example.com"}, "https", "EXAMPLE.com", 0, ""},
      {"no_proxy domain is not a suffix match",
       {"x", "x", "ample.com"},
       "https",
       "example.com",
       0,
       "x"},
      {"no_proxy leading dot: subdomains only",
       {"x", "x", ".example.com"},
       "https",
       "example.com",
       0,
       "x"},
      {"no_proxy leading dot", {"x", "x", " .example.com "}, "https", "a.example.com", 0, ""},
      {"no_proxy star dot", {"x", "x", "*.example.com"}, "https", "a.example.com", 0, ""},
      {"no_proxy list", {"x", "x", "a.org, b.org ,c.org"}, "https", "b.org", 0, ""},
      {"no_proxy ip", {"x", "x", "10.1.2.3"}, "http", "10.1.2.3", 0, ""},
      {"no_proxy ip other", {"x", "x", "10.1.2.3"}, "http", "10.1.2.4", 0, "x"},
      {"no_proxy cidr", {"x", "x", "10.0.0.0/8"}, "http", "10.200.1.1", 0, ""},
      {"no_proxy cidr miss", {"x", "x", "10.0.0.0/8"}, "http", "11.0.0.1", 0, "x"},
      {"no_proxy v6 cidr", {"x", "x", "fd00::/8"}, "http", "fd12::1", 0, ""},
      {"no_proxy port match", {"x", "x", "a.org:8443"}, "https", "a.org", 8443, ""},
      {"no_proxy port mismatch", {"x", "x", "a.org:8443"}, "https", "a.org", 0, "x"},
      {"no_proxy default port", {"x", "x", "a.org:443"}, "https", "a.org", 0, ""},
  };
  for (const Case& c : cases) {
    // Streaming the title makes a failure name the case, since all cases share one test.
    EXPECT_EQ(proxyFor(c.env, c.scheme, c.host, c.port), c.want) << c.title;
  }
}

// HTTP_PROXY is set in both spellings and the upper-case one must win. HTTPS_PROXY and NO_PROXY
// are unset, so only their lower-case forms can supply httpsProxy and noProxy.
TEST(ProxyEnv, UpperCaseWinsAndLowerCaseIsRead) {
  setenv("HTTP_PROXY", "http://upper:1", 1);
  setenv("http_proxy", "http://lower:1", 1);
  unsetenv("HTTPS_PROXY");
  setenv("https_proxy", "http://lower-s:1", 1);
  setenv("no_proxy", "x.org", 1);
  unsetenv("NO_PROXY");
  ProxyEnv e = ProxyEnv::FromEnvironment();
  EXPECT_EQ(e.httpProxy, "http://upper:1");
  EXPECT_EQ(e.httpsProxy, "http://lower-s:1");
  EXPECT_EQ(e.noProxy, "x.org");
  // The upper-case HTTPS_PROXY and NO_PROXY were already unset above, so this leaves none of the
  // six variables set for later tests in the same process.
  for (const char* n : {"HTTP_PROXY", "http_proxy", "https_proxy", "no_proxy"}) unsetenv(n);
}

}  // namespace
}  // namespace llm
