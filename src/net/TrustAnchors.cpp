#include "net/TrustAnchors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "util/Owned.h"

namespace tarnholm::net {

int addTrustAnchors(X509_STORE* store, const std::string& pemFile) {
    const util::Owned<BIO, BIO_free> bio(BIO_new_file(pemFile.c_str(), "r"));
    if (!bio) return 0;
    int added = 0;
    while (X509* read = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        const util::Owned<X509, X509_free> cert(read);
        if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
    }
    // The end of the file is reported as an error; it is none.
    ERR_clear_error();
    return added;
}

}  // namespace tarnholm::net
