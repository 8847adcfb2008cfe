// Loading libcurl at run time: the table comes from the library, and a
// library that is missing or is not libcurl gives a clear error.
#include <gtest/gtest.h>

#include <string>

#include "llm/curl_api.h"

namespace llm {
namespace {

#if defined(__unix__)

// Loads the table from a named shared object and uses it. version_info must report at least the
// given version number, and the URL API must round-trip an IPv6 address with the brackets kept in
// the host part.
TEST(CurlApi, LoadsEveryFunctionFromTheLibrary) {
  base::Result<CurlApi> r = LoadCurlFrom("libcurl.so.4");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const curl_version_info_data* info = r->version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_GE(info->version_num, 0x075500u);
  CURLU* u = r->url();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(r->url_set(u, CURLUPART_URL, "http://[::1]:8080/v1", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(r->url_get(u, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "[::1]");
  // The host string from url_get is released through the same table's free.
  r->free(host);
  r->url_cleanup(u);
}

// A missing file and a library without curl symbols both fail. The foreign library is recognised
// by the absence of curl_global_init, which libc lacks.
TEST(CurlApi, MissingOrForeignLibraryIsAnError) {
  base::Result<CurlApi> missing = LoadCurlFrom("libmarrowkite-no-such-curl.so.4");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("无法加载 libcurl: ", 0), 0u)
      << missing.error().message();
  EXPECT_NE(missing.error().message().find("libmarrowkite-no-such-curl.so.4"), std::string::npos);

  base::Result<CurlApi> foreign = LoadCurlFrom("libc.so.6");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message(), "无法加载 libcurl: libc.so.6 缺少 curl_global_init");
}

#endif

// Curl() returns the same table pointer on every call, the one LoadedCurl() refers to, and that
// table can create an easy handle.
TEST(CurlApi, ProcessTableIsReadyAndStable) {
  base::Result<const CurlApi*> a = Curl();
  ASSERT_TRUE(a.ok()) << a.error().message();
  base::Result<const CurlApi*> b = Curl();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(&LoadedCurl(), *a);
  CURL* e = (*a)->easy_init();
  ASSERT_NE(e, nullptr);
  (*a)->easy_cleanup(e);
}

}  // namespace
}  // namespace llm
