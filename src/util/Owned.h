#pragma once
#include <memory>

namespace tarnholm::util {

// The deleter of every Owned handle: hands the handle to the C library's release function.
template <auto release>
struct ReleaseWith {
    template <class T>
    void operator()(T* handle) const {
        release(handle);
    }
};

// A C library's handle (CURL*, pcre2_code*, EVP_MD_CTX*, iconv_t, ...) that is released exactly
// once: it can be moved, never copied.
template <class T, auto release>
using Owned = std::unique_ptr<T, ReleaseWith<release>>;

}  // namespace tarnholm::util
