#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The body that starts a timer. Absent fields leave their key out; null is
// never written.
struct TimeEntryRequest
{
    QString start;
    std::optional<QString> end;
    std::optional<QString> description;
    std::optional<QString> projectId;
    bool billable = false;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const TimeEntryRequest &, const TimeEntryRequest &) = default;
};
