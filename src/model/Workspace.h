#pragma once

#include <QJsonObject>
#include <QString>

// One workspace the user belongs to.
struct Workspace
{
    QString id;
    QString name;

    // Throws DecodingError naming the key that is missing or of the wrong type.
    [[nodiscard]] static Workspace fromJson(const QJsonObject &object);
    friend bool operator==(const Workspace &, const Workspace &) = default;
};
