#include "browser/CertificateTrust.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QHostAddress>
#include <fstream>
#include <memory>
#include <sstream>

namespace tarnholm::browser {

namespace {
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;

UniqueX509 fromDer(const QByteArray& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return UniqueX509(d2i_X509(nullptr, &p, der.size()));
}

// Only the file's anchors: the system's own store has already refused this chain.
std::unique_ptr<X509_STORE, StoreFree> anchorsOf(const std::string& caFile) {
    std::ifstream in(caFile, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!bio || !store) return nullptr;
    int anchors = 0;
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        UniqueX509 cert(x);
        if (X509_STORE_add_cert(store.get(), cert.get()) == 1) ++anchors;
    }
    if (anchors == 0) return nullptr;
    return store;
}
}  // namespace

bool verifiesAgainst(const QList<QSslCertificate>& chain, const QString& host,
                     const std::string& caFile) {
    if (chain.isEmpty() || host.isEmpty() || caFile.empty()) return false;
    auto store = anchorsOf(caFile);
    if (!store) return false;
    UniqueX509 leaf = fromDer(chain.front().toDer());
    if (!leaf) return false;
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!intermediates) return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        UniqueX509 c = fromDer(chain[i].toDer());
        if (!c) return false;
        if (sk_X509_push(intermediates.get(), c.get()) == 0) return false;
        c.release();
    }
    std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    const std::string name = host.toStdString();
    const bool isIp = !QHostAddress(host).isNull();
    if (isIp) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return false;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) return false;
    }
    return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace tarnholm::browser
