#include "EntryListStream.h"

#include "JsonRecordReader.h"

#include <QJsonDocument>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {
// The blanks JSON allows between tokens.
bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Whether a JSON value can begin with the character.
bool beginsValue(char c)
{
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
           c == 'n';
}

// A reply that is not a list and was cut short fails with Qt's reader's fault
// when that lies at least this far before the cut.
constexpr qsizetype faultBeforeCut = 64;
} // namespace

EntryListStream::EntryListStream(const QDateTime &now)
    : m_gathering(now)
{
    // Room for a part and the item that ends it, and for the fast reading's
    // look ahead past the end.
    m_part.reserve(2 * partBytes);
    m_part.append('[');
}

void EntryListStream::feed(QByteArrayView bytes)
{
    const char *const data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < size && isBlank(data[at]))
            ++at;
        return at < size;
    };
    while (at < size && m_place != Place::Failed) {
        switch (m_place) {
        case Place::BeforeList:
            if (!skipBlanks())
                break;
            if (data[at] == '[') {
                m_place = Place::ListOpened;
                ++at;
            } else {
                m_place = Place::NotAList;
                m_notAListAt = m_read + at;
            }
            break;
        case Place::NotAList: {
            const qsizetype room = maxNotAListBytes - m_notAList.size();
            m_notAList.append(data + at, std::min(room, size - at));
            m_notAListCut = m_notAListCut || size - at > room;
            at = size;
            break;
        }
        case Place::ListOpened:
        case Place::AfterComma:
            if (!skipBlanks())
                break;
            if (m_place == Place::ListOpened && data[at] == ']') {
                m_place = Place::AfterList;
                ++at;
            } else if (beginsValue(data[at])) {
                beginItem(data[at], m_read + at);
            } else {
                breakAt(m_read + at, data[at]);
                ++at;
            }
            break;
        case Place::InItem:
            at = readItem(bytes, at);
            break;
        case Place::AfterItem:
            if (!skipBlanks())
                break;
            if (data[at] == ',') {
                m_place = Place::AfterComma;
                ++at;
            } else if (data[at] == ']') {
                m_place = Place::AfterList;
                ++at;
                readPart();
            } else {
                breakAt(m_read + at, data[at]);
                ++at;
            }
            break;
        case Place::AfterList:
            if (skipBlanks()) {
                breakAt(m_read + at, data[at]);
                ++at;
            }
            break;
        case Place::Breaking:
            while (at < size && isBlank(data[at])) {
                ++m_break.blanks;
                ++at;
            }
            if (at < size) {
                m_break.next = data[at];
                settleBreak();
            }
            break;
        case Place::Failed:
            break;
        }
    }
    m_read += size;
}

void EntryListStream::beginItem(char first, qint64 at)
{
    if (!m_itemStarts.isEmpty())
        m_part.append(',');
    m_itemStarts.append({m_part.size(), at});
    m_kind = first == '{' || first == '[' ? ItemKind::Container : first == '"' ? ItemKind::Text : ItemKind::Bare;
    m_depth = 0;
    m_inText = false;
    m_escaped = false;
    m_place = Place::InItem;
}

qsizetype EntryListStream::readItem(QByteArrayView bytes, qsizetype from)
{
    // Only the item's end is looked for here: texts (where brackets do not
    // count) and the depth of brackets. Whether the item is JSON, and what it
    // holds, is for the reading of its part.
    const char *const begin = bytes.data() + from;
    const char *const end = bytes.data() + bytes.size();
    const char *p = begin;
    bool ended = false;
    if (m_kind == ItemKind::Bare) {
        while (p < end && !isBlank(*p) && *p != ',' && *p != ']')
            ++p;
        ended = p < end;
    } else {
        while (p < end) {
            if (m_inText) {
                if (m_escaped) {
                    m_escaped = false;
                    ++p;
                    continue;
                }
                while (p < end && *p != '"' && *p != '\\')
                    ++p;
                if (p == end)
                    break;
                if (*p++ == '\\') {
                    m_escaped = true;
                    continue;
                }
                m_inText = false;
                if (m_kind == ItemKind::Text) {
                    ended = true;
                    break;
                }
                continue;
            }
            const char c = *p++;
            if (c == '"') {
                m_inText = true;
            } else if (c == '{' || c == '[') {
                ++m_depth;
            } else if ((c == '}' || c == ']') && --m_depth == 0) {
                ended = true;
                break;
            }
        }
    }
    m_part.append(begin, p - begin);
    if (m_part.size() - m_itemStarts.constLast().inPart > maxItemBytes) {
        m_place = Place::Failed;
        throw DecodingError(u"an item of the list is longer than "_s + QString::number(maxItemBytes / (1024 * 1024)) +
                            u" MB"_s)
            .within(JsonReply::itemWhere(m_itemsBeforePart + m_itemStarts.size() - 1));
    }
    if (ended) {
        m_place = Place::AfterItem;
        if (m_part.size() >= partBytes)
            readPart();
    }
    return p - bytes.data();
}

void EntryListStream::readPart()
{
    if (m_itemStarts.isEmpty())
        return;
    m_part.append(']');
    const std::optional<QJsonParseError> error = m_gathering.read(m_part, m_itemsBeforePart);
    if (error && !m_broken) {
        m_broken = JsonReply::notValid(error->errorString(), replyOffset(error->offset));
        m_place = Place::Failed;
    }
    m_itemsBeforePart += m_itemStarts.size();
    m_itemStarts.clear();
    m_part.truncate(1); // "[", and the block kept for the next part
}

qint64 EntryListStream::replyOffset(qint64 inPart) const
{
    // The part holds the items as they came, joined by a comma each.
    auto item = std::find_if(m_itemStarts.crbegin(), m_itemStarts.crend(),
                             [inPart](const ItemStart &start) { return start.inPart <= inPart; });
    if (item == m_itemStarts.crend())
        return m_itemStarts.constFirst().inReply;
    return item->inReply + (inPart - item->inPart);
}

QByteArrayView EntryListStream::prefixOf(Place place)
{
    switch (place) {
    case Place::ListOpened:
        return "[";
    case Place::AfterComma:
        return "[{},";
    case Place::AfterItem:
        return "[{}";
    case Place::AfterList:
        return "[]";
    default:
        return "";
    }
}

void EntryListStream::breakAt(qint64 at, char first)
{
    // A break inside the items read so far lies earlier, and is the one Qt's
    // reader would name.
    readPart();
    if (m_broken)
        return;
    m_break = Break{.at = at, .place = m_place, .first = first};
    m_place = Place::Breaking;
}

void EntryListStream::settleBreak()
{
    // Qt's reader fails on the character itself, or takes it and looks past
    // the blanks after it at what comes next (a missing comma, or a list
    // that ends there): one blank stands for them all.
    QByteArray rest(1, m_break.first);
    if (m_break.blanks > 0)
        rest.append(' ');
    if (m_break.next)
        rest.append(*m_break.next);
    brokenAt(m_break.at, prefixOf(m_break.place), rest, std::max<qint64>(m_break.blanks - 1, 0));
}

void EntryListStream::brokenAt(qint64 at, QByteArrayView prefix, const QByteArray &rest, qint64 blanksLeftOut)
{
    m_place = Place::Failed;
    if (m_broken)
        return;
    QJsonParseError error{};
    (void)QJsonDocument::fromJson(prefix.toByteArray() + rest, &error);
    if (error.error == QJsonParseError::NoError) {
        // Not met: the prefix and the rest are never JSON together.
        error.error = QJsonParseError::GarbageAtEnd;
        error.offset = int(prefix.size());
    }
    qint64 offset = error.offset - prefix.size();
    // Past the blank that stood for them, the blanks left out count.
    if (offset >= 2)
        offset += blanksLeftOut;
    m_broken = JsonReply::notValid(error.errorString(), at + offset);
}

DayAndRunning EntryListStream::finish()
{
    switch (m_place) {
    case Place::BeforeList:
    case Place::ListOpened:
    case Place::AfterComma:
    case Place::AfterItem:
        // The reply ended early.
        readPart();
        brokenAt(m_read, prefixOf(m_place), {});
        break;
    case Place::Breaking:
        settleBreak();
        break;
    case Place::InItem: {
        // The last item was cut short: those before it are read as a part,
        // and the one cut short shows Qt's reader where the reply ends.
        const ItemStart cut = m_itemStarts.takeLast();
        const QByteArray item = m_part.sliced(cut.inPart);
        m_part.truncate(m_itemStarts.isEmpty() ? cut.inPart : cut.inPart - 1);
        readPart();
        brokenAt(cut.inReply, "[", item);
        break;
    }
    case Place::NotAList: {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(m_notAList, &error);
        // Cut short, the reply fails where Qt's reader finds a fault before
        // the cut, and is no list anyway.
        const bool fails =
            error.error != QJsonParseError::NoError &&
            (!m_notAListCut || error.offset < m_notAList.size() - faultBeforeCut);
        if (fails)
            throw JsonReply::notValid(error.errorString(), m_notAListAt + error.offset);
        if (m_notAListCut || !document.isArray())
            throw DecodingError(u"the reply is not a JSON list"_s);
        // A list after a byte order mark, which Qt's reader passes over.
        m_gathering.readThorough(document.array(), 0);
        break;
    }
    case Place::AfterList:
    case Place::Failed:
        break;
    }
    if (m_broken)
        throw *m_broken;
    return m_gathering.take();
}
