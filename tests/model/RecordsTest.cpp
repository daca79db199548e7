/*
 * Checks how JSON replies become records and how requests become JSON. Decoding is driven by a
 * table that names a record type, the reply bytes and the expected problem; a helper picks the
 * matching decoder and turns a thrown DecodingError into text. Two further tests look at the
 * decoded values themselves, above all at the difference between an absent and an empty field. The
 * encoding tests compare compact JSON byte for byte, and the stop test goes the whole way from a
 * received entry to the body sent back.
 */
#include "model/DecodingError.h"
#include "model/JsonRecordReader.h"
#include "model/Project.h"
#include "model/StopRequest.h"
#include "model/TallivoUser.h"
#include "model/TimeEntry.h"
#include "model/TimeEntryRequest.h"
#include "model/Workspace.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Serves both as a complete reply and as the project embedded in an entry, so a change here
// affects both uses.
const QByteArray projectJson =
    R"({"id":"p1","name":"Engine","color":"#E91E63","archived":false,"billable":true,"workspaceId":"ws1"})";

// Builds a finished entry and adds further members to it. `fields` holds bare members such as
// "description":42, without braces or a leading comma. The literal leaves the object open, and the
// closing brace is added at the end.
QByteArray entryJson(const QByteArray &fields)
{
    QByteArray json =
        R"({"id":"e1","timeInterval":{"start":"2024-03-05T14:07:09Z","end":"2024-03-05T15:07:09Z",
        "duration":"PT1H"},"billable":false,"userId":"u1","workspaceId":"ws1")";
    // The comma is added just when something follows it, since JSON allows none before the closing
    // brace.
    if (!fields.isEmpty())
        json += ',' + fields;
    return json + '}';
}

// Decodes `json` as the named record and returns the error text, empty on success.
QString decodingProblem(const QString &record, const QByteArray &json)
{
    // Decoded values are thrown away, as the table is about acceptance and messages. A
    // DecodingError alone is turned into text; another exception would leave this function and not
    // be mistaken for a decoding problem.
    try {
        // The names are those in the "record" column. A misspelt one ends in qFatal(), which stops
        // the program, because returning normally would look like a successful decoding.
        if (record == u"user")
            (void)JsonReply::decodeObject<TallivoUser>(json);
        else if (record == u"workspace")
            (void)JsonReply::decodeObject<Workspace>(json);
        else if (record == u"project")
            (void)JsonReply::decodeObject<Project>(json);
        else if (record == u"entry")
            (void)JsonReply::decodeObject<TimeEntry>(json);
        else if (record == u"entries")
            (void)JsonReply::decodeList<TimeEntry>(json);
        else if (record == u"workspaces")
            (void)JsonReply::decodeList<Workspace>(json);
        else
            qFatal("unknown record");
    } catch (const DecodingError &error) {
        return error.description();
    }
    return {};
}
} // namespace

class RecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldDecodeOrRejectByTheRules_data();
    void shouldDecodeOrRejectByTheRules();
    void shouldDecodeEveryFieldOfAUser();
    void shouldDecodeOptionalFieldsOfAnEntry();
    void shouldEncodeStartBodyWithOnlyPresentFields_data();
    void shouldEncodeStartBodyWithOnlyPresentFields();
    void shouldEncodeStopBody_data();
    void shouldEncodeStopBody();
};

void RecordsTest::shouldDecodeOrRejectByTheRules_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    // Empty when the record must decode; else a part of the message it must fail with.
    QTest::addColumn<QString>("problem");

    // The members come without braces and without "defaultWorkspace", so that the rows can leave
    // that key out, set it to null or give it a text.
    const QByteArray user =
        R"("id":"u1","email":"ada@example.com","name":"Ada","activeWorkspace":"ws1","status":"ACTIVE")";
    QTest::newRow("user complete, extra keys ignored")
        << u"user"_s << '{' + user + R"(,"defaultWorkspace":"ws1","settings":{"x":1},"memberships":[]})"
        << QString();
    QTest::newRow("user without defaultWorkspace")
        << u"user"_s << '{' + user + '}' << uR"(key "defaultWorkspace" of a user is missing)"_s;
    // For a required key, null fails just as a missing key does, but with a message of its own, so
    // the two cases can be told apart.
    QTest::newRow("user with defaultWorkspace null")
        << u"user"_s << '{' + user + R"(,"defaultWorkspace":null})"
        << uR"(key "defaultWorkspace" of a user is null)"_s;
    QTest::newRow("user with a number for a text")
        << u"user"_s
        << QByteArray(
               R"({"id":7,"email":"","name":"","activeWorkspace":"","defaultWorkspace":"","status":""})")
        << uR"(key "id" of a user holds a number where text is expected)"_s;
    // Required means present and of the right type, not filled in: empty texts decode without a
    // problem.
    QTest::newRow("user with empty texts")
        << u"user"_s
        << QByteArray(R"({"id":"","email":"","name":"","activeWorkspace":"",)"
                      R"("defaultWorkspace":"","status":""})")
        << QString();

    QTest::newRow("workspace") << u"workspace"_s << QByteArray(R"({"id":"ws1","name":"Main","extra":true})")
                               << QString();
    QTest::newRow("workspace without name")
        << u"workspace"_s << QByteArray(R"({"id":"ws1"})") << uR"(key "name" of a workspace is missing)"_s;

    QTest::newRow("project") << u"project"_s << projectJson << QString();
    QTest::newRow("project without archived")
        << u"project"_s
        << QByteArray(R"({"id":"p","name":"n","color":"#fff","billable":true,"workspaceId":"w"})")
        << uR"(key "archived" of a project is missing)"_s;
    // Types are not converted. The text "true" is refused where a JSON true or false is expected.
    QTest::newRow("project with billable as text")
        << u"project"_s
        << QByteArray(
               R"({"id":"p","name":"n","color":"#fff","archived":false,"billable":"true","workspaceId":"w"})")
        << uR"(key "billable" of a project holds text where true or false is expected)"_s;

    QTest::newRow("entry finished") << u"entry"_s << entryJson({}) << QString();
    // The usual form of a running entry: the end is null, which has to decode, whereas a missing
    // start further down has to fail.
    QTest::newRow("entry running, end and duration null")
        << u"entry"_s
        << QByteArray(
               R"({"id":"e1","timeInterval":{"start":"2024-03-05T14:07:09Z","end":null,"duration":null},)"
               R"("billable":false,"userId":"u1","workspaceId":"ws1"})")
        << QString();
    QTest::newRow("entry with description of the wrong type")
        << u"entry"_s << entryJson(R"("description":42)")
        << uR"(key "description" of a time entry holds a number where text is expected)"_s;
    // An optional key may be missing or null, but a value of the wrong type fails the whole entry
    // instead of being treated as absent.
    QTest::newRow("entry with projectId of the wrong type")
        << u"entry"_s << entryJson(R"("projectId":["p1"])")
        << uR"(key "projectId" of a time entry holds a list where text is expected)"_s;
    QTest::newRow("entry with an embedded project")
        << u"entry"_s << entryJson(R"("project":)" + projectJson) << QString();
    // The message names the innermost record first and then, in brackets, where it sits. Without
    // that part a fault in an embedded project would read like one in a project of its own.
    QTest::newRow("entry with an embedded project lacking color")
        << u"entry"_s
        << entryJson(R"("project":{"id":"p","name":"n","archived":false,"billable":true,"workspaceId":"w"})")
        << uR"(key "color" of a project is missing (in "project" of a time entry))"_s;
    QTest::newRow("entry with project null") << u"entry"_s << entryJson(R"("project":null)") << QString();
    QTest::newRow("entry with project as text")
        << u"entry"_s << entryJson(R"("project":"p1")")
        << uR"(key "project" of a time entry holds text where an object is expected)"_s;
    QTest::newRow("entry without timeInterval")
        << u"entry"_s << QByteArray(R"({"id":"e","billable":false,"userId":"u","workspaceId":"w"})")
        << uR"(key "timeInterval" of a time entry is missing)"_s;
    QTest::newRow("entry whose interval has no start")
        << u"entry"_s
        << QByteArray(
               R"({"id":"e","timeInterval":{"end":null},"billable":false,"userId":"u","workspaceId":"w"})")
        << uR"(key "start" of a time interval is missing (in "timeInterval" of a time entry))"_s;
    // The text "x" as start is not what the row expects to be reported; the number given as end
    // is. Just the beginning of the message is listed, which is enough because the test looks for
    // a part of it.
    QTest::newRow("entry with a numeric end")
        << u"entry"_s
        << QByteArray(
               R"({"id":"e","timeInterval":{"start":"x","end":5},"billable":false,"userId":"u","workspaceId":"w"})")
        << uR"(key "end" of a time interval holds a number where text is expected)"_s;

    QTest::newRow("list of entries, all good")
        << u"entries"_s << '[' + entryJson({}) + ',' + entryJson(R"("description":"")") + ']' << QString();
    QTest::newRow("empty list") << u"entries"_s << QByteArray("[]") << QString();
    // One bad item fails the list, and the good first item is not handed back. Items are counted
    // from 1, so the second is item 2, and its place is added after the place within the entry.
    QTest::newRow("list failing as a whole on its second item")
        << u"entries"_s
        << '[' + entryJson({}) + ',' +
               entryJson(
                   R"("project":{"id":"p","name":"n","archived":false,"billable":true,"workspaceId":"w"})") +
               ']'
        << uR"(key "color" of a project is missing (in "project" of a time entry, in item 2 of the list))"_s;
    QTest::newRow("list holding a non-object")
        << u"workspaces"_s << QByteArray(R"([{"id":"a","name":"b"}, "c"])")
        << u"an item of the list is not a JSON object (in item 2 of the list)"_s;
    QTest::newRow("object where a list is expected")
        << u"workspaces"_s << QByteArray(R"({"id":"a","name":"b"})") << u"the reply is not a JSON list"_s;
    // The kind of the outermost value has to match the decoder called: an empty list is valid JSON
    // but no object.
    QTest::newRow("list where an object is expected")
        << u"user"_s << QByteArray("[]") << u"the reply is not a JSON object"_s;
    QTest::newRow("not JSON") << u"user"_s << QByteArray("<html>Bad gateway</html>")
                              << u"the reply is not valid JSON"_s;
    // No bytes at all is an invalid reply, unlike "[]" above, which decodes as a list without
    // items.
    QTest::newRow("empty reply") << u"workspaces"_s << QByteArray() << u"the reply is not valid JSON"_s;
}

void RecordsTest::shouldDecodeOrRejectByTheRules()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QString, problem);

    const QString actual = decodingProblem(record, json);
    if (problem.isEmpty()) {
        QCOMPARE(actual, QString());
    } else {
        // If a bad reply decodes after all, `actual` is empty and this check fails. The fixed
        // opening is tested once here, so the rows can list just the part that differs.
        QVERIFY2(actual.startsWith(u"The server's reply could not be read: "), qPrintable(actual));
        QVERIFY2(actual.contains(problem), qPrintable(actual));
    }
}

void RecordsTest::shouldDecodeEveryFieldOfAUser()
{
    const auto user = JsonReply::decodeObject<TallivoUser>(
        R"({"id":"u1","email":"ada@example.com","name":"Ada","activeWorkspace":"ws1",)"
        R"("defaultWorkspace":"ws2","status":"ACTIVE"})");
    // The two workspace ids differ on purpose of the comparison: with ws1 and ws2 a mix-up of the
    // active and the default workspace shows. The outer parentheses keep the commas between the
    // braces inside one macro argument.
    QCOMPARE(user, (TallivoUser{u"u1"_s, u"ada@example.com"_s, u"Ada"_s, u"ws1"_s, u"ws2"_s, u"ACTIVE"_s}));
}

void RecordsTest::shouldDecodeOptionalFieldsOfAnEntry()
{
    // Missing or null is absent; an empty text is present.
    const auto withoutKeys = JsonReply::decodeObject<TimeEntry>(
        R"({"id":"e1","timeInterval":{"start":"2024-03-05T14:07:09Z"},"billable":true,"userId":"u1","workspaceId":"w"})");
    QCOMPARE(withoutKeys.description, std::nullopt);
    QCOMPARE(withoutKeys.projectId, std::nullopt);
    QCOMPARE(withoutKeys.project, std::nullopt);
    QCOMPARE(withoutKeys.timeInterval.end, std::nullopt);
    QCOMPARE(withoutKeys.timeInterval.duration, std::nullopt);
    // True is the telling value here, as a false could also come from a default that was not
    // overwritten.
    QCOMPARE(withoutKeys.billable, true);

    // The keys are present but null, and have to give the same absent values as the missing keys
    // above.
    const auto withNulls = JsonReply::decodeObject<TimeEntry>(
        entryJson(R"("description":null,"projectId":null,"project":null)"));
    QCOMPARE(withNulls.description, std::nullopt);
    QCOMPARE(withNulls.projectId, std::nullopt);

    const auto withValues = JsonReply::decodeObject<TimeEntry>(
        entryJson(R"("description":"","projectId":"p1","project":)" + projectJson));
    // The optional has to hold a value, which is then empty; std::nullopt would not compare equal.
    // A null and an empty QString do compare equal, so either form passes.
    QCOMPARE(withValues.description, std::optional<QString>(QString()));
    QVERIFY(withValues.description->isEmpty());
    QCOMPARE(withValues.projectId, std::optional<QString>(u"p1"_s));
    QCOMPARE(withValues.project->color, u"#E91E63"_s);
    QCOMPARE(withValues.project->billable, true);
    QCOMPARE(withValues.timeInterval.end, std::optional<QString>(u"2024-03-05T15:07:09Z"_s));
    QCOMPARE(withValues.timeInterval.duration, std::optional<QString>(u"PT1H"_s));
}

void RecordsTest::shouldEncodeStartBodyWithOnlyPresentFields_data()
{
    QTest::addColumn<TimeEntryRequest>("request");
    QTest::addColumn<QByteArray>("expected");

    // The values stand for start, end, description, project id and billable, in that order. The
    // expected keys are in alphabetical order because QJsonObject keeps them sorted, whatever
    // order the fields have.
    QTest::newRow("only start and billable")
        << TimeEntryRequest{u"2024-03-05T14:07:09Z"_s, std::nullopt, std::nullopt, std::nullopt, false}
        << QByteArray(R"({"billable":false,"start":"2024-03-05T14:07:09Z"})");
    QTest::newRow("every field")
        << TimeEntryRequest{u"2024-03-05T14:07:09Z"_s, u"2024-03-05T15:00:00Z"_s, u"Writing"_s, u"p1"_s, true}
        << QByteArray(R"({"billable":true,"description":"Writing","end":"2024-03-05T15:00:00Z",)"
                      R"("projectId":"p1","start":"2024-03-05T14:07:09Z"})");
    // Whether a key is written depends on the optional holding a value, not on the text. The empty
    // description appears, while the absent end and project id leave no key behind.
    QTest::newRow("empty description is still written")
        << TimeEntryRequest{u"s"_s, std::nullopt, QString(), std::nullopt, false}
        << QByteArray(R"({"billable":false,"description":"","start":"s"})");
}

void RecordsTest::shouldEncodeStartBodyWithOnlyPresentFields()
{
    QFETCH(TimeEntryRequest, request);
    QFETCH(QByteArray, expected);
    // The compact form has no blanks or line breaks, so the expected bytes can be written down
    // exactly.
    QCOMPARE(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact), expected);
}

// The rows start from a received entry, not from a ready request, and expect the body that would
// stop it at 16:00 UTC.
void RecordsTest::shouldEncodeStopBody_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("expected");

    // The start text goes back as received, even in a form the writer never makes.
    QTest::newRow("no description, no project")
        << QByteArray(R"({"id":"e1","timeInterval":{"start":"2024-03-05T15:07:09+01:00"},"billable":true,)"
                      R"("userId":"u","workspaceId":"w"})")
        << QByteArray(R"({"billable":true,"description":"","end":"2024-03-05T16:00:00Z",)"
                      R"("start":"2024-03-05T15:07:09+01:00"})");
    // The null end gives way to the stop time, while description, project and billable are carried
    // over from the entry.
    QTest::newRow("description and project")
        << QByteArray(
               R"({"id":"e1","timeInterval":{"start":"2024-03-05T14:07:09Z","end":null},"billable":false,)"
               R"("description":"Review","projectId":"p1","userId":"u","workspaceId":"w"})")
        << QByteArray(R"({"billable":false,"description":"Review","end":"2024-03-05T16:00:00Z",)"
                      R"("projectId":"p1","start":"2024-03-05T14:07:09Z"})");
}

void RecordsTest::shouldEncodeStopBody()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, expected);
    // The entry passes through the real decoder first, so the test also shows that the start text
    // survives decoding unchanged.
    const auto running = JsonReply::decodeObject<TimeEntry>(entry);
    const StopRequest body = StopRequest::stopping(running, u"2024-03-05T16:00:00Z"_s);
    QCOMPARE(QJsonDocument(body.toJson()).toJson(QJsonDocument::Compact), expected);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RecordsTest)
#include "RecordsTest.moc"
