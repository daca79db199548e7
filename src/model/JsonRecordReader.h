#pragma once

#include "DecodingError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Strict reading of one JSON object into a record: a required key must be there
// and hold its JSON type (null counts as missing a value), an optional key may be
// missing or null but never of another type, and keys the record does not know
// are ignored. Every failure is a DecodingError that names the record and key.
class JsonRecordReader
{
public:
    enum class Mode
    {
        Read,  // check every key and return its value
        Check, // check every key the same way, but return empty values
    };

    // record: how a message names the record, with its article ("a time entry").
    JsonRecordReader(const QJsonObject &object, QString record, Mode mode = Mode::Read);

    [[nodiscard]] QString requiredString(const QString &key) const;
    [[nodiscard]] std::optional<QString> optionalString(const QString &key) const;
    // The same here; a reader that can share a text many records repeat does
    // (see FastRecordReader).
    [[nodiscard]] QString requiredSharedString(const QString &key) const { return requiredString(key); }
    [[nodiscard]] std::optional<QString> optionalSharedString(const QString &key) const
    {
        return optionalString(key);
    }
    [[nodiscard]] bool requiredBool(const QString &key) const;

    // A nested record, decoded by Record::fromJson with the same rules; its
    // failure is this record's failure.
    template <typename Record>
    [[nodiscard]] Record requiredRecord(const QString &key) const
    {
        return nested<Record>(key, requiredObject(key));
    }

    template <typename Record>
    [[nodiscard]] std::optional<Record> optionalRecord(const QString &key) const
    {
        const std::optional<QJsonObject> object = optionalObject(key);
        if (!object)
            return std::nullopt;
        return nested<Record>(key, *object);
    }

private:
    template <typename Record>
    Record nested(const QString &key, const QJsonObject &object) const
    {
        try {
            if constexpr (requires { Record::fromJson(object, m_mode); })
                return Record::fromJson(object, m_mode);
            else
                return Record::fromJson(object);
        } catch (const DecodingError &error) {
            throw error.within(QStringLiteral("in \"") + key + QStringLiteral("\" of ") + m_record);
        }
    }

    [[nodiscard]] QJsonObject requiredObject(const QString &key) const;
    [[nodiscard]] std::optional<QJsonObject> optionalObject(const QString &key) const;
    [[nodiscard]] QJsonValue required(const QString &key, QJsonValue::Type type, const char *expected) const;
    [[nodiscard]] std::optional<QJsonValue> optional(const QString &key, QJsonValue::Type type,
                                                     const char *expected) const;
    [[noreturn]] void wrongType(const QString &key, const QJsonValue &value, const char *expected) const;

    const QJsonObject &m_object;
    QString m_record;
    Mode m_mode;
};

namespace JsonReply {
// The whole reply as one record; anything but a JSON object fails.
template <typename Record>
[[nodiscard]] Record decodeObject(const QByteArray &bytes);

// The whole reply as a list of records, all or nothing: one element that fails
// fails the list.
template <typename Record>
[[nodiscard]] QList<Record> decodeList(const QByteArray &bytes);

// The whole reply as a list, checked all or nothing as decodeList() checks it,
// but only the items for which keep(object) holds become records: the others
// cost no copies of their texts. Record::fromJson takes a JsonRecordReader::Mode.
template <typename Record, typename Keep>
[[nodiscard]] QList<Record> decodeListKeeping(const QByteArray &bytes, Keep keep);

// Parses the bytes as JSON; fails with a DecodingError unless the top level is
// the expected kind (an object when wantArray is false, else an array).
[[nodiscard]] QJsonValue parse(const QByteArray &bytes, bool wantArray);

[[nodiscard]] QString itemWhere(qsizetype index);

// The failure of a reply that is not JSON: Qt's reader's description of the
// fault, and the offset in the reply where it found it.
[[nodiscard]] DecodingError notValid(const QString &fault, qint64 offset);

// Room a reply's buffer keeps allocated past its last byte, so that the fast
// reading of the time entries (which reads ahead in blocks) can work on the
// buffer itself instead of a padded copy of it.
inline constexpr qsizetype readAhead = 64;
} // namespace JsonReply

template <typename Record>
Record JsonReply::decodeObject(const QByteArray &bytes)
{
    return Record::fromJson(parse(bytes, false).toObject());
}

template <typename Record>
QList<Record> JsonReply::decodeList(const QByteArray &bytes)
{
    const QJsonArray array = parse(bytes, true).toArray();
    QList<Record> records;
    records.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QJsonValue element = array.at(index);
        try {
            if (!element.isObject())
                throw DecodingError(QStringLiteral("an item of the list is not a JSON object"));
            records.append(Record::fromJson(element.toObject()));
        } catch (const DecodingError &error) {
            throw error.within(itemWhere(index));
        }
    }
    return records;
}

template <typename Record, typename Keep>
QList<Record> JsonReply::decodeListKeeping(const QByteArray &bytes, Keep keep)
{
    const QJsonArray array = parse(bytes, true).toArray();
    QList<Record> records;
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QJsonValue element = array.at(index);
        try {
            if (!element.isObject())
                throw DecodingError(QStringLiteral("an item of the list is not a JSON object"));
            const QJsonObject object = element.toObject();
            // Checked first, so that keep() sees only well-formed items and an
            // item's failure reads the same whether it would be kept or not.
            (void)Record::fromJson(object, JsonRecordReader::Mode::Check);
            if (keep(object))
                records.append(Record::fromJson(object, JsonRecordReader::Mode::Read));
        } catch (const DecodingError &error) {
            throw error.within(itemWhere(index));
        }
    }
    return records;
}
