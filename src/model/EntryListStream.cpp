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

// Whether the character is read as the start of an item where one is due:
// everything but the punctuation Qt's reader refuses there at once. (What is
// not a value, Qt's reader finds wrong with the item's part, reading on as
// far as it reads on in the whole reply.)
bool beginsItem(char c)
{
    return c != ',' && c != ']' && c != '}' && c != ':';
}

// A reply that is not a list and was cut short fails with Qt's reader's fault
// when that lies at least this far before the cut.
constexpr qsizetype faultBeforeCut = 64;
// Qt's reader looks a few bytes past a literal cut short (tru, fals), and
// counts what is left of the reply before it does.
constexpr qsizetype tailBytes = 16;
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
    // Between the items of a part, the bytes go into it as they came: what
    // Qt's reader makes of a broken item may depend on what follows it.
    const auto skipBlanksKept = [&] {
        const qsizetype from = at;
        const bool more = skipBlanks();
        if (!m_itemStarts.isEmpty())
            m_part.append(data + from, at - from);
        return more;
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
            if (!skipBlanksKept())
                break;
            if (m_place == Place::ListOpened && data[at] == ']') {
                m_place = Place::AfterList;
                ++at;
            } else if (beginsItem(data[at])) {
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
            if (!skipBlanksKept())
                break;
            // What follows the item has come: a part long enough is read
            // now, its closing bracket standing where this character stands.
            if (data[at] == ',' && m_part.size() >= partBytes) {
                readPart(m_part.size());
                if (m_place == Place::Failed)
                    break;
            }
            if (data[at] == ',') {
                m_place = Place::AfterComma;
                if (!m_itemStarts.isEmpty())
                    m_part.append(',');
                ++at;
            } else if (data[at] == ']') {
                // The last part is read with the reply's own end after it.
                m_place = Place::AfterList;
                if (!m_itemStarts.isEmpty())
                    m_part.append(']');
                ++at;
            } else {
                breakAt(m_read + at, data[at]);
                ++at;
            }
            break;
        case Place::AfterList:
            if (!m_itemStarts.isEmpty()) {
                // The reply's own bytes after the list, as far as Qt's reader
                // could look past a fault in the last item.
                const qsizetype take = std::min(size - at, tailBytes - m_tail);
                m_part.append(data + at, take);
                m_tail += take;
                at += take;
                if (m_tail == tailBytes)
                    readPart(m_part.size(), true);
                break;
            }
            if (skipBlanks()) {
                breakAt(m_read + at, data[at]);
                ++at;
            }
            break;
        case Place::Breaking: {
            // The part's items are checked with the reply's own bytes after
            // the break, as far as Qt's reader could look past a fault.
            const qsizetype room = m_itemStarts.isEmpty() ? 0 : m_break.closeAt + tailBytes - m_part.size();
            if (room > 0)
                m_part.append(data + at, std::min(room, size - at));
            while (at < size && !m_break.next) {
                if (isBlank(data[at]))
                    ++m_break.blanks;
                else
                    m_break.next = data[at];
                ++at;
            }
            if (m_break.next && (m_itemStarts.isEmpty() || m_part.size() >= m_break.closeAt + tailBytes))
                settleBreak();
            else
                at = size;
            break;
        }
        case Place::Failed:
            break;
        }
    }
    m_read += size;
}

void EntryListStream::beginItem(char first, qint64 at)
{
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
    if (ended)
        m_place = Place::AfterItem;
    return p - bytes.data();
}

void EntryListStream::readPart(qsizetype closeAt, bool closed)
{
    if (m_itemStarts.isEmpty())
        return;
    // Blanks after the bracket, which Qt's reader passes over, as the
    // whole reply has bytes after a part: the reader counts what is left
    // before it reads on, and a fault in the last item reads the same.
    m_part.truncate(closeAt);
    if (!closed)
        m_part.append("]        ");
    const std::optional<QJsonParseError> error = m_gathering.read(m_part, m_itemsBeforePart);
    if (error && !m_broken) {
        m_broken = JsonReply::notValid(error->errorString(), replyOffset(error->offset));
        m_place = Place::Failed;
    }
    m_itemsBeforePart += m_itemStarts.size();
    m_itemStarts.clear();
    m_part.truncate(1); // "[", and the block kept for the next part
}

qsizetype EntryListStream::closingPoint(qsizetype end) const
{
    // After a comma, the bracket stands where the comma stood.
    while (end > 1 && isBlank(m_part.at(end - 1)))
        --end;
    if (end > 1 && m_part.at(end - 1) == ',')
        --end;
    return end;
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
    // A fault inside the part's items lies earlier, and is the one Qt's
    // reader would name: they are checked once the bytes after the break
    // have come (settleBreak()).
    const qsizetype closeAt = m_place == Place::AfterComma ? closingPoint(m_part.size()) : m_part.size();
    if (!m_itemStarts.isEmpty())
        m_part.append(first);
    m_break = Break{.at = at, .place = m_place, .first = first, .closeAt = closeAt};
    m_place = Place::Breaking;
}

void EntryListStream::checkItems(qsizetype closeAt)
{
    // No item ends before closeAt: only those after it are left, whose
    // reading is the caller's.
    if (m_itemStarts.isEmpty() || closeAt <= m_itemStarts.constFirst().inPart) {
        m_itemStarts.clear();
        m_part.truncate(1);
        return;
    }
    // The part's items, closed where the reply goes wrong, and after the
    // bracket the reply's own bytes: Qt's reader reads the items as it
    // reads them in the whole reply. Past the bracket it finds what comes
    // after it, which is no fault of the items.
    QByteArray part = m_part.first(closeAt);
    part.append(']');
    part.append(QByteArrayView(m_part).sliced(std::min(closeAt + 1, m_part.size())));
    QJsonParseError error{};
    (void)QJsonDocument::fromJson(part, &error);
    if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::GarbageAtEnd && !m_broken) {
        m_broken = JsonReply::notValid(error.errorString(), replyOffset(error.offset));
        m_place = Place::Failed;
    }
    m_itemStarts.clear();
    m_part.truncate(1);
}

void EntryListStream::settleBreak()
{
    checkItems(m_break.closeAt);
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
        // The reply ended early.
        brokenAt(m_read, prefixOf(m_place), {});
        break;
    case Place::AfterComma:
        checkItems(closingPoint(m_part.size()));
        brokenAt(m_read, prefixOf(m_place), {});
        break;
    case Place::Breaking:
        settleBreak();
        break;
    case Place::AfterItem:
    case Place::InItem: {
        // The reply ended after the last item, or inside it: those before it
        // are read as a part, and the last shows Qt's reader where the
        // reply ends.
        const ItemStart last = m_itemStarts.constLast();
        const QByteArray item = m_part.sliced(last.inPart);
        checkItems(closingPoint(last.inPart));
        brokenAt(last.inReply, "[", item);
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
        readPart(m_part.size(), true);
        break;
    case Place::Failed:
        break;
    }
    if (m_broken)
        throw *m_broken;
    return m_gathering.take();
}
