#include "llm/proxy.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/text.h"

namespace llm {

namespace {

// A variable that is set but empty counts as unset, so the lower-case name is tried next.
std::string envAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// An IPv4 or IPv6 literal as 16 bytes (IPv4 mapped into ::ffff:0:0/96).
struct IP {
  // v4 only tells inCIDR to offset an IPv4 prefix length by 96 bits.
  std::array<unsigned char, 16> b{};
  bool v4 = false;
};

// Dotted-quad IPv4: four decimal parts of 0..255.
bool parseIPv4(std::string_view s, unsigned char out[4]) {
  int part = 0;
  int value = -1;
  for (char c : s) {
    if (c == '.') {
      // Catches an empty part, as in "1..2", and a fifth part.
      if (value < 0 || part == 3) return false;
      out[part++] = static_cast<unsigned char>(value);
      value = -1;
    } else if (c >= '0' && c <= '9') {
      // value stays -1 until a digit arrives, which separates an empty part from "0"; the check
      // after each digit stops "256" and long digit runs.
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  if (value < 0 || part != 3) return false;
  out[3] = static_cast<unsigned char>(value);
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// IPv6 with "::" compression and an optional IPv4 tail; no zone.
bool parseIPv6(std::string_view s, unsigned char out[16]) {
  unsigned char words[16] = {};
  int n = 0;     // bytes written
  int gap = -1;  // where "::" stands, in bytes
  size_t i = 0;
  // A leading "::" is the gap at byte 0; a single leading ':' yields an empty group and fails.
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
  }
  while (i < s.size()) {
    size_t end = s.find(':', i);
    std::string_view group = s.substr(i, end == std::string_view::npos ? end : end - i);
    if (group.find('.') != std::string_view::npos) {
      // An IPv4 tail must be the last group and needs 4 free bytes.
      if (end != std::string_view::npos || n > 12) return false;
      if (!parseIPv4(group, words + n)) return false;
      n += 4;
      break;
    }
    // n >= 16 stops a ninth group before it would write past words.
    if (group.empty() || group.size() > 4 || n >= 16) return false;
    int v = 0;
    for (char c : group) {
      int h = hexValue(c);
      if (h < 0) return false;
      v = v * 16 + h;
    }
    words[n++] = static_cast<unsigned char>(v >> 8);
    words[n++] = static_cast<unsigned char>(v & 0xff);
    if (end == std::string_view::npos) break;
    i = end + 1;
    // A second "::" fails, and a single trailing ':' fails; "1::" is accepted with the gap after
    // byte 2.
    if (i < s.size() && s[i] == ':') {
      if (gap >= 0) return false;
      gap = n;
      ++i;
    } else if (i == s.size()) {
      return false;
    }
  }
  if (gap < 0 && n != 16) return false;
  // "::" must stand for at least one 16-bit group. For "fe80::1", n = 4 and gap = 2: bytes 0-1 are
  // copied to the front and bytes 2-3 to out[14..15].
  if (gap >= 0 && n > 14) return false;
  std::memset(out, 0, 16);
  if (gap < 0) {
    std::memcpy(out, words, 16);
  } else {
    std::memcpy(out, words, gap);
    std::memcpy(out + 16 - (n - gap), words + gap, n - gap);
  }
  return true;
}

std::optional<IP> parseIP(std::string_view s) {
  IP ip;
  unsigned char v4[4];
  if (parseIPv4(s, v4)) {
    ip.v4 = true;
    // IPv4 is tried first and stored in mapped form.
    ip.b[10] = ip.b[11] = 0xff;
    std::memcpy(ip.b.data() + 12, v4, 4);
    return ip;
  }
  if (parseIPv6(s, ip.b.data())) return ip;
  return std::nullopt;
}

bool isLoopbackIP(const IP& ip) {
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.b.data(), kMapped, 12) == 0) return ip.b[12] == 127;
  static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.b.data(), kOne, 16) == 0;
}

bool inCIDR(const IP& ip, std::string_view cidr) {
  size_t slash = cidr.find('/');
  auto net = parseIP(cidr.substr(0, slash));
  if (!net) return false;
  int bits = 0;
  for (char c : cidr.substr(slash + 1)) {
    // Checking bits before it grows keeps a long digit run from overflowing.
    if (c < '0' || c > '9' || bits > 128) return false;
    bits = bits * 10 + (c - '0');
  }
  if (slash + 1 >= cidr.size()) return false;
  if (net->v4) {
    if (bits > 32) return false;
    bits += 96;
  } else if (bits > 128) {
    return false;
  }
  for (int i = 0; i < bits; ++i) {
    int mask = 0x80 >> (i % 8);
    if ((ip.b[i / 8] & mask) != (net->b[i / 8] & mask)) return false;
  }
  return true;
}

int defaultPort(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

// Splits "name:port", "[v6]:port" or a bare name/address; port 0 when absent.
void splitHostPort(std::string_view entry, std::string_view& host, int& port) {
  host = entry;
  port = 0;
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    // "[::1]:8080" gives host "::1" and port 8080; brackets with no port leave port 0.
    if (rest.size() > 1 && rest[0] == ':') port = std::atoi(std::string(rest.substr(1)).c_str());
    return;
  }
  size_t colon = entry.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon == std::string_view::npos || entry.find(':') != colon) return;
  host = entry.substr(0, colon);
  // atoi turns a port that is not a number into 0, so that entry matches every port.
  port = std::atoi(std::string(entry.substr(colon + 1)).c_str());
}

bool noProxyMatches(std::string_view list, std::string_view host, int port) {
  std::string lowHost = base::AsciiLower(host);
  // Host and entries are lower-cased and lose one trailing dot, so "Example.COM." matches
  // "example.com".
  if (!lowHost.empty() && lowHost.back() == '.') lowHost.pop_back();
  auto hostIP = parseIP(lowHost);
  size_t start = 0;
  // The <= also reads the text after the last comma; an empty list yields one empty entry, which
  // is skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string entry = base::AsciiLower(base::TrimSpace(list.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (hostIP && inCIDR(*hostIP, entry)) return true;
      continue;
    }
    std::string_view name;
    int entryPort = 0;
    splitHostPort(entry, name, entryPort);
    // An entry with a port applies only to that port; proxyFor has already replaced port 0 with
    // the scheme's default.
    if (entryPort != 0 && entryPort != port) continue;
    if (auto ip = parseIP(name)) {
      if (hostIP && ip->b == hostIP->b) return true;
      continue;
    }
    // "*.example.com" becomes ".example.com", which matches subdomains only.
    if (name.starts_with("*.")) name.remove_prefix(1);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) continue;
    if (name.front() == '.') {
      if (lowHost.ends_with(name)) return true;
      continue;
    }
    if (lowHost == name) return true;
    // A plain name matches itself and its subdomains, with a dot boundary, so "example.com" covers
    // "a.example.com" but not "badexample.com".
    if (lowHost.size() > name.size() && lowHost.ends_with(name) &&
        lowHost[lowHost.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyEnv ProxyEnv::FromEnvironment() {
  ProxyEnv e;
  // Read once per call; later changes to the environment reach only providers built afterwards.
  e.httpsProxy = envAny("HTTPS_PROXY", "https_proxy");
  e.httpProxy = envAny("HTTP_PROXY", "http_proxy");
  e.noProxy = envAny("NO_PROXY", "no_proxy");
  return e;
}

bool isLoopbackHost(std::string_view host) {
  std::string h = base::AsciiLower(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  // Both the name and its subdomains count as loopback.
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  auto ip = parseIP(h);
  return ip && isLoopbackIP(*ip);
}

std::string proxyFor(const ProxyEnv& env, std::string_view scheme, std::string_view host,
                     int port) {
  const std::string& proxy = scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (proxy.empty() || host.empty() || isLoopbackHost(host)) return "";
  // Port 0 becomes 443 or 80 before matching, so a NO_PROXY entry "example.com:443" applies to an
  // https URL that names no port.
  if (port == 0) port = defaultPort(scheme);
  if (noProxyMatches(env.noProxy, host, port)) return "";
  return proxy;
}

}  // namespace llm
