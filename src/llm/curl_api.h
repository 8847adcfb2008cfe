// libcurl's entry points as a table of function pointers.
//
// On Linux the table is filled from libcurl.so.4, opened at the first
// request rather than by the dynamic linker at start-up: libcurl pulls in
// two TLS libraries, Kerberos, LDAP, SSH and more (over 5 MB resident), none
// of which a program at rest needs. Elsewhere the table holds the linked
// functions. Either way the library is set up once and stays for the life
// of the process.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace llm {

#define MK_CURL_FUNCTIONS(X) \
  X(global_init)             \
  X(version_info)            \
  X(free)                    \
  X(easy_init)               \
  X(easy_setopt)             \
  X(easy_cleanup)            \
  X(easy_strerror)           \
  X(multi_init)              \
  X(multi_setopt)            \
  X(multi_add_handle)        \
  X(multi_remove_handle)     \
  X(multi_perform)           \
  X(multi_poll)              \
  X(multi_wakeup)            \
  X(multi_info_read)         \
  X(multi_cleanup)           \
  X(multi_strerror)          \
  X(share_init)              \
  X(share_setopt)            \
  X(share_cleanup)           \
  X(slist_append)            \
  X(slist_free_all)          \
  X(url)                     \
  X(url_set)                 \
  X(url_get)                 \
  X(url_cleanup)             \
  X(url_strerror)

struct CurlApi {
#define MK_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  MK_CURL_FUNCTIONS(MK_CURL_MEMBER)
#undef MK_CURL_MEMBER
};

// The table, with curl_global_init done, loading the library on the first
// call. The error says why libcurl cannot be used (missing, too old); it is
// the same on every later call. Any thread.
base::Result<const CurlApi*> Curl();

// The table after a successful Curl(); for code that only runs on objects
// made through it (cleanup of handles).
const CurlApi& LoadedCurl();

// Loads the table from the shared library `soname` without touching the
// process-wide one; for tests of the failure paths.
base::Result<CurlApi> LoadCurlFrom(const char* soname);

}  // namespace llm
