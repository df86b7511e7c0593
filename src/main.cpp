#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "dashscope/dashscope.hpp"
#include "shell/app.hpp"

int main() {
    // Both before any thread exists: libcurl's global set-up is not
    // thread-safe, and getenv races with setenv.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (const char* base = std::getenv("DASHSCOPE_HTTP_BASE_URL"); base != nullptr && *base != '\0')
        dashscope::set_default_base_url(base);
    int code = start_main_app();
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still be running: end without running the static
    // destructors of what they use.
    std::_Exit(code);
}
