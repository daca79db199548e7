#pragma once

#include "AwaitTask.h"
#include "StandInService.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// A client wired to a fresh stand-in service over real TLS, and to its own
// items in the test keyring (a unique "service" attribute per fixture).
struct ServiceFixture
{
    explicit ServiceFixture(std::chrono::milliseconds idleTimeout = std::chrono::seconds(5),
                            std::chrono::milliseconds totalTimeout = std::chrono::seconds(10))
        : keychain(QStringLiteral("tallivo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        // A journal of actions of its own: what one test leaves kept is never
        // sent to the next one's service.
        qputenv("XDG_STATE_HOME", stateHome.path().toUtf8());
        if (!standIn.listen())
            qFatal("the stand-in service could not listen");
        standIn.setApiKey(apiKey);
        client = std::make_unique<TallivoService>(
            keychain, TallivoService::Options{.baseUrl = standIn.baseUrl(),
                                              .extraCaCertificates = StandInService::caCertificates(),
                                              .idleTimeout = idleTimeout,
                                              .totalTimeout = totalTimeout});
    }

    ~ServiceFixture()
    {
        client.reset();
        qputenv("XDG_STATE_HOME", previousStateHome);
        try {
            keychain.deleteApiKey();
            keychain.deleteWorkspaceId();
        } catch (...) {
        }
    }

    // Stores the key the stand-in expects.
    void storeKey(const QString &key = QString::fromLatin1(canaryApiKey)) { keychain.saveApiKey(key); }

    static QJsonObject object(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

    // The user "Ada" ("user-1", workspace "ws-1") as the service sends it.
    static QJsonObject sampleUser()
    {
        return {{QStringLiteral("id"), QStringLiteral("user-1")},
                {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                {QStringLiteral("name"), QStringLiteral("Ada")},
                {QStringLiteral("activeWorkspace"), QStringLiteral("ws-1")},
                {QStringLiteral("defaultWorkspace"), QStringLiteral("ws-1")},
                {QStringLiteral("status"), QStringLiteral("ACTIVE")}};
    }

    // The key most tests work with. The test command checks that it never shows
    // in anything the whole suite printed: the key goes into a request header and
    // the keyring, nowhere else.
    static constexpr char canaryApiKey[] = "canary-key-5f2b9c1e";
    const QString apiKey = QString::fromLatin1(canaryApiKey);
    const QByteArray previousStateHome = qgetenv("XDG_STATE_HOME");
    QTemporaryDir stateHome;
    StandInService standIn;
    KeychainService keychain;
    std::unique_ptr<TallivoService> client;
};
