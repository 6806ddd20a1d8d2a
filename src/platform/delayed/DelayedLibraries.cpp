// The launcher executable's stand-ins for libcurl, OpenSSL, libarchive and PCRE2: each loads its
// library when first called and then calls the real function. None of these is needed to show
// the loading window, and loading them at exec (with the two dozen libraries that libcurl alone
// brings) was the largest cost of start-up; now the loading worker pays for it, beside the
// window being set up. Each stand-in is defined against the library's own header, so a
// signature that differs does not compile. Only the launcher executable has them; every other
// program links the libraries themselves.
#define CURL_DISABLE_TYPECHECK
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdarg>
#include <cstdlib>
#include <mutex>

#include "platform/Platform.h"

namespace {

struct Library {
    explicit Library(const char* soname) : name(soname) {}
    // Only the pointer is kept, and it is read at the first lookup, which may come long after
    // construction, so the text must live as long as the program.
    const char* name;
    std::once_flag once;
    // Stays null if the library could not be opened. That attempt still counts as done for
    // call_once, so it is not repeated.
    void* handle = nullptr;
};

// The names come from macros set outside this code. Each object is opened separately, on the first
// call into its own library: a run that never reads an archive never opens libarchive.
Library libCurl{TARNHOLM_SONAME_CURL};
// X509_STORE objects are made and filled through this library and then handed to
// SSL_CTX_set1_cert_store, which is looked up in libSsl. The two names must therefore stand for
// libraries that belong together.
Library libCrypto{TARNHOLM_SONAME_CRYPTO};
Library libSsl{TARNHOLM_SONAME_SSL};
Library libArchive{TARNHOLM_SONAME_ARCHIVE};
Library libPcre2{TARNHOLM_SONAME_PCRE2};

template <class F>
F real(Library& library, const char* name) {
    // Threads that arrive together wait here until the handle is set. If one thread makes the
    // first call to curl_easy_init while another makes the first to curl_url, one of them opens
    // libcurl, the other waits, and then each looks up its own name.
    std::call_once(library.once,
                   [&library] { library.handle = tarnholm::platform::openLibrary(library.name); });
    void* f = library.handle != nullptr ? tarnholm::platform::librarySymbol(library.handle, name)
                                        : nullptr;
    // The dynamic loader would have refused to start the program without it.
    if (f == nullptr) std::abort();
    // A symbol arrives as a data pointer. Turning it into a function pointer is something C++
    // leaves to the platform, and both POSIX and Windows rely on it working.
    return reinterpret_cast<F>(f);
}

}  // namespace

// Each stand-in looks its function up once; the lookup is thread-safe as a static's start is.
#define DELAYED(library, ret, name, params, args)                    \
    extern "C" ret name params {                                     \
        static const auto f = real<decltype(&name)>(library, #name); \
        return f args;                                               \
    }

// Here the macro yields a function curl_free(void* p) whose static f is real<void
// (*)(void*)>(libCurl, "curl_free") and whose body is return f(p). Returning a void expression
// from a void function is valid C++, so one macro serves both kinds. A new entry must list its
// parameter names in args in the same order as in params.
DELAYED(libCurl, void, curl_free, (void* p), (p))
DELAYED(libCurl, CURLcode, curl_global_init, (long flags), (flags))
DELAYED(libCurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* data),
        (list, data))
DELAYED(libCurl, void, curl_slist_free_all, (curl_slist * list), (list))
DELAYED(libCurl, const char*, curl_easy_strerror, (CURLcode code), (code))
DELAYED(libCurl, CURL*, curl_easy_init, (void), ())
DELAYED(libCurl, CURLcode, curl_easy_perform, (CURL * c), (c))
DELAYED(libCurl, void, curl_easy_cleanup, (CURL * c), (c))
DELAYED(libCurl, CURLU*, curl_url, (void), ())
DELAYED(libCurl, void, curl_url_cleanup, (CURLU * u), (u))
DELAYED(libCurl, CURLUcode, curl_url_get,
        (CURLU * u, CURLUPart what, char** part, unsigned int flags), (u, what, part, flags))
DELAYED(libCurl, CURLUcode, curl_url_set,
        (CURLU * u, CURLUPart what, const char* part, unsigned int flags), (u, what, part, flags))

// Every option takes one argument, of the type that the option's number range names.
extern "C" CURLcode curl_easy_setopt(CURL* c, CURLoption option, ...) {
    // A variadic argument list cannot be passed on as it is, so this function is written by hand
    // instead of with DELAYED. The pointer keeps the variadic type, which matters because some
    // platforms pass variadic arguments differently from fixed ones.
    static const auto f = real<decltype(&curl_easy_setopt)>(libCurl, "curl_easy_setopt");
    va_list ap;
    va_start(ap, option);
    CURLcode result;
    // The bounds rise, so the first one above the option decides. CURLOPT_TIMEOUT is 13 and is
    // read as a long; CURLOPT_URL is 10002, past 10000 but below 20000, and is read as a pointer;
    // CURLOPT_WRITEFUNCTION is 20011 and is read as a function pointer. Callers must pass exactly
    // that type: an int where a long is read is undefined behaviour.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = f(c, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = f(c, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = f(c, option, va_arg(ap, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = f(c, option, va_arg(ap, curl_off_t));
    else
        result = f(c, option, va_arg(ap, void*));
    // va_end has to run before the function returns, which is why the branches store the result
    // instead of returning it.
    va_end(ap);
    return result;
}

// Every item is answered through one pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
    static const auto f = real<decltype(&curl_easy_getinfo)>(libCurl, "curl_easy_getinfo");
    va_list ap;
    va_start(ap, info);
    // Callers pass a long*, a char** or another object pointer, depending on the item. It travels
    // as void*, and libcurl writes the answer through it as the type that the item calls for.
    const CURLcode result = f(c, info, va_arg(ap, void*));
    va_end(ap);
    return result;
}

// From here on the OpenSSL calls are forwarded unchanged, so ownership stays as OpenSSL defines
// it: what a _new or _fetch function returns must go to its matching _free function.
DELAYED(libCrypto, int, BIO_free, (BIO * a), (a))
DELAYED(libCrypto, BIO*, BIO_new_file, (const char* filename, const char* mode), (filename, mode))
DELAYED(libCrypto, void, ERR_clear_error, (void), ())
DELAYED(libCrypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
DELAYED(libCrypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
DELAYED(libCrypto, int, EVP_CIPHER_CTX_reset, (EVP_CIPHER_CTX * c), (c))
DELAYED(libCrypto, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
        (ctx, out, outl))
DELAYED(libCrypto, int, EVP_DecryptInit_ex,
        (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
         const unsigned char* iv),
        (ctx, cipher, impl, key, iv))
DELAYED(libCrypto, int, EVP_DecryptUpdate,
        (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
        (ctx, out, outl, in, inl))
DELAYED(libCrypto, int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
        (ctx, out, outl))
DELAYED(libCrypto, int, EVP_EncryptInit_ex,
        (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
         const unsigned char* iv),
        (ctx, cipher, impl, key, iv))
DELAYED(libCrypto, int, EVP_EncryptUpdate,
        (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
        (ctx, out, outl, in, inl))
DELAYED(libCrypto, int, EVP_Digest,
        (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
         ENGINE* impl),
        (data, count, md, size, type, impl))
DELAYED(libCrypto, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s),
        (ctx, md, s))
DELAYED(libCrypto, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
        (ctx, type, impl))
DELAYED(libCrypto, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt),
        (ctx, d, cnt))
DELAYED(libCrypto, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
DELAYED(libCrypto, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
DELAYED(libCrypto, EVP_MD*, EVP_MD_fetch,
        (OSSL_LIB_CTX * ctx, const char* algorithm, const char* properties),
        (ctx, algorithm, properties))
DELAYED(libCrypto, void, EVP_MD_free, (EVP_MD * md), (md))
DELAYED(libCrypto, const EVP_CIPHER*, EVP_aes_256_cbc, (void), ())
DELAYED(libCrypto, const EVP_MD*, EVP_md5, (void), ())
DELAYED(libCrypto, const EVP_MD*, EVP_sha256, (void), ())
DELAYED(libCrypto, void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
DELAYED(libCrypto, X509*, PEM_read_bio_X509, (BIO * bp, X509** x, pem_password_cb* cb, void* u),
        (bp, x, cb, u))
DELAYED(libCrypto, int, PKCS5_PBKDF2_HMAC,
        (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
         const EVP_MD* digest, int keylen, unsigned char* out),
        (pass, passlen, salt, saltlen, iter, digest, keylen, out))
DELAYED(libCrypto, int, X509_STORE_add_cert, (X509_STORE * ctx, X509* x), (ctx, x))
DELAYED(libCrypto, void, X509_STORE_free, (X509_STORE * v), (v))
DELAYED(libCrypto, int, X509_STORE_load_file, (X509_STORE * ctx, const char* file), (ctx, file))
DELAYED(libCrypto, int, X509_STORE_load_path, (X509_STORE * ctx, const char* path), (ctx, path))
DELAYED(libCrypto, X509_STORE*, X509_STORE_new, (void), ())
DELAYED(libCrypto, int, X509_STORE_set_default_paths, (X509_STORE * ctx), (ctx))
DELAYED(libCrypto, void, X509_free, (X509 * a), (a))
DELAYED(libSsl, void, SSL_CTX_set1_cert_store, (SSL_CTX * ctx, X509_STORE* store), (ctx, store))

DELAYED(libArchive, __LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
DELAYED(libArchive, int, archive_entry_is_encrypted, (struct archive_entry * e), (e))
DELAYED(libArchive, const char*, archive_error_string, (struct archive * a), (a))
DELAYED(libArchive, la_int64_t, archive_filter_bytes, (struct archive * a, int n), (a, n))
DELAYED(libArchive, la_ssize_t, archive_read_data, (struct archive * a, void* buffer, size_t size),
        (a, buffer, size))
DELAYED(libArchive, int, archive_read_free, (struct archive * a), (a))
DELAYED(libArchive, la_int64_t, archive_read_header_position, (struct archive * a), (a))
DELAYED(libArchive, struct archive*, archive_read_new, (void), ())
DELAYED(libArchive, int, archive_read_next_header, (struct archive * a, struct archive_entry** e),
        (a, e))
DELAYED(libArchive, int, archive_read_open_filename,
        (struct archive * a, const char* filename, size_t blockSize), (a, filename, blockSize))
DELAYED(libArchive, int, archive_read_support_format_zip_streamable, (struct archive * a), (a))

DELAYED(libPcre2, pcre2_code_8*, pcre2_compile_8,
        (PCRE2_SPTR8 pattern, PCRE2_SIZE length, uint32_t options, int* error, PCRE2_SIZE* offset,
         pcre2_compile_context_8* context),
        (pattern, length, options, error, offset, context))
DELAYED(libPcre2, void, pcre2_code_free_8, (pcre2_code_8 * code), (code))
DELAYED(libPcre2, int, pcre2_get_error_message_8,
        (int error, PCRE2_UCHAR8* buffer, PCRE2_SIZE size), (error, buffer, size))
DELAYED(libPcre2, int, pcre2_match_8,
        (const pcre2_code_8* code, PCRE2_SPTR8 subject, PCRE2_SIZE length, PCRE2_SIZE start,
         uint32_t options, pcre2_match_data_8* data, pcre2_match_context_8* context),
        (code, subject, length, start, options, data, context))
DELAYED(libPcre2, pcre2_match_data_8*, pcre2_match_data_create_from_pattern_8,
        (const pcre2_code_8* code, pcre2_general_context_8* context), (code, context))
DELAYED(libPcre2, void, pcre2_match_data_free_8, (pcre2_match_data_8 * data), (data))
DELAYED(libPcre2, pcre2_match_context_8*, pcre2_match_context_create_8,
        (pcre2_general_context_8 * context), (context))
DELAYED(libPcre2, void, pcre2_match_context_free_8, (pcre2_match_context_8 * context), (context))
DELAYED(libPcre2, int, pcre2_set_depth_limit_8, (pcre2_match_context_8 * context, uint32_t limit),
        (context, limit))
DELAYED(libPcre2, int, pcre2_set_match_limit_8, (pcre2_match_context_8 * context, uint32_t limit),
        (context, limit))
