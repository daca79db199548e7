#pragma once

#include "JsonRecordReader.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// When a time entry started and ended, as instant texts (see Instant). A running
// entry has no end. duration is kept as received and never read.
struct TimeInterval
{
    QString start;
    std::optional<QString> end;
    std::optional<QString> duration;

    // Throws DecodingError naming the key that is missing or of the wrong type.
    // In Check mode the texts come back empty: the object is only checked.
    [[nodiscard]] static TimeInterval fromJson(const QJsonObject &object,
                                               JsonRecordReader::Mode mode = JsonRecordReader::Mode::Read);
    // The same from any reader with JsonRecordReader's calls (see FastRecordReader).
    template <typename Reader>
    [[nodiscard]] static TimeInterval read(const Reader &reader);
    friend bool operator==(const TimeInterval &, const TimeInterval &) = default;
};

Q_DECLARE_TYPEINFO(TimeInterval, Q_RELOCATABLE_TYPE);
