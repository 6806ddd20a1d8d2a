#pragma once
#include <openssl/x509.h>

#include <string>

namespace tarnholm::net {

// Adds every certificate of the PEM file to store as a trust anchor (the configured "ca_file",
// for the launcher's requests and for the sign-in window alike). The number added: 0 when the
// file cannot be read or holds none.
int addTrustAnchors(X509_STORE* store, const std::string& pemFile);

}  // namespace tarnholm::net
