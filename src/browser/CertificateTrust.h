#pragma once
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <string>

namespace tarnholm::browser {

// True only when chain (the server's certificate first) verifies against a trust anchor of the
// PEM file caFile, for host (a name or an IP address), at the current time.
bool verifiesAgainst(const QList<QSslCertificate>& chain, const QString& host,
                     const std::string& caFile);

}  // namespace tarnholm::browser
