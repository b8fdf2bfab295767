// libcurl, loaded on first use. Few of the program's commands speak HTTP,
// and loading libcurl with the thirty-odd libraries it needs costs every
// process several milliseconds before main. The program does not link
// libcurl: these definitions of the calls it makes stand in for libcurl's
// own and forward to the library once it is loaded. When it cannot be
// loaded, each call fails as libcurl's own do on a failed start: no handle,
// CURLE_FAILED_INIT.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <type_traits>

namespace {

struct Library {
  bool loaded = false;
  CURLcode (*global_init)(long) = nullptr;
  void (*global_cleanup)() = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  char* (*easy_escape)(CURL*, const char*, int) = nullptr;
  void (*free)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  const char* (*url_strerror)(CURLUcode) = nullptr;
};

const Library& curl() {
  static const Library library = [] {
    Library c;
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);  // kept for the process's life
    if (!handle) return c;
    bool all = true;
    auto get = [&](auto& fn, const char* name) {
      using Fn = std::remove_reference_t<decltype(fn)>;
      fn = reinterpret_cast<Fn>(reinterpret_cast<std::uintptr_t>(::dlsym(handle, name)));
      all = all && fn != nullptr;
    };
    get(c.global_init, "curl_global_init");
    get(c.global_cleanup, "curl_global_cleanup");
    get(c.easy_init, "curl_easy_init");
    get(c.easy_setopt, "curl_easy_setopt");
    get(c.easy_getinfo, "curl_easy_getinfo");
    get(c.easy_perform, "curl_easy_perform");
    get(c.easy_cleanup, "curl_easy_cleanup");
    get(c.easy_reset, "curl_easy_reset");
    get(c.easy_strerror, "curl_easy_strerror");
    get(c.easy_escape, "curl_easy_escape");
    get(c.free, "curl_free");
    get(c.slist_append, "curl_slist_append");
    get(c.slist_free_all, "curl_slist_free_all");
    get(c.url, "curl_url");
    get(c.url_cleanup, "curl_url_cleanup");
    get(c.url_set, "curl_url_set");
    get(c.url_strerror, "curl_url_strerror");
    c.loaded = all;
    return c;
  }();
  return library;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }

void curl_global_cleanup(void) {
  if (curl().loaded) curl().global_cleanup();
}

CURL* curl_easy_init(void) { return curl().loaded ? curl().easy_init() : nullptr; }

// An option's number tells the type of its value, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = curl().easy_setopt(handle, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    result = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  else
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  va_end(args);
  return result;
}

// Every value libcurl tells is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = curl().easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (curl().loaded) curl().easy_reset(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
  return curl().loaded ? curl().easy_escape(handle, text, length) : nullptr;
}

void curl_free(void* p) {
  if (curl().loaded) curl().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().loaded) curl().slist_free_all(list);
}

CURLU* curl_url(void) { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* url) {
  if (curl().loaded) curl().url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return curl().loaded ? curl().url_set(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  return curl().loaded ? curl().url_strerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}

}  // extern "C"
