/*
 * Checks a server's certificate chain a second time, against nothing but the anchors in one PEM
 * file. The Qt certificates are re-read from DER into OpenSSL objects, the first as the leaf and
 * the rest as helpers for building the path. OpenSSL then verifies them for server use and for the
 * given host. Any step that fails yields false, so a refusal is the default outcome.
 */
#include "browser/CertificateTrust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QHostAddress>

#include "net/TrustAnchors.h"
#include "util/Owned.h"

namespace tarnholm::browser {

namespace {
// Frees the stack together with its certificates, in the one-argument form that Owned takes.
void freeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}

using UniqueX509 = util::Owned<X509, X509_free>;
using UniqueStore = util::Owned<X509_STORE, X509_STORE_free>;

UniqueX509 fromDer(const QByteArray& der) {
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return UniqueX509(d2i_X509(nullptr, &p, der.size()));
}

// Only the file's anchors: the system's own store has already refused this chain.
UniqueStore anchorsOf(const std::string& caFile) {
    UniqueStore store(X509_STORE_new());
    if (!store || net::addTrustAnchors(store.get(), caFile) == 0) return nullptr;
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
    util::Owned<STACK_OF(X509), freeCertificates> intermediates(sk_X509_new_null());
    if (!intermediates) return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        UniqueX509 c = fromDer(chain[i].toDer());
        if (!c) return false;
        if (sk_X509_push(intermediates.get(), c.get()) == 0) return false;
        // The stack owns the certificate only after a successful push; releasing earlier would
        // leak it on failure.
        c.release();
    }
    // Declared last and so freed first: the context borrows the store, the leaf and the stack.
    util::Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    const std::string name = host.toStdString();
    // An address is matched against the certificate's IP entries, a name against its DNS names.
    const bool isIp = !QHostAddress(host).isNull();
    if (isIp) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return false;
    } else {
        // Refuses a wildcard that is only part of a label, such as "w*.example.com".
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) return false;
    }
    return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace tarnholm::browser
