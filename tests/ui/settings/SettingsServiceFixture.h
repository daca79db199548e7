#pragma once

#include "ServiceFixture.h"

#include <QList>

#include <optional>

// What both Settings tests start from: the stand-in with a user named Ada and
// two workspaces, and keyring items of the fixture's own for the form, written
// through a collection that refuses every write when asked.
struct SettingsServiceFixture : ServiceFixture
{
    using Route = StandInService::Route;

    static QJsonObject workspace(const QString &id, const QString &name)
    {
        return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    }

    static QJsonArray twoWorkspaces()
    {
        return {workspace(QStringLiteral("ws-1"), QStringLiteral("Alpha")),
                workspace(QStringLiteral("ws-2"), QStringLiteral("Beta"))};
    }

    explicit SettingsServiceFixture(bool keyringRefusesWrites = false)
        : formKeychain(keychain.service(), keyringRefusesWrites ? missingCollection() : QString())
    {
        standIn.setUser(sampleUser());
        standIn.setWorkspaces(twoWorkspaces());
    }

    // The routes of the requests the stand-in received, in order.
    QList<std::optional<Route>> routes() const
    {
        QList<std::optional<Route>> routes;
        for (const auto &request : standIn.requests())
            routes.append(request.route);
        return routes;
    }

    // The form's keyring: the fixture's items.
    KeychainService formKeychain;

private:
    // A collection that does not exist: the keyring reads as usual but refuses
    // every write.
    static QString missingCollection()
    {
        return QStringLiteral("/org/freedesktop/secrets/collection/does_not_exist");
    }
};
