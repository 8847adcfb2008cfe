// Choosing the proxy of a request from the proxy environment variables.
//
// curl's own rules differ from ours (it ignores upper-case HTTP_PROXY, does
// not bypass loopback, matches NO_PROXY by name only), so the choice is made
// here and curl is handed an explicit proxy or none.
#pragma once

#include <string>
#include <string_view>

namespace llm {

struct ProxyEnv {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy

  // Reads the variables of this process; the upper-case name wins when both
  // are set and not empty.
  static ProxyEnv FromEnvironment();
};

// The proxy for a request to `scheme`://`host`:`port` (host without brackets,
// port 0 for the scheme's default), or "" for a direct connection.
// HTTPS_PROXY serves https, HTTP_PROXY serves http. Loopback hosts
// (localhost, *.localhost, 127.0.0.0/8, ::1) never use a proxy. NO_PROXY is a
// comma-separated list of "*", host names ("example.com" covers its
// subdomains too, ".example.com" only the subdomains), IP addresses and CIDR
// ranges, each optionally with ":port".
std::string proxyFor(const ProxyEnv& env, std::string_view scheme, std::string_view host, int port);

// True for localhost, *.localhost and loopback IP literals.
bool isLoopbackHost(std::string_view host);

}  // namespace llm
