#pragma once

#include <QJsonObject>
#include <QString>

// The signed-in user, as the service reports it.
struct TallivoUser
{
    QString id;
    QString email;
    QString name;
    QString activeWorkspace;
    QString defaultWorkspace;
    QString status;

    // Throws DecodingError naming the key that is missing or of the wrong type.
    [[nodiscard]] static TallivoUser fromJson(const QJsonObject &object);
    friend bool operator==(const TallivoUser &, const TallivoUser &) = default;
};
