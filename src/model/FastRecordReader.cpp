#include "FastRecordReader.h"

#include <QByteArray>

static_assert(JsonReply::readAhead >= qsizetype(simdjson::SIMDJSON_PADDING));

namespace {
// Keys of our records are ASCII, so a key matches when its UTF-8 bytes are the
// same characters one for one; a key with other bytes never matches.
bool sameKey(std::string_view utf8, const QString &key)
{
    if (utf8.size() != size_t(key.size()))
        return false;
    for (size_t index = 0; index < utf8.size(); ++index) {
        if (char16_t(static_cast<unsigned char>(utf8[index])) != key[qsizetype(index)].unicode())
            return false;
    }
    return true;
}
} // namespace

QString SharedTexts::text(std::string_view utf8)
{
    for (const Known &known : std::as_const(m_known)) {
        if (known.utf8 == utf8)
            return known.text;
    }
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (m_known.size() < capacity)
        m_known.append({utf8, text});
    return text;
}

FastRecordReader::FastRecordReader(simdjson::dom::object object, JsonRecordReader::Mode mode, SharedTexts *shared)
    : m_object(object)
    , m_mode(mode)
    , m_shared(shared)
{}

std::optional<simdjson::dom::element> FastRecordReader::find(const QString &key) const
{
    std::optional<simdjson::dom::element> found;
    for (const simdjson::dom::key_value_pair field : m_object) {
        if (!sameKey(field.key, key))
            continue;
        // Which of two values the thorough reader keeps is its parser's business.
        if (found)
            throw Miss{};
        found = field.value;
    }
    if (found && found->is_null())
        return std::nullopt;
    return found;
}

QString FastRecordReader::text(simdjson::dom::element value, SharedTexts *shared) const
{
    std::string_view utf8;
    if (value.get_string().get(utf8) != simdjson::SUCCESS)
        throw Miss{};
    if (m_mode == JsonRecordReader::Mode::Check)
        return {};
    if (shared)
        return shared->text(utf8);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString FastRecordReader::requiredString(const QString &key) const
{
    return requiredText(key, nullptr);
}

std::optional<QString> FastRecordReader::optionalString(const QString &key) const
{
    return optionalText(key, nullptr);
}

QString FastRecordReader::requiredSharedString(const QString &key) const
{
    return requiredText(key, m_shared);
}

std::optional<QString> FastRecordReader::optionalSharedString(const QString &key) const
{
    return optionalText(key, m_shared);
}

QString FastRecordReader::requiredText(const QString &key, SharedTexts *shared) const
{
    const std::optional<simdjson::dom::element> value = find(key);
    if (!value)
        throw Miss{};
    return text(*value, shared);
}

std::optional<QString> FastRecordReader::optionalText(const QString &key, SharedTexts *shared) const
{
    const std::optional<simdjson::dom::element> value = find(key);
    if (!value)
        return std::nullopt;
    return text(*value, shared);
}

bool FastRecordReader::requiredBool(const QString &key) const
{
    const std::optional<simdjson::dom::element> value = find(key);
    bool result = false;
    if (!value || value->get_bool().get(result) != simdjson::SUCCESS)
        throw Miss{};
    return result;
}

simdjson::dom::object FastRecordReader::requiredObject(const QString &key) const
{
    const std::optional<simdjson::dom::object> object = optionalObject(key);
    if (!object)
        throw Miss{};
    return *object;
}

std::optional<simdjson::dom::object> FastRecordReader::optionalObject(const QString &key) const
{
    const std::optional<simdjson::dom::element> value = find(key);
    if (!value)
        return std::nullopt;
    simdjson::dom::object object;
    if (value->get_object().get(object) != simdjson::SUCCESS)
        throw Miss{};
    return object;
}

std::optional<simdjson::dom::array> FastReply::parseList(simdjson::dom::parser &parser, const QByteArray &bytes)
{
    // Set up once per parser; parse() then grows its buffers to a longer
    // reply and never shrinks them, so buffers large enough are not made again.
    if (parser.max_depth() != maxDepth && parser.allocate(size_t(bytes.size()), maxDepth) != simdjson::SUCCESS)
        return std::nullopt;
    // The parser reads past the end in blocks: it works on the bytes where
    // their buffer has that room allocated after them, else on a padded copy.
    // (A second handle to the bytes lets their buffer's layout be read; it
    // changes nothing in them.)
    QByteArray shared = bytes;
    const bool roomAfter = shared.data_ptr().freeSpaceAtEnd() >= qsizetype(simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    if (parser.parse(bytes.constData(), size_t(bytes.size()), !roomAfter).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    simdjson::dom::array list;
    if (root.get_array().get(list) != simdjson::SUCCESS)
        return std::nullopt;
    return list;
}

namespace {
thread_local std::optional<simdjson::dom::parser> parserOfThisThread;
} // namespace

simdjson::dom::parser &FastReply::threadParser()
{
    if (!parserOfThisThread)
        parserOfThisThread.emplace();
    return *parserOfThisThread;
}

void FastReply::releaseParser()
{
    parserOfThisThread.reset();
}
