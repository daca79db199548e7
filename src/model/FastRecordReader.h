#pragma once

#include "JsonRecordReader.h"

#include <QString>
#include <QVarLengthArray>

#include <simdjson.h>

#include <optional>
#include <string_view>

// Texts that many records of one reply repeat (the ids of the user, workspace
// and project that each entry names): each is made once and shared by every
// record holding it, as any copied QString is. With 5,000 entries that is
// 15,000 strings fewer to allocate, keep and free. A set lives as long as the
// reading of one parsed reply, whose bytes it points into.
class SharedTexts
{
public:
    // The text of the UTF-8 bytes: the one made before for the same bytes, or
    // a new one (kept for the next time while the set has room).
    [[nodiscard]] QString text(std::string_view utf8);

private:
    // A handful: the texts are looked up one by one.
    static constexpr qsizetype capacity = 8;
    struct Known
    {
        std::string_view utf8;
        QString text;
    };
    QVarLengthArray<Known, capacity> m_known;
};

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

    // shared: where the texts of requiredSharedString() and
    // optionalSharedString() are looked up, here and in nested records.
    FastRecordReader(simdjson::dom::object object, JsonRecordReader::Mode mode, SharedTexts *shared = nullptr);

    [[nodiscard]] QString requiredString(const QString &key) const;
    [[nodiscard]] std::optional<QString> optionalString(const QString &key) const;
    // The same, for a text that many records repeat (see SharedTexts).
    [[nodiscard]] QString requiredSharedString(const QString &key) const;
    [[nodiscard]] std::optional<QString> optionalSharedString(const QString &key) const;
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
        return Record::read(FastRecordReader(*object, m_mode, m_shared));
    }

    // The object the key holds, read the same way.
    [[nodiscard]] FastRecordReader nested(const QString &key) const
    {
        return FastRecordReader(requiredObject(key), m_mode, m_shared);
    }

    // The value of the key; nothing when it is missing or null.
    [[nodiscard]] std::optional<simdjson::dom::element> find(const QString &key) const;

private:
    [[nodiscard]] simdjson::dom::object requiredObject(const QString &key) const;
    [[nodiscard]] std::optional<simdjson::dom::object> optionalObject(const QString &key) const;
    // The text of the key (shared: where to look it up, or nullptr).
    [[nodiscard]] QString requiredText(const QString &key, SharedTexts *shared) const;
    [[nodiscard]] std::optional<QString> optionalText(const QString &key, SharedTexts *shared) const;
    [[nodiscard]] QString text(simdjson::dom::element value, SharedTexts *shared) const;

    simdjson::dom::object m_object;
    JsonRecordReader::Mode m_mode;
    SharedTexts *m_shared;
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
