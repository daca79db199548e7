#include "model/DecodingError.h"
#include "model/DayAndRunning.h"
#include "model/EntryListStream.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The entries reply is read by simdjson when it can vouch for the result, and by
// Qt's JSON reader otherwise. Whatever the bytes, the two must never disagree:
// the fast reading is either declined or the thorough one, value for value.
class EntriesReplyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadEveryReplyAsTheThoroughReaderDoes_data();
    void shouldReadEveryReplyAsTheThoroughReaderDoes();
    void shouldReadALongListTheFastWay();
    void shouldReadAHistoryInPartsAsAWhole_data();
    void shouldReadAHistoryInPartsAsAWhole();
    void shouldStopAtAnItemTooLong();
};

namespace {
const QDateTime now(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);

// One entry of today (UTC); `more` adds keys at the end.
QByteArray entry(const QByteArray &id, const QByteArray &more = {}, const QByteArray &end = R"("2024-03-05T09:00:00Z")")
{
    QByteArray json = R"({"id":")" + id + R"(","timeInterval":{"start":"2024-03-05T08:00:00Z","end":)" + end +
                      R"(},"billable":false,"userId":"u1","workspaceId":"ws1")";
    if (!more.isEmpty())
        json += ',' + more;
    return json + '}';
}

QByteArray list(const QByteArray &items)
{
    return '[' + items + ']';
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The reply read as the client reads it, arriving in pieces of `piece` bytes.
DayAndRunning readInPieces(const QByteArray &reply, qsizetype piece)
{
    EntryListStream stream(now);
    for (qsizetype at = 0; at < reply.size(); at += piece)
        stream.feed(QByteArrayView(reply).sliced(at, qMin(piece, reply.size() - at)));
    return stream.finish();
}

// The reply read whole by Qt's reader: the result, or the failure's text.
struct WholeReading
{
    std::optional<DayAndRunning> result;
    QString failure;
};

WholeReading readWhole(const QByteArray &reply)
{
    try {
        return {DayAndRunning::decodeThorough(reply, now), {}};
    } catch (const DecodingError &error) {
        return {std::nullopt, error.description()};
    }
}

enum class Fast
{
    Reads,    // the fast reading takes the reply
    Declines, // it leaves the reply to the thorough reading
};
} // namespace

void EntriesReplyTest::shouldReadEveryReplyAsTheThoroughReaderDoes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Fast>("fast");

    const QByteArray project = R"("project":{"id":"p1","name":"Engine","color":"#E91E63","archived":false,)"
                               R"("billable":true,"workspaceId":"ws1"})";

    // Well-formed replies: both read them, and alike.
    QTest::newRow("empty list") << QByteArray("[]") << Fast::Reads;
    QTest::newRow("today's, another day's, a running one")
        << list(entry("a", project) + "," +
                R"({"id":"b","timeInterval":{"start":"2024-03-01T08:00:00Z","end":"2024-03-01T09:00:00Z"},)"
                R"("billable":true,"userId":"u1","workspaceId":"ws1"},)" +
                entry("c", R"("description":null,"projectId":null,"project":null)", "null") + "," +
                entry("d", {}, "null"))
        << Fast::Reads;
    QTest::newRow("keys written with escapes")
        << list(R"({"\u0069d":"a","timeInterval":{"st\u0061rt":"2024-03-05T08:00:00Z"},)"
                R"("billable":true,"userId":"u1","workspace\u0049d":"ws1"})")
        << Fast::Reads;
    QTest::newRow("texts with escapes and beyond ASCII")
        << list(entry("a", R"("description":"Caf\u00e9 \"Ada\" \\ \/ \b\f\n\r\t ü 日本 😀 \ud83d\ude00 \u2028")"))
        << Fast::Reads;
    QTest::newRow("a NUL written as an escape") << list(entry("a", R"("description":"before\u0000after")"))
                                                << Fast::Reads;
    QTest::newRow("unknown keys of every kind, one given twice")
        << list(entry("a", R"("n":-0.5e-3,"big":18446744073709551615,"l":[1,[true,null],{"x":"y"}],)"
                           R"("o":{"p":{}},"n":false)"))
        << Fast::Reads;
    QTest::newRow("whitespace of every kind between tokens")
        << QByteArray(" \t\r\n[ \n{ \"id\" :\t\"a\"\r\n, \"timeInterval\"\n:{\"start\" : \"2024-03-05T08:00:00Z\" } ,"
                      "\t\"billable\" : true ,\"userId\":\"u1\" , \"workspaceId\":\"ws1\"\n}\r\n]\n ")
        << Fast::Reads;
    QTest::newRow("an interval without an end") << list(entry("a").replace(R"(,"end":"2024-03-05T09:00:00Z")", ""))
                                                << Fast::Reads;

    // What the thorough reading fails: the fast one leaves it, for the message.
    QTest::newRow("empty reply") << QByteArray() << Fast::Declines;
    QTest::newRow("not a list") << entry("a") << Fast::Declines;
    QTest::newRow("an item not an object") << list(entry("a") + ",3") << Fast::Declines;
    QTest::newRow("a key missing") << list(R"({"id":"a","timeInterval":{"start":"2024-03-05T08:00:00Z"}})")
                                   << Fast::Declines;
    QTest::newRow("a required key null") << list(entry("a").replace(R"("userId":"u1")", R"("userId":null)"))
                                         << Fast::Declines;
    QTest::newRow("a wrong type") << list(entry("a", R"("description":5)")) << Fast::Declines;
    QTest::newRow("a wrong type in an entry of another day, which is not kept")
        << list(entry("a") + "," +
                R"({"id":"b","timeInterval":{"start":"2024-03-01T08:00:00Z","end":"2024-03-01T09:00:00Z"},)"
                R"("billable":"yes","userId":"u1","workspaceId":"ws1"})")
        << Fast::Declines;
    QTest::newRow("a wrong type in the project")
        << list(entry("a", QByteArray(project).replace(R"("archived":false)", R"("archived":"no")")))
        << Fast::Declines;
    QTest::newRow("an end of the wrong type") << list(entry("a", {}, "[]")) << Fast::Declines;
    QTest::newRow("a text cut short") << list(entry("a")).chopped(8) << Fast::Declines;
    QTest::newRow("something after the list") << list(entry("a")) + " x" << Fast::Declines;
    QTest::newRow("two lists") << QByteArray("[][]") << Fast::Declines;
    QTest::newRow("only blanks") << QByteArray(" \n ") << Fast::Declines;
    QTest::newRow("blanks, then not a list") << "  " + entry("a") << Fast::Declines;
    QTest::newRow("blanks, then not JSON") << QByteArray("  nope") << Fast::Declines;
    QTest::newRow("a list after a byte order mark") << "\xef\xbb\xbf" + list(entry("a")) << Fast::Declines;
    QTest::newRow("only the opening bracket") << QByteArray(" [ ") << Fast::Declines;
    QTest::newRow("cut after an item") << "[" + entry("a") + " " << Fast::Declines;
    QTest::newRow("cut after a comma") << "[" + entry("a") + ", " << Fast::Declines;
    QTest::newRow("cut inside the second item") << "[" + entry("a") + "," + entry("b").left(30) << Fast::Declines;
    QTest::newRow("cut inside a text, after an escape") << QByteArray(R"([{"id":"a\)") << Fast::Declines;
    QTest::newRow("a comma and no item") << list(entry("a") + ",") << Fast::Declines;
    QTest::newRow("a comma first") << QByteArray("[,]") << Fast::Declines;
    QTest::newRow("two items without a comma") << list(entry("a") + " " + entry("b")) << Fast::Declines;
    QTest::newRow("bare values") << QByteArray("[1 2]") << Fast::Declines;
    QTest::newRow("a missing comma, many blanks on") << "[1 2" + QByteArray(100, ' ') + "]" << Fast::Declines;
    QTest::newRow("a missing comma, many blanks to the end") << "[1 2" + QByteArray(100, ' ') << Fast::Declines;
    QTest::newRow("a text as an item") << list("\"a ] \\\" [\"") << Fast::Declines;
    QTest::newRow("a bracket closing the wrong way") << list(R"({"id":"a"])") << Fast::Declines;
    // Qt's reader reads a few bytes on past a literal cut short, and counts
    // what is left of the reply first: the reply's own bytes decide.
    QTest::newRow("a literal cut short, the reply ending")
        << QByteArray(R"([{"id":"a","billable":fal}])") << Fast::Declines;
    QTest::newRow("a literal cut short by a bracket, more after")
        << QByteArray("[{\"id\":\"a\",\"billable\":fal]\0\0\0u{\"x\":1}]") << Fast::Declines;
    QTest::newRow("a literal cut short before a comma") << QByteArray("[f\",s") << Fast::Declines;
    QTest::newRow("a number that is none") << QByteArray("[e4T08:\x1e" "0}\":[{030lor}]r}]") << Fast::Declines;
    QTest::newRow("brackets in texts") << list(entry("a", R"("description":"} ] [ { \" ,")")) << Fast::Reads;
    QTest::newRow("a raw line feed in a text") << list(entry("a", "\"description\":\"one\ntwo\""))
                                               << Fast::Declines;
    QTest::newRow("invalid UTF-8 in a text") << list(entry("a", "\"description\":\"\xff\xfe\"")) << Fast::Declines;
    QTest::newRow("an overlong encoding of a slash") << list(entry("a", "\"description\":\"\xc0\xaf\""))
                                                     << Fast::Declines;
    QTest::newRow("a surrogate encoded in UTF-8") << list(entry("a", "\"description\":\"\xed\xa0\x80\""))
                                                  << Fast::Declines;
    QTest::newRow("nesting deeper than any parser takes") << list(entry("a", "\"x\":" + nested(5000)))
                                                          << Fast::Declines;

    // Read by the thorough reading, but open to doubt: the fast one leaves them.
    QTest::newRow("an entry's key given twice") << list(entry("a", R"("id":"b")")) << Fast::Declines;
    QTest::newRow("an interval's key given twice")
        << list(entry("a").replace(R"("end":)", R"("start":"2024-03-01T08:00:00Z","end":)")) << Fast::Declines;
    QTest::newRow("a project's key given twice")
        << list(entry("a", QByteArray(project).replace(R"("name":"Engine")", R"("name":"A","name":"B")")))
        << Fast::Declines;
    QTest::newRow("nesting deeper than the fast reading takes") << list(entry("a", "\"x\":" + nested(100)))
                                                                << Fast::Declines;
    QTest::newRow("a lone surrogate escaped") << list(entry("a", R"("description":"\ud800")")) << Fast::Declines;
    QTest::newRow("a lone low surrogate escaped") << list(entry("a", R"("description":"\udc00x")"))
                                                  << Fast::Declines;
    QTest::newRow("a number too large for a double") << list(entry("a", R"("x":1e400)")) << Fast::Declines;
}

void EntriesReplyTest::shouldReadEveryReplyAsTheThoroughReaderDoes()
{
    QFETCH(QByteArray, reply);
    QFETCH(Fast, fast);

    const auto [thorough, failure] = readWhole(reply);

    const std::optional<DayAndRunning> quick = DayAndRunning::decodeFast(reply, now);
    QCOMPARE(quick.has_value(), fast == Fast::Reads);
    if (quick) {
        QVERIFY2(thorough.has_value(), qPrintable(failure));
        QCOMPARE(quick->day, thorough->day);
        QCOMPARE(quick->running, thorough->running);
    }

    // In a buffer as the client fills it, with room after the bytes (read
    // ahead by the fast reading), here holding what would change the list if
    // it were taken as part of it.
    QByteArray buffer;
    buffer.reserve(reply.size() + JsonReply::readAhead);
    buffer.append(reply);
    buffer.append(QByteArray(",{]}\"\\x[").repeated(JsonReply::readAhead / 8));
    buffer.truncate(reply.size());
    const std::optional<DayAndRunning> inPlace = DayAndRunning::decodeFast(buffer, now);
    QCOMPARE(inPlace.has_value(), quick.has_value());
    if (inPlace)
        QCOMPARE(*inPlace, *quick);

    // What the client runs, the reply read as it arrives, gives the thorough
    // reading's result or failure, in whatever pieces the bytes come.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(64), qMax(reply.size(), qsizetype(1))}) {
        try {
            const DayAndRunning decoded = readInPieces(reply, piece);
            QVERIFY2(thorough.has_value(), qPrintable(failure));
            QCOMPARE(decoded, *thorough);
        } catch (const DecodingError &error) {
            QVERIFY2(!thorough, qPrintable(u"in pieces of "_s + QString::number(piece)));
            QCOMPARE(error.description(), failure);
        }
    }
}

void EntriesReplyTest::shouldReadALongListTheFastWay()
{
    // 2,000 entries of today, every other one with a project, the last running;
    // their projects' ids are twelve, more than the reading shares.
    QByteArray items;
    for (int index = 0; index < 2000; ++index) {
        if (index > 0)
            items += ',';
        const QByteArray id = "e" + QByteArray::number(index);
        const QByteArray more = R"("description":"Entry )" + QByteArray::number(index) + R"(","projectId":"p)" +
                                QByteArray::number(index % 12) + '"' +
                                (index % 2 ? R"(,"project":{"id":"p1","name":"Engine","color":"#E91E63",)"
                                             R"("archived":false,"billable":true,"workspaceId":"ws1"})"
                                           : "");
        items += entry(id, more, index == 1999 ? "null" : R"("2024-03-05T09:00:00Z")");
    }
    const std::optional<DayAndRunning> quick = DayAndRunning::decodeFast(list(items), now);
    QVERIFY(quick);
    QCOMPARE(*quick, DayAndRunning::decodeThorough(list(items), now));
    QCOMPARE(quick->day.size(), 2000);
    QCOMPARE(quick->running->id, u"e1999"_s);
    QCOMPARE(quick->day.at(1).project->name, u"Engine"_s);
    QCOMPARE(quick->day.at(1).description, u"Entry 1"_s);
    QCOMPARE(quick->day.at(1999).projectId, u"p7"_s);

    // The ids that every entry repeats are one string each, not 2,000.
    QCOMPARE(quick->day.at(1999).userId.constData(), quick->day.at(0).userId.constData());
    QCOMPARE(quick->day.at(1999).workspaceId.constData(), quick->day.at(0).workspaceId.constData());
    QCOMPARE(quick->day.at(1992).projectId->constData(), quick->day.at(0).projectId->constData());
}

namespace {
// `count` entries of other days, one a day back from 2024-03-04, with today's
// three and a running one among them at `todayAt`; an entry is about 200 bytes.
QList<QByteArray> history(int count, int todayAt)
{
    QList<QByteArray> items;
    const QDate today(2024, 3, 5);
    for (int index = 0; index < count; ++index) {
        if (index == todayAt) {
            items << entry("t1") << entry("t2", R"("description":"Running","projectId":"p1")", "null")
                  << entry("t3", R"("description":"Review")");
        }
        const QByteArray day = today.addDays(-1 - index % 2000).toString(Qt::ISODate).toLatin1();
        items << R"({"id":"h)" + QByteArray::number(index) + R"(","description":"Older work )" +
                     QByteArray::number(index) + R"(","timeInterval":{"start":")" + day + R"(T08:00:00Z","end":")" +
                     day + R"(T09:00:00Z"},"billable":false,"projectId":"p2","userId":"u1","workspaceId":"ws1"})";
    }
    return items;
}

QByteArray joined(const QList<QByteArray> &items)
{
    return '[' + items.join(",\n") + ']';
}
} // namespace

void EntriesReplyTest::shouldReadAHistoryInPartsAsAWhole_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure"); // empty: the reply reads

    // 6,000 entries, over 1 MB: the reply is read in several parts.
    const QList<QByteArray> items = history(6000, 3000);
    QTest::newRow("the day in the middle of a long history") << joined(items) << QString();
    QTest::newRow("the day at the end") << joined(history(6000, 5999)) << QString();

    QList<QByteArray> lateFault = items;
    lateFault[5800].replace(R"("billable":false)", R"("billable":"no")");
    QTest::newRow("an entry of another day fails in a late part")
        << joined(lateFault)
        << u"The server's reply could not be read: key \"billable\" of a time entry holds text where true or "
           u"false is expected (in item 5801 of the list)"_s;

    // An item that fails early, and JSON broken further on: the broken JSON
    // is what the whole reply's reading names.
    QList<QByteArray> both = lateFault;
    both[10].replace(R"("billable":false)", R"("billable":1)");
    both[5900].replace(R"("end":)", R"("end" )");
    QTest::newRow("a failing item early, broken JSON late") << joined(both) << QString();
    QTest::newRow("the list cut short in a late part") << joined(items).chopped(300) << QString();
}

void EntriesReplyTest::shouldReadAHistoryInPartsAsAWhole()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);

    const auto [whole, wholeFailure] = readWhole(reply);
    if (!failure.isEmpty())
        QCOMPARE(wholeFailure, failure);

    try {
        const DayAndRunning read = readInPieces(reply, 16 * 1024);
        QVERIFY2(whole, qPrintable(wholeFailure));
        QCOMPARE(read, *whole);
        QCOMPARE(read.day.size(), 3);
        QCOMPARE(read.running->id, u"t2"_s);
        QCOMPARE(read.running->description, u"Running"_s);
    } catch (const DecodingError &error) {
        QVERIFY(!whole);
        QCOMPARE(error.description(), wholeFailure);
    }
}

void EntriesReplyTest::shouldStopAtAnItemTooLong()
{
    // A service that never ends an item is stopped at the item's bound, not
    // at the end of memory.
    EntryListStream stream(now);
    stream.feed(QByteArray("[" + entry("a") + R"(,{"id":"b","description":")"));
    const QByteArray block(1024 * 1024, 'x');
    QString failure;
    try {
        for (int index = 0; index < 40; ++index)
            stream.feed(block);
    } catch (const DecodingError &error) {
        failure = error.description();
    }
    QCOMPARE(failure, u"The server's reply could not be read: an item of the list is longer than 16 MB "
                      u"(in item 2 of the list)"_s);
}

QTEST_GUILESS_MAIN(EntriesReplyTest)
#include "EntriesReplyTest.moc"
