#include "llm/curl_api.h"

#include <cstdio>
#include <string>

#if MK_CURL_DLOPEN
#include <dlfcn.h>
#endif

namespace llm {

namespace {

// The oldest libcurl with everything we ask of it: CURLOPT_PROTOCOLS_STR
// (7.85.0) is the newest option we set. An older library would ignore it
// quietly and with it the limit to http and https.
constexpr unsigned kMinVersion = 0x075500;

std::string versionText(unsigned v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u", (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
  return buf;
}

base::Error checkVersion(const CurlApi& api) {
  const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
  unsigned have = info ? info->version_num : 0;
  if (have < kMinVersion) {
    return base::Error::New("libcurl 版本过旧（" + versionText(have) + "），需要 " +
                            versionText(kMinVersion) + " 或更新");
  }
  return {};
}

struct Loaded {
  CurlApi api;
  base::Error err;
};

Loaded* load() {
  auto* l = new Loaded;
#if MK_CURL_DLOPEN
  base::Result<CurlApi> r = LoadCurlFrom(MK_CURL_SONAME);
  if (!r.ok()) {
    l->err = r.error();
    return l;
  }
  l->api = *r;
#else
#define MK_CURL_LINKED(name) l->api.name = &::curl_##name;
  MK_CURL_FUNCTIONS(MK_CURL_LINKED)
#undef MK_CURL_LINKED
  if ((l->err = checkVersion(l->api))) return l;
#endif
  CURLcode rc = l->api.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    l->err = base::Error::New(std::string("libcurl 初始化失败: ") + l->api.easy_strerror(rc));
  }
  return l;
}

// Loaded once and never destroyed: requests on background threads may still
// run while the process exits.
const Loaded& loaded() {
  static const Loaded* l = load();
  return *l;
}

}  // namespace

base::Result<CurlApi> LoadCurlFrom(const char* soname) {
#if MK_CURL_DLOPEN
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return base::Error::New(std::string("无法加载 libcurl: ") + (why ? why : soname));
  }
  CurlApi api;
  const char* missing = nullptr;
#define MK_CURL_RESOLVE(name)                                                 \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, "curl_" #name)); \
  if (!api.name && !missing) missing = "curl_" #name;
  MK_CURL_FUNCTIONS(MK_CURL_RESOLVE)
#undef MK_CURL_RESOLVE
  base::Error err;
  if (missing) {
    err = base::Error::New(std::string("无法加载 libcurl: ") + soname + " 缺少 " + missing);
  } else {
    err = checkVersion(api);
  }
  if (err) {
    dlclose(lib);
    return err;
  }
  return api;  // the library stays loaded: the table points into it
#else
  (void)soname;
  return base::Error::New("libcurl 是静态链接的");
#endif
}

base::Result<const CurlApi*> Curl() {
  const Loaded& l = loaded();
  if (l.err) return l.err;
  return &l.api;
}

const CurlApi& LoadedCurl() {
  return loaded().api;
}

}  // namespace llm
