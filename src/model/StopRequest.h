#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

struct TimeEntry;

// The body that stops the running entry. Unlike the start body it always
// carries "description" (empty when the entry has none); a missing projectId
// leaves its key out.
struct StopRequest
{
    QString start;
    QString end;
    bool billable = false;
    QString description;
    std::optional<QString> projectId;

    // The body that ends `running` at the instant text `end`; the start text goes
    // back exactly as the service sent it.
    [[nodiscard]] static StopRequest stopping(const TimeEntry &running, const QString &end);

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const StopRequest &, const StopRequest &) = default;
};
