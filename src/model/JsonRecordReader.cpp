/*
 * Checks the keys of a parsed QJsonObject and turns a bad one into a DecodingError with a readable
 * message. The typed getters go through required() or optional(), which look the key up, settle
 * missing and null values and compare the type, so the getter only has to convert.
 * JsonReply::parse() runs before them and yields the top-level value that the decoders walk. A
 * reader holds a reference to its object, which must therefore outlive it.
 */
#include "JsonRecordReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::Literals::StringLiterals;

namespace {
QString quoted(const QString &key)
{
    return u'"' + key + u'"';
}

QString kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return u"null"_s;
    case QJsonValue::Bool:
        return u"true or false"_s;
    case QJsonValue::Double:
        return u"a number"_s;
    case QJsonValue::String:
        return u"text"_s;
    case QJsonValue::Array:
        return u"a list"_s;
    case QJsonValue::Object:
        return u"an object"_s;
    case QJsonValue::Undefined:
        break;
    }
    return u"nothing"_s;
}
} // namespace

JsonRecordReader::JsonRecordReader(const QJsonObject &object, QString record, Mode mode)
    : m_object(object)
    , m_record(std::move(record))
    , m_mode(mode)
{}

QString JsonRecordReader::requiredString(const QString &key) const
{
    // The key is checked before the mode is looked at, so Check fails on the same input as Read.
    const QJsonValue value = required(key, QJsonValue::String, "text");
    // Copying the text out of the document is what costs; a check skips it.
    return m_mode == Mode::Read ? value.toString() : QString();
}

std::optional<QString> JsonRecordReader::optionalString(const QString &key) const
{
    const auto value = optional(key, QJsonValue::String, "text");
    if (!value)
        return std::nullopt;
    // In Check mode a present key gives an empty string rather than nullopt, so presence can still
    // be told.
    return m_mode == Mode::Read ? value->toString() : QString();
}

bool JsonRecordReader::requiredBool(const QString &key) const
{
    return required(key, QJsonValue::Bool, "true or false").toBool();
}

QJsonObject JsonRecordReader::requiredObject(const QString &key) const
{
    return required(key, QJsonValue::Object, "an object").toObject();
}

std::optional<QJsonObject> JsonRecordReader::optionalObject(const QString &key) const
{
    const auto value = optional(key, QJsonValue::Object, "an object");
    if (!value)
        return std::nullopt;
    return value->toObject();
}

QJsonValue JsonRecordReader::required(const QString &key, QJsonValue::Type type, const char *expected) const
{
    const auto found = m_object.constFind(key);
    if (found == m_object.constEnd())
        throw DecodingError(u"key "_s + quoted(key) + u" of "_s + m_record + u" is missing"_s);
    const QJsonValue value = found.value();
    // Tested ahead of the type, or a null would be reported by wrongType() as "holds null where
    // text is expected".
    if (value.isNull())
        throw DecodingError(u"key "_s + quoted(key) + u" of "_s + m_record + u" is null"_s);
    if (value.type() != type)
        wrongType(key, value, expected);
    return value;
}

std::optional<QJsonValue> JsonRecordReader::optional(const QString &key, QJsonValue::Type type,
                                                     const char *expected) const
{
    const auto found = m_object.constFind(key);
    // The end test must come first, as the end iterator has no value to read.
    if (found == m_object.constEnd() || found.value().isNull())
        return std::nullopt;
    const QJsonValue value = found.value();
    if (value.type() != type)
        wrongType(key, value, expected);
    return value;
}

void JsonRecordReader::wrongType(const QString &key, const QJsonValue &value, const char *expected) const
{
    // A number under "id" of "a time entry" gives: key "id" of a time entry holds a number where
    // text is expected.
    throw DecodingError(u"key "_s + quoted(key) + u" of "_s + m_record + u" holds "_s + kindOf(value) +
                        u" where "_s + QString::fromLatin1(expected) + u" is expected"_s);
}

QJsonValue JsonReply::parse(const QByteArray &bytes, bool wantArray)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw notValid(error.errorString(), error.offset);
    if (wantArray && !document.isArray())
        throw DecodingError(u"the reply is not a JSON list"_s);
    if (!wantArray && !document.isObject())
        throw DecodingError(u"the reply is not a JSON object"_s);
    // The kind was checked above, so the caller's toArray() or toObject() gets the parsed value
    // and not an empty default.
    return wantArray ? QJsonValue(document.array()) : QJsonValue(document.object());
}

QString JsonReply::itemWhere(qsizetype index)
{
    // Counts from one for the reader of the message: index 0 gives "in item 1 of the list".
    return u"in item "_s + QString::number(index + 1) + u" of the list"_s;
}

DecodingError JsonReply::notValid(const QString &fault, qint64 offset)
{
    return DecodingError(u"the reply is not valid JSON ("_s + fault + u" at byte "_s + QString::number(offset) + u')');
}
