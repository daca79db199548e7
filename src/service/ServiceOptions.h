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
    // The list of entries is read as it arrives and holds the user's whole
    // history: years of it are tens of MB, slow to come over a poor link.
    // Its reply is stopped past this many bytes (against a service gone
    // wrong, far above any real history) or this long in all.
    qint64 maxStreamedBytes = qint64(1) << 30;
    std::chrono::milliseconds streamedTotalTimeout{600'000};
    // PEM certificates trusted besides the system's and extraCaCertificates,
    // read on the client's thread before its first request: reading them
    // loads the TLS library, which the caller's thread should not wait for.
    QString extraCaFile;
};
