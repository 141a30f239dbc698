#pragma once

// libcurl, loaded by the first request instead of at the program's start: it brings two dozen
// libraries of its own, and the first frame need not wait until they are mapped and initialised.
// Include this instead of <curl/curl.h>; the curl_* calls after it go through the loaded library.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

// clang-format off
#define TAMVEX_CURL_FUNCTIONS(X)                                                                        \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) X(curl_easy_setopt)   \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_share_init) X(curl_share_setopt)                 \
    X(curl_share_cleanup) X(curl_slist_append) X(curl_slist_free_all) X(curl_multi_init)               \
    X(curl_multi_cleanup) X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform)   \
    X(curl_multi_poll) X(curl_multi_info_read)
// clang-format on

#include "util/shared_library.h"

namespace tamvex {

struct CurlLib {
    bool loaded = false;  // every function below was found, and the library initialised
    TAMVEX_CURL_FUNCTIONS(TAMVEX_LIB_MEMBER)
};

// Loads libcurl once (from any thread) and initialises it; `loaded` is false, with a line on
// standard error, when the library or one of its functions is missing.
const CurlLib& curl_lib();

}  // namespace tamvex

#ifndef TAMVEX_CURL_LIB_IMPL
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt
#define curl_global_init (::tamvex::curl_lib().curl_global_init)
#define curl_easy_init (::tamvex::curl_lib().curl_easy_init)
#define curl_easy_cleanup (::tamvex::curl_lib().curl_easy_cleanup)
#define curl_easy_reset (::tamvex::curl_lib().curl_easy_reset)
#define curl_easy_setopt (::tamvex::curl_lib().curl_easy_setopt)
#define curl_easy_getinfo (::tamvex::curl_lib().curl_easy_getinfo)
#define curl_easy_strerror (::tamvex::curl_lib().curl_easy_strerror)
#define curl_share_init (::tamvex::curl_lib().curl_share_init)
#define curl_share_setopt (::tamvex::curl_lib().curl_share_setopt)
#define curl_share_cleanup (::tamvex::curl_lib().curl_share_cleanup)
#define curl_slist_append (::tamvex::curl_lib().curl_slist_append)
#define curl_slist_free_all (::tamvex::curl_lib().curl_slist_free_all)
#define curl_multi_init (::tamvex::curl_lib().curl_multi_init)
#define curl_multi_cleanup (::tamvex::curl_lib().curl_multi_cleanup)
#define curl_multi_add_handle (::tamvex::curl_lib().curl_multi_add_handle)
#define curl_multi_remove_handle (::tamvex::curl_lib().curl_multi_remove_handle)
#define curl_multi_perform (::tamvex::curl_lib().curl_multi_perform)
#define curl_multi_poll (::tamvex::curl_lib().curl_multi_poll)
#define curl_multi_info_read (::tamvex::curl_lib().curl_multi_info_read)
#endif
