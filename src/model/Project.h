#pragma once

#include "JsonRecordReader.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One project of a workspace. color is hexadecimal RGB text as the service sends
// it, unchecked here.
struct Project
{
    QString id;
    QString name;
    QString color;
    bool archived = false;
    bool billable = false;
    QString workspaceId;

    // Throws DecodingError naming the key that is missing or of the wrong type.
    // In Check mode the texts come back empty: the object is only checked.
    [[nodiscard]] static Project fromJson(const QJsonObject &object,
                                          JsonRecordReader::Mode mode = JsonRecordReader::Mode::Read);
    // The same from any reader with JsonRecordReader's calls (see FastRecordReader).
    template <typename Reader>
    [[nodiscard]] static Project read(const Reader &reader);
    // The id of the project a person names: by its id, or else by its name in
    // any case, an active project before an archived one.
    [[nodiscard]] static std::optional<QString> idNamed(const QList<Project> &projects, const QString &nameOrId);

    friend bool operator==(const Project &, const Project &) = default;
};

Q_DECLARE_TYPEINFO(Project, Q_RELOCATABLE_TYPE);
