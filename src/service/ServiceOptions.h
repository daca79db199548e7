#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>

// How a service client reaches the service and how long it waits.
struct ServiceOptions
{
    QString baseUrl;                                // "https://<host>/api/v1", no trailing slash
    QList<QSslCertificate> extraCaCertificates;     // trusted besides the system's
    std::chrono::milliseconds idleTimeout{15'000};  // longest wait for further data
    std::chrono::milliseconds totalTimeout{30'000}; // longest one request may take in all
    // PEM certificates trusted besides the system's and extraCaCertificates,
    // read on the client's thread before its first request: reading them
    // loads the TLS library, which the caller's thread should not wait for.
    QString extraCaFile;
};
