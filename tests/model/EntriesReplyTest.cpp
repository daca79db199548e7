#include "model/DecodingError.h"
#include "model/TimeEntry.h"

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

    std::optional<DayAndRunning> thorough;
    QString failure;
    try {
        thorough = DayAndRunning::decodeThorough(reply, now);
    } catch (const DecodingError &error) {
        failure = error.description();
    }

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

    // What the client runs gives the thorough reading's result or failure.
    try {
        const DayAndRunning decoded = DayAndRunning::decode(reply, now);
        QVERIFY2(thorough.has_value(), qPrintable(failure));
        QCOMPARE(decoded, *thorough);
    } catch (const DecodingError &error) {
        QVERIFY(!thorough);
        QCOMPARE(error.description(), failure);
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

QTEST_GUILESS_MAIN(EntriesReplyTest)
#include "EntriesReplyTest.moc"
