/*
 * Checks the text side of the commands without starting the program or asking the service. One
 * test feeds argument lists to Command::parse and compares the whole result with the expected
 * Command. The other two turn a timer state, or a filled AppState, into a StatusReport and compare
 * what a terminal and the bars would read from it. Each test takes its rows from the _data method
 * of the same name, and Qt Test runs the body once per row. Elapsed times come out exact because
 * rows and bodies use the same fixed instant as now.
 */
#include "app/commands/CommandLine.h"
#include "app/commands/StatusReport.h"
#include "model/AppState.h"
#include "model/Instant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Builds the Command a row expects. The defaults stand for what parse must give when an argument
// is left out, so a row names only the parts it sets. An absent description differs from an empty
// one here: a parser returning an empty string instead of none fails the comparison.
Command command(Command::Kind kind, std::optional<QString> description = {}, std::optional<QString> project = {},
                Command::Format format = Command::Format::Line, bool follow = false)
{
    return Command{kind, std::move(description), std::move(project), format, follow};
}

// An entry that began secondsAgo before now. Its end is left unset, which is what marks an entry
// as still running.
TimeEntry running(qint64 secondsAgo, const QDateTime &now, std::optional<QString> description,
                  std::optional<QString> projectId)
{
    TimeEntry entry;
    entry.id = u"r"_s;
    entry.description = std::move(description);
    entry.projectId = std::move(projectId);
    entry.timeInterval.start = Instant::format(now.addSecs(-secondsAgo));
    return entry;
}
} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadTheCommandLine_data();
    void shouldReadTheCommandLine();
    void shouldTellTheStatus_data();
    void shouldTellTheStatus();
    void shouldTellTheStoresNotes_data();
    void shouldTellTheStoresNotes();
};

void CommandLineTest::shouldReadTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::optional<Command>>("expected"); // absent: a usage error

    using Kind = Command::Kind;
    // An empty optional: the rows below that use it expect parse to return no command at all, not
    // a command of some error kind.
    const std::optional<Command> usageError;
    QTest::newRow("nothing: the program") << QStringList() << std::optional(command(Kind::Run));
    QTest::newRow("start") << QStringList{u"start"_s} << std::optional(command(Kind::Start));
    // Arguments are joined with one space, while spaces inside a single argument stay: the two in
    // "the  loop" must survive.
    QTest::newRow("start, words joined")
        << QStringList{u"start"_s, u"Sketch"_s, u"the  loop"_s} << std::optional(command(Kind::Start, u"Sketch the  loop"_s));
    QTest::newRow("start with a project, either way")
        << QStringList{u"start"_s, u"--project"_s, u"Web site"_s, u"Fix"_s}
        << std::optional(command(Kind::Start, u"Fix"_s, u"Web site"_s));
    // Without words the description stays absent even though a project is given.
    QTest::newRow("--project=")
        << QStringList{u"start"_s, u"--project=p-1"_s} << std::optional(command(Kind::Start, {}, u"p-1"_s));
    // The "--" ends the options, so what follows is description text even with leading dashes. The
    // "--" itself is not part of it.
    QTest::newRow("a description that looks like an option")
        << QStringList{u"start"_s, u"--"_s, u"--verbose"_s, u"-x"_s}
        << std::optional(command(Kind::Start, u"--verbose -x"_s));
    QTest::newRow("stop") << QStringList{u"stop"_s} << std::optional(command(Kind::Stop));
    QTest::newRow("continue") << QStringList{u"continue"_s} << std::optional(command(Kind::Continue));
    QTest::newRow("toggle") << QStringList{u"toggle"_s} << std::optional(command(Kind::Toggle));
    QTest::newRow("show") << QStringList{u"show"_s} << std::optional(command(Kind::Show));
    QTest::newRow("status --json --follow")
        << QStringList{u"status"_s, u"--follow"_s, u"--json"_s}
        << std::optional(command(Kind::Status, {}, {}, Command::Format::Json, true));
    QTest::newRow("status --format polybar --follow")
        << QStringList{u"status"_s, u"--format"_s, u"polybar"_s, u"--follow"_s}
        << std::optional(command(Kind::Status, {}, {}, Command::Format::Polybar, true));
    // Also shows that the two spellings set one and the same field: --json chooses Json, then
    // --format=line puts Line back.
    QTest::newRow("--format=line after --json: the last one counts")
        << QStringList{u"status"_s, u"--json"_s, u"--format=line"_s}
        << std::optional(command(Kind::Status, {}, {}, Command::Format::Line));
    QTest::newRow("--help") << QStringList{u"--help"_s} << std::optional(command(Kind::Help));
    QTest::newRow("--version") << QStringList{u"--version"_s} << std::optional(command(Kind::Version));

    QTest::newRow("an unknown command") << QStringList{u"begin"_s} << usageError;
    // Known to status, but options are checked against the command they follow, so stop must
    // refuse it.
    QTest::newRow("an option of another command") << QStringList{u"stop"_s, u"--json"_s} << usageError;
    QTest::newRow("words where none go") << QStringList{u"status"_s, u"now"_s} << usageError;
    QTest::newRow("--project without its value") << QStringList{u"start"_s, u"--project"_s} << usageError;
    // The value is there but holds just a space, and that counts as a missing value instead of a
    // project with a blank name.
    QTest::newRow("--project with a blank value") << QStringList{u"start"_s, u"--project= "_s} << usageError;
    QTest::newRow("an option first") << QStringList{u"--json"_s} << usageError;
    QTest::newRow("an unknown format") << QStringList{u"status"_s, u"--format"_s, u"xml"_s} << usageError;
    QTest::newRow("--format without its value") << QStringList{u"status"_s, u"--format"_s} << usageError;
}

void CommandLineTest::shouldReadTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(std::optional<Command>, expected);
    QString error;
    const std::optional<Command> parsed = Command::parse(arguments, &error);
    QCOMPARE(parsed, expected);
    // Error text and result exclude each other: a usage error must come with a text to print, and
    // a good command must leave the text empty.
    QCOMPARE(error.isEmpty(), expected.has_value());
}

void CommandLineTest::shouldTellTheStatus_data()
{
    QTest::addColumn<TimerState>("state");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("polybar"); // empty: the line as it is

    // Has to equal the instant in shouldTellTheStatus, since the start times are counted back from
    // this one and the elapsed time is measured to that one. With 3725 seconds the report shows
    // 1:02:05, that is 3600 + 120 + 5.
    const QDateTime now = QDateTime::fromString(u"2026-12-17T10:00:00Z"_s, Qt::ISODate);
    // The line break in the description turns into a space, as a report's line has to stay a
    // single line.
    QTest::newRow("running, with a project")
        << TimerState::running(running(3725, now, u"Sketch\nthe loop"_s, u"p-1"_s)) << true
        << u"1:02:05 Sketch the loop · Website"_s
        << uR"({"alt":"running","class":"running","text":"1:02:05","tooltip":"Sketch the loop · Website"})"_s
        << QString();
    // What someone typed is text to every bar: waybar reads Pango markup,
    // polybar %{…} tags (its A tags run a command on a click; 3.6 knows no
    // escape, later releases read "%%" as one percent sign).
    QTest::newRow("running, markup and tags in the description and the project")
        << TimerState::running(running(3725, now, u"R&D <b>sync</b> %{A1:touch /tmp/x:}x%{A} 100%%{A1:y:}"_s, u"p-2"_s))
        << true << u"1:02:05 R&D <b>sync</b> %{A1:touch /tmp/x:}x%{A} 100%%{A1:y:} · Ops & <i>Co</i>"_s
        << uR"({"alt":"running","class":"running","text":"1:02:05","tooltip":"R&amp;D &lt;b&gt;sync&lt;/b&gt; %{A1:touch /tmp/x:}x%{A} 100%%{A1:y:} · Ops &amp; &lt;i&gt;Co&lt;/i&gt;"})"_s
        << u"1:02:05 R&D <b>sync</b> %\u200B{A1:touch /tmp/x:}x%\u200B{A} 100%\u200B%\u200B{A1:y:} · Ops & <i>Co</i>"_s;
    // The line carries the full message, but the JSON text is just "error" and leaves the message
    // to the tooltip, where it is escaped.
    QTest::newRow("a failure with markup")
        << TimerState::error(u"Server error <500> & more"_s) << true << u"Server error <500> & more"_s
        << uR"({"alt":"error","class":"error","text":"error","tooltip":"Server error &lt;500&gt; &amp; more"})"_s
        << QString();
    // Below an hour the hours are dropped, so 5 seconds read 0:05. With neither description nor
    // project the line is the time alone, and the tooltip falls back to a general text.
    QTest::newRow("running, nothing said")
        << TimerState::running(running(5, now, std::nullopt, std::nullopt)) << true << u"0:05"_s
        << uR"({"alt":"running","class":"running","text":"0:05","tooltip":"Timer running"})"_s
        << QString();
    QTest::newRow("idle") << TimerState::idle() << true << u"idle"_s
                          << uR"({"alt":"idle","class":"idle","text":"idle","tooltip":"No timer running"})"_s
        << QString();
    QTest::newRow("a failure") << TimerState::error(u"Invalid API key"_s) << true << u"Invalid API key"_s
                               << uR"({"alt":"error","class":"error","text":"error","tooltip":"Invalid API key"})"_s
        << QString();
    // The state is idle here too; the missing configuration takes precedence over it in all the
    // outputs.
    QTest::newRow("no credentials")
        << TimerState::idle() << false << u"API key not configured"_s
        << uR"({"alt":"not-configured","class":"not-configured","text":"not configured","tooltip":"API key not configured"})"_s
        << QString();
}

void CommandLineTest::shouldTellTheStatus()
{
    QFETCH(TimerState, state);
    QFETCH(bool, configured);
    QFETCH(QString, line);
    QFETCH(QString, json);
    QFETCH(QString, polybar);

    // The ids match those in the rows, so the report has to look the names up. The second name
    // holds markup, to show that project names are escaped like descriptions.
    Project website;
    website.id = u"p-1"_s;
    website.name = u"Website"_s;
    Project ops;
    ops.id = u"p-2"_s;
    ops.name = u"Ops & <i>Co</i>"_s;
    const QDateTime now = QDateTime::fromString(u"2026-12-17T10:00:00Z"_s, Qt::ISODate);
    const StatusReport report = StatusReport::of(state, configured, {website, ops}, now);
    QCOMPARE(report.line, line);
    // What a bar module reads: one object on one line, these four keys.
    const QByteArray object = report.json();
    // A line break inside a string would appear in JSON as a backslash and an n, so a raw one
    // could come only from an indented layout, which would split the object over several lines.
    QVERIFY(!object.contains('\n'));
    // Compares parsed documents, so the order of keys and the spacing may differ, but a missing,
    // extra or changed key fails.
    QCOMPARE(QJsonDocument::fromJson(object), QJsonDocument::fromJson(json.toUtf8()));
    // Where the polybar text differs, a zero-width space (U+200B) follows each percent sign, so
    // that "%{" no longer stands together: "100%%{" gets one after both signs.
    QCOMPARE(report.polybar(), polybar.isEmpty() ? line : polybar);
    // The map form must lose nothing: a report rebuilt from it equals the first one.
    QCOMPARE(StatusReport::fromMap(report.toMap()), report);
}

void CommandLineTest::shouldTellTheStoresNotes_data()
{
    QTest::addColumn<TimerState>("state");
    QTest::addColumn<QStringList>("unsent");
    QTest::addColumn<QString>("staleNote");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("tooltip");

    const QDateTime now = QDateTime::fromString(u"2026-12-17T10:00:00Z"_s, Qt::ISODate);
    // Taken from AppState instead of written out, so a new wording does not break these rows.
    const QString unsent = AppState::unsentText();
    // Two actions wait, yet the line gets one suffix and the tooltip one note: what counts is
    // whether the list is empty.
    QTest::newRow("running, actions not sent")
        << TimerState::running(running(3725, now, u"Sketch"_s, std::nullopt)) << QStringList{u"a1"_s, u"a2"_s}
        << QString() << QString() << u"1:02:05 Sketch (not sent yet)"_s << u"Sketch\n"_s + unsent;
    // A break inside the notice becomes a space, because breaks in the tooltip separate one note
    // from the next. A notice alone leaves the line unchanged.
    QTest::newRow("idle, a notice with tags")
        << TimerState::idle() << QStringList() << QString() << u"The start of <b>Fix</b> was\nsent late"_s
        << u"idle"_s << u"No timer running\nThe start of <b>Fix</b> was sent late"_s;
    // Fixes the order in the tooltip: the state, the unsent note, the stale note, then the notice.
    QTest::newRow("all three")
        << TimerState::error(u"Offline"_s) << QStringList{u"a1"_s} << u"Could not update since 09:58"_s
        << u"The stop at 09:57 was not sent: no timer ran on the service"_s << u"Offline (not sent yet)"_s
        << u"Offline\n"_s + unsent +
               u"\nCould not update since 09:58\nThe stop at 09:57 was not sent: no timer ran on the service"_s;
    QTest::newRow("nothing to tell")
        << TimerState::idle() << QStringList() << QString() << QString() << u"idle"_s << u"No timer running"_s;
}

void CommandLineTest::shouldTellTheStoresNotes()
{
    QFETCH(TimerState, state);
    QFETCH(QStringList, unsent);
    QFETCH(QString, staleNote);
    QFETCH(QString, notice);
    QFETCH(QString, line);
    QFETCH(QString, tooltip);

    const QDateTime now = QDateTime::fromString(u"2026-12-17T10:00:00Z"_s, Qt::ISODate);
    AppState store;
    store.setIsConfigured(true);
    store.setTimerState(state);
    store.setUnsentActions(unsent);
    store.setStaleNote(staleNote);
    store.setNotice(notice);
    const StatusReport report = StatusReport::of(store, now);
    QCOMPARE(report.line, line);
    QCOMPARE(report.tooltip, tooltip);
    // The notes add text but must not change the class: it stays the one the bare state gives.
    QCOMPARE(report.className, StatusReport::of(state, true, {}, now).className);
    // Every bar reads it as text: waybar's tooltip markup-escaped, on lines.
    const QJsonObject object = QJsonDocument::fromJson(report.json()).object();
    // toHtmlEscaped leaves line breaks alone, so the notes remain on separate lines after
    // escaping.
    QCOMPARE(object.value(u"tooltip"_s).toString(), tooltip.toHtmlEscaped());
    // No row here has a percent sign, so polybar gets the line untouched.
    QCOMPARE(report.polybar(), line);
    QCOMPARE(StatusReport::fromMap(report.toMap()), report);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
