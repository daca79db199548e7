#pragma once

#include "DayAndRunning.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

#include <optional>

// Reads the list of a user's time entries as its bytes arrive, keeping only the
// day's entries and the running entry (DayAndRunning). The bytes are cut into
// the list's items as they come; every few hundred kilobytes of items are read
// together and let go, so what a reply costs in memory follows the longest
// item, not the history's length. The outcome, and each failure word for word,
// are those of reading the whole reply at once with Qt's reader
// (JsonReply::decodeList()).
class EntryListStream
{
public:
    // now: the instant whose local day is kept.
    explicit EntryListStream(const QDateTime &now);

    // The next bytes of the reply. Throws a DecodingError only for an item
    // longer than maxItemBytes, which it stops at; every other failure waits
    // for finish().
    void feed(QByteArrayView bytes);
    // Once every byte was fed: the day and the running entry, or the
    // DecodingError of the reply.
    [[nodiscard]] DayAndRunning finish();

    // Items are read together once this many bytes of them have arrived.
    static constexpr qsizetype partBytes = 256 * 1024;
    // No real entry comes near; a longer item would only fill memory.
    static constexpr qsizetype maxItemBytes = 16 * 1024 * 1024;
    // A reply that is not a list is kept (for its failure's words) up to this.
    static constexpr qsizetype maxNotAListBytes = 1024 * 1024;

private:
    // Where in the reply the bytes read so far end.
    enum class Place
    {
        BeforeList, // blanks at most
        NotAList,   // something other than a list began
        ListOpened, // after "[" and blanks
        AfterComma, // after "," and blanks
        InItem,     // inside an item
        AfterItem,  // after an item and blanks
        AfterList,  // after the closing "]" and blanks
        Breaking,   // the list's punctuation broke: reading on as far as Qt's reader looks
        Failed,     // the reply's JSON is broken; the rest is not read
    };
    enum class ItemKind
    {
        Container, // an object or a list
        Text,      // a quoted text
        Bare,      // a number, true, false or null
    };

    qsizetype readItem(QByteArrayView bytes, qsizetype from);
    void beginItem(char first, qint64 at);
    void endItem();
    // Reads the items gathered in the part so far, closing the part at
    // `closeAt` (what lies after it, past the last item, is let go).
    // closed: the part ends as the reply does, already closed.
    void readPart(qsizetype closeAt, bool closed = false);
    // Where a part ending at `end` closes: before a last comma and the
    // blanks after it.
    [[nodiscard]] qsizetype closingPoint(qsizetype end) const;
    // The list's punctuation breaks at `at` (an offset in the reply), with the
    // character `first`: what Qt's reader makes of it depends on the next
    // character that is not a blank, which may come with a later feed.
    void breakAt(qint64 at, char first);
    // Once that character came (and the bytes checkItems() wants), or the
    // reply ended.
    void settleBreak();
    // The reply is broken past the part's items, which end at `closeAt`:
    // only whether they are JSON counts now, and where they are not.
    void checkItems(qsizetype closeAt);
    // The reply's JSON breaks at `at`, where `rest` begins, with the bytes
    // before it leaving Qt's reader where `prefix` leaves it: the reader is
    // asked, on prefix + rest, what it finds. `blanksLeftOut`: blanks the
    // rest holds only one of, after its first character.
    void brokenAt(qint64 at, QByteArrayView prefix, const QByteArray &rest, qint64 blanksLeftOut = 0);
    [[nodiscard]] static QByteArrayView prefixOf(Place place);
    // The offset in the reply of an offset in the part.
    [[nodiscard]] qint64 replyOffset(qint64 inPart) const;

    DayAndRunning::Gathering m_gathering;
    Place m_place = Place::BeforeList;
    qint64 m_read = 0; // bytes of the reply fed before the current feed()

    // The items of the part read next: "[" and the items as they came, with
    // what lay between them.
    QByteArray m_part;
    struct ItemStart
    {
        qsizetype inPart;
        qint64 inReply;
    };
    QList<ItemStart> m_itemStarts; // of the part's items, the one being read included
    qsizetype m_itemsBeforePart = 0;
    qsizetype m_tail = 0; // bytes of the reply after the list kept in the last part

    // The item being read.
    ItemKind m_kind = ItemKind::Container;
    int m_depth = 0;
    bool m_inText = false;
    bool m_escaped = false;

    // The break being read (Place::Breaking).
    struct Break
    {
        qint64 at = 0;
        Place place = Place::Failed; // where the list was when it broke
        char first = 0;
        qint64 blanks = 0;              // after `first`
        std::optional<char> next;       // after those
        qsizetype closeAt = 0;          // where the part's items end, in the part
    };
    Break m_break;

    QByteArray m_notAList;
    qint64 m_notAListAt = 0;
    bool m_notAListCut = false;

    std::optional<DecodingError> m_broken; // what breaks the reply's JSON
};
