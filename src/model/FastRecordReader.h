#pragma once

#include "JsonRecordReader.h"

#include <QString>

#include <simdjson.h>

#include <optional>

// Reads one object of a document parsed by simdjson into a record, key by key
// as JsonRecordReader reads it, for the replies that are large (the time
// entries). It reads only what it can vouch reads exactly as JsonRecordReader
// would: wherever JsonRecordReader would fail, or where the two could differ
// (a key the record knows given twice), it throws Miss and the caller decodes
// the reply with JsonRecordReader instead, which gives the failure its message.
class FastRecordReader
{
public:
    // Not a failure of the reply: the reply is to be read the thorough way.
    struct Miss
    {};

    FastRecordReader(simdjson::dom::object object, JsonRecordReader::Mode mode);

    [[nodiscard]] QString requiredString(const QString &key) const;
    [[nodiscard]] std::optional<QString> optionalString(const QString &key) const;
    [[nodiscard]] bool requiredBool(const QString &key) const;

    template <typename Record>
    [[nodiscard]] Record requiredRecord(const QString &key) const
    {
        return Record::read(nested(key));
    }

    template <typename Record>
    [[nodiscard]] std::optional<Record> optionalRecord(const QString &key) const
    {
        const std::optional<simdjson::dom::object> object = optionalObject(key);
        if (!object)
            return std::nullopt;
        return Record::read(FastRecordReader(*object, m_mode));
    }

    // The object the key holds, read the same way.
    [[nodiscard]] FastRecordReader nested(const QString &key) const
    {
        return FastRecordReader(requiredObject(key), m_mode);
    }

    // The value of the key; nothing when it is missing or null.
    [[nodiscard]] std::optional<simdjson::dom::element> find(const QString &key) const;

private:
    [[nodiscard]] simdjson::dom::object requiredObject(const QString &key) const;
    [[nodiscard]] std::optional<simdjson::dom::object> optionalObject(const QString &key) const;
    [[nodiscard]] QString text(simdjson::dom::element value) const;

    simdjson::dom::object m_object;
    JsonRecordReader::Mode m_mode;
};

namespace FastReply {
// Deepest nesting the fast path reads; deeper replies go the thorough way,
// whose parser has limits of its own.
inline constexpr size_t maxDepth = 64;

// Parses the bytes; nothing unless they are one well-formed JSON list. The list
// lives in the parser, until its next parse.
[[nodiscard]] std::optional<simdjson::dom::array> parseList(simdjson::dom::parser &parser, const QByteArray &bytes);

// This thread's parser. Its buffers (some times the reply's size) grow to the
// longest reply it has read and are kept for the next one: while the panel
// refreshes every second, each refresh would otherwise have fresh memory
// faulted in for them. releaseParser() hands them back.
[[nodiscard]] simdjson::dom::parser &threadParser();
void releaseParser();
} // namespace FastReply
