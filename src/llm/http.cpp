/*
 * Sends POST requests through the libcurl table from Curl() and streams each response to a
 * ResponseSink. Do parses the address for the proxy choice and for messages, configures an easy
 * handle, and borrows a multi handle from the Pool. It then drives the handle with multi_perform
 * and multi_poll until the transfer finishes, the context ends, or curl fails. Transfer's
 * callbacks turn the header lines into one Head call for the final head and pass each body block
 * to Body, whose false stops the transfer. The Pool keeps idle multi handles, each with one cached
 * connection, plus a share handle for name lookups and TLS sessions.
 */
#include "llm/http.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "base/text.h"
#include "llm/curl_api.h"

namespace llm {

namespace {

// Idle connections: at most 8 in all (8 pooled multi handles of one
// connection each), closed after 90 s.
constexpr size_t kMaxIdle = 8;
constexpr auto kIdleLimit = std::chrono::seconds(90);
// curl bounds connecting and the TLS handshake together.
constexpr long kConnectTimeoutMs = 15000;
// Given to CURLOPT_BUFFERSIZE, this sets the size of the blocks curl reads and hands to onBody.
constexpr long kReadAhead = 64 * 1024;
constexpr const char* kUserAgent = "marrowkite/0.1";

struct EasyDeleter {
  // These deleters call LoadedCurl(), so they must only run on objects made after Curl()
  // succeeded.
  void operator()(CURL* e) const { LoadedCurl().easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { LoadedCurl().slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { LoadedCurl().url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

std::string urlPart(const CurlApi& c, CURLU* u, CURLUPart part) {
  char* p = nullptr;
  // A part the address lacks (no port, for one) comes back as an empty string, which the callers
  // read as absent.
  if (c.url_get(u, part, &p, 0) != CURLUE_OK || !p) return "";
  std::string s(p);
  c.free(p);
  return s;
}

// The parts of an address that the proxy choice and the messages need.
struct ParsedURL {
  std::string scheme;
  std::string host;   // without IPv6 brackets
  int port = 0;       // 0 when the address names none
  std::string shown;  // the address without a password, for messages
};

base::Error parseURL(const CurlApi& c, const std::string& url, ParsedURL& out) {
  UrlPtr u(c.url());
  if (!u) return base::Error::New("内存不足");
  CURLUcode uc = c.url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (uc != CURLUE_OK) {
    return base::Error::New("地址 " + base::Quote(url) + " 无效: " + c.url_strerror(uc));
  }
  out.scheme = base::AsciiLower(urlPart(c, u.get(), CURLUPART_SCHEME));
  out.host = urlPart(c, u.get(), CURLUPART_HOST);
  // For example, "[::1]" becomes "::1", the form the proxy choice compares against.
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  std::string port = urlPart(c, u.get(), CURLUPART_PORT);
  // A named port such as "8443" is kept; an address without one gives 0 rather than the scheme's
  // default.
  out.port = port.empty() ? 0 : std::atoi(port.c_str());
  // Clearing the password before reading the full URL back makes `shown` safe to put in messages.
  // The scheme check comes after this, so even a rejected address has `shown` set for the caller's
  // prefix.
  c.url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  out.shown = urlPart(c, u.get(), CURLUPART_URL);
  if (out.scheme != "http" && out.scheme != "https") {
    return base::Error::New("不支持的协议 " + base::Quote(out.scheme));
  }
  return {};
}

std::string label(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "找不到主机";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "找不到代理服务器";
    case CURLE_COULDNT_CONNECT:
      return "无法连接";
    case CURLE_OPERATION_TIMEDOUT:
      return "连接超时";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "服务器证书验证失败";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS 握手失败";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "连接中断";
    case CURLE_SEND_ERROR:
      return "发送失败";
    case CURLE_BAD_CONTENT_ENCODING:
      return "响应解压失败";
    default:
      return "网络错误";
  }
}

// State shared with curl's callbacks during one transfer.
struct Transfer {
  ResponseSink* sink = nullptr;
  bool gotHead = false;
  bool stopped = false;
  long status = 0;
  std::string contentType;

  static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    std::string_view line(p, size * n);
    // Once the final head was passed on, later header lines are trailers and are consumed without
    // effect.
    if (t->gotHead) return size * n;  // trailers
    if (line.starts_with("HTTP/")) {
      // A new head (an interim 1xx one may come first): its own status and
      // content type.
      t->contentType.clear();
      t->status = 0;
      // For "HTTP/1.1 200 OK" the space is at 8 and the digits after it give 200. A line with no
      // digits there leaves the status 0.
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        long code = 0;
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          code = code * 10 + (line[i] - '0');
        }
        t->status = code;
      }
    } else if (line.size() > 13 && base::EqualFoldAscii(line.substr(0, 13), "content-type:")) {
      t->contentType = std::string(base::TrimSpace(line.substr(13)));
    } else if (line == "\r\n" || line == "\n") {
      // An interim head such as "HTTP/1.1 100 Continue" ends with status 100, so gotHead stays
      // false and the next head starts over. Only a status of 200 or more reaches the sink.
      if (t->status >= 200) {
        t->gotHead = true;
        t->sink->Head(t->status, t->contentType);
      }
    }
    return size * n;
  }

  static size_t onBody(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    // Body data can arrive before a blank line made the head final. The sink then gets Head with
    // whatever status and type were seen, so Head always comes first and only once.
    if (!t->gotHead) {
      t->gotHead = true;
      t->sink->Head(t->status, t->contentType);
    }
    if (!t->sink->Body(std::string_view(p, size * n))) {
      t->stopped = true;
      return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
    }
    return size * n;
  }
};

}  // namespace

// Each match becomes "***" and the search resumes after it. For example, "k=abc&x=abc" with the
// secret "abc" gives "k=***&x=***". An empty secret would match everywhere, so it returns the text
// unchanged.
std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "***");
    pos += 3;
  }
  return text;
}

struct HttpClient::Pool {
  struct Idle {
    CURLM* multi;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mu;
  std::vector<Idle> idle;
  // Name lookups and TLS sessions are shared by every transfer of the
  // provider; the connections themselves stay with their multi handle.
  // Made at the first request: a provider that never sends anything (the
  // program at rest) leaves curl and its TLS library unloaded, which keeps
  // their start-up work and memory out of the idle program.
  std::once_flag shareOnce;
  CURLSH* share = nullptr;
  // Each kind of shared data has its own mutex, indexed by curl_lock_data, so DNS and TLS-session
  // access do not block each other.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

  // Handles exist only after a request loaded curl; a pool that never
  // sent anything must not load it here.
  ~Pool() {
    if (idle.empty() && !share) return;
    const CurlApi& c = LoadedCurl();
    for (auto& i : idle) c.multi_cleanup(i.multi);
    if (share) c.share_cleanup(share);
  }

  CURLSH* shared(const CurlApi& c) {
    // call_once makes concurrent first requests create exactly one share handle.
    std::call_once(shareOnce, [this, &c] {
      share = c.share_init();
      c.share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
      c.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
      c.share_setopt(share, CURLSHOPT_USERDATA, this);
      c.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      c.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return share;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<Pool*>(ud)->shareLocks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* ud) {
    static_cast<Pool*>(ud)->shareLocks[data].unlock();
  }

  // The most recently used multi handle whose connection is still fresh, or
  // a new one. Handles idle for longer than the limit are closed here.
  CURLM* acquire(const CurlApi& c) {
    std::vector<CURLM*> stale;
    CURLM* m = nullptr;
    {
      std::lock_guard lock(mu);
      auto now = std::chrono::steady_clock::now();
      // partition moves the fresh handles to the front. The stale ones are collected and closed
      // after the lock is dropped, so closing connections does not hold up other threads. For
      // example, with handles idle for 100 s and 30 s, the first is closed and the second reused.
      auto keep = std::partition(idle.begin(), idle.end(),
                                 [&](const Idle& i) { return now - i.since < kIdleLimit; });
      for (auto it = keep; it != idle.end(); ++it) stale.push_back(it->multi);
      idle.erase(keep, idle.end());
      if (!idle.empty()) {
        auto newest = std::max_element(idle.begin(), idle.end(), [](const Idle& a, const Idle& b) {
          return a.since < b.since;
        });
        m = newest->multi;
        idle.erase(newest);
      }
    }
    for (CURLM* s : stale) c.multi_cleanup(s);
    if (!m) {
      m = c.multi_init();
      // A limit of one connection per multi handle matches the pool's count of one idle connection
      // per handle.
      if (m) c.multi_setopt(m, CURLMOPT_MAXCONNECTS, 1L);
    }
    return m;
  }

  void release(const CurlApi& c, CURLM* m) {
    {
      std::lock_guard lock(mu);
      // At most kMaxIdle handles are kept; the ninth is closed instead.
      if (idle.size() < kMaxIdle) {
        idle.push_back({m, std::chrono::steady_clock::now()});
        return;
      }
    }
    c.multi_cleanup(m);
  }
};

HttpClient::HttpClient(ProxyEnv proxies, std::string secret)
    : proxies_(std::move(proxies)), secret_(std::move(secret)) {
  pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

base::Error HttpClient::CheckURL(const std::string& url) const {
  base::Result<const CurlApi*> api = Curl();
  if (!api.ok()) return api.error();
  ParsedURL p;
  if (base::Error err = parseURL(**api, url, p)) {
    // The parse error quotes the address, which may contain the secret, so it is redacted.
    return base::Error::New(redact(err.message(), secret_));
  }
  return {};
}

std::string HttpClient::ProxyFor(const std::string& url) const {
  base::Result<const CurlApi*> api = Curl();
  ParsedURL p;
  // This returns an empty string when curl cannot be loaded or the address is invalid.
  if (!api.ok() || parseURL(**api, url, p)) return "";
  return proxyFor(proxies_, p.scheme, p.host, p.port);
}

HttpOutcome HttpClient::Do(const base::Context& ctx, const HttpRequest& req, ResponseSink& sink) {
  HttpOutcome out;
  base::Result<const CurlApi*> api = Curl();  // loads curl on the first request
  ParsedURL p;
  base::Error perr = api.ok() ? parseURL(**api, req.url, p) : api.error();
  // If parsing failed, `shown` is empty and the raw address is used; both are redacted.
  std::string prefix =
      "POST " + base::Quote(redact(p.shown.empty() ? req.url : p.shown, secret_)) + ": ";
  if (perr) {
    out.err = base::Error::New(prefix + redact(perr.message(), secret_));
    return out;
  }
  // An already-ended context stops the request before any curl handle is made.
  if (base::Error err = ctx.Err()) {
    out.err = base::Error::Wrap(prefix, err);
    return out;
  }

  const CurlApi& c = **api;
  CURLSH* share = pool_->shared(c);
  EasyPtr easy(c.easy_init());
  if (!easy) {
    out.err = base::Error::New(prefix + "无法创建 HTTP 请求");
    return out;
  }
  SlistPtr headers;
  bool hasExpect = false;
  for (const auto& [name, value] : req.headers) {
    if (base::EqualFoldAscii(name, "Expect")) hasExpect = true;
    // "Name;" is curl's form of a header with an empty value ("Name:" would
    // remove the header instead).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* l = c.slist_append(headers.get(), line.c_str());
    if (!l) {
      out.err = base::Error::New(prefix + "内存不足");
      return out;
    }
    // slist_append returns the list head, which here is the pointer already owned. Releasing first
    // keeps reset from freeing the list that `l` still heads.
    headers.release();
    headers.reset(l);
  }
  if (!hasExpect) {
    // No "Expect: 100-continue" round trip before large bodies (images).
    curl_slist* l = c.slist_append(headers.get(), "Expect:");
    if (l) {
      headers.release();
      headers.reset(l);
    }
  }

  std::string proxy = proxyFor(proxies_, p.scheme, p.host, p.port);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.sink = &sink;
  CURL* e = easy.get();
  c.easy_setopt(e, CURLOPT_URL, req.url.c_str());
  c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // This keeps curl from using signals, which is needed when transfers run on several threads.
  c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(e, CURLOPT_POST, 1L);
  // curl does not copy POSTFIELDS, so req.body must stay alive until the loop ends, which it does
  // for the whole call.
  c.easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  c.easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  // An empty string makes curl offer every encoding it supports and decode the body before onBody
  // sees it.
  c.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  c.easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  c.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  c.easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  c.easy_setopt(e, CURLOPT_BUFFERSIZE, kReadAhead);
  c.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  c.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // With no proxy chosen, "*" keeps curl from using any proxy for any host. With one chosen, an
  // empty list sends every host through it.
  c.easy_setopt(e, CURLOPT_NOPROXY, proxy.empty() ? "*" : "");
  c.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(e, CURLOPT_SHARE, share);
  c.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  c.easy_setopt(e, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  c.easy_setopt(e, CURLOPT_WRITEDATA, &t);

  CURLM* multi = pool_->acquire(c);
  if (!multi) {
    out.err = base::Error::New(prefix + "无法创建 HTTP 请求");
    return out;
  }
  c.multi_add_handle(multi, e);
  // The watch callback wakes multi_poll so that cancelling the context ends the wait at once
  // rather than after the timeout.
  uint64_t watch = ctx.Watch([&c, multi] { c.multi_wakeup(multi); });

  bool done = false;
  CURLcode result = CURLE_OK;
  base::Error ctxErr;
  CURLMcode mc = CURLM_OK;
  while (!done) {
    int running = 0;
    mc = c.multi_perform(multi, &running);
    if (mc != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = c.multi_info_read(multi, &left)) {
      // Only the message for this transfer's handle ends the loop; `result` is its CURLcode.
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        done = true;
        result = msg->data.result;
      }
    }
    if (done) break;
    if ((ctxErr = ctx.Err())) break;
    // The wait is at most 1 s and is shortened to the context's remaining time, rounded up. For
    // example, 250.3 ms left gives 251, and a deadline already passed gives 0.
    int waitMs = 1000;
    if (auto rem = ctx.Remaining()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*rem).count();
      waitMs = static_cast<int>(std::min<int64_t>(waitMs, std::max<int64_t>(ms, 0)));
    }
    mc = c.multi_poll(multi, nullptr, 0, waitMs, nullptr);
    if (mc != CURLM_OK) break;
  }

  // The watch is removed before the multi handle returns to the pool, so a late cancel cannot wake
  // a handle that another request is using.
  ctx.Unwatch(watch);
  // The easy handle is detached and freed before release, so the pooled multi handle holds no
  // transfer.
  c.multi_remove_handle(multi, e);
  easy.reset();
  pool_->release(c, multi);

  out.gotHead = t.gotHead;
  out.stopped = t.stopped;
  base::Error fail;
  if (ctxErr) {
    fail = ctxErr;
  } else if (mc != CURLM_OK) {
    fail = base::Error::New("网络错误: " + std::string(c.multi_strerror(mc)));
  } else if (result != CURLE_OK && !t.stopped) {
    std::string detail = errbuf[0] ? std::string(errbuf) : c.easy_strerror(result);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    fail = base::Error::New(redact(label(result) + ": " + detail, secret_));
  }
  // Before any head arrived, the error gets the "POST address:" prefix. After a head, it is
  // returned as is.
  if (fail) out.err = t.gotHead ? fail : base::Error::Wrap(prefix, fail);
  return out;
}

}  // namespace llm
