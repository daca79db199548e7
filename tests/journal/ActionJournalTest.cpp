/*
 * Exercises the action journal on real files in temporary directories: round trips, damaged
 * contents, writers killed midway and two processes writing at once. The executable plays two
 * parts, since the process tests start it again with `--append`, a directory and a count, and main
 * then appends actions instead of running tests. Parent and child share nothing but the journal
 * directory, so what one wrote is checked by reading it back in the other.
 */
#include "journal/ActionJournal.h"
#include "model/Instant.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives predictable, distinct instants: 0 is 2027-01-15T08:00:00Z and 60 is a minute later. The
// markup in the description checks that such text survives the round trip.
KeptAction startAt(int second)
{
    return KeptAction::start(Instant::format(QDateTime::fromSecsSinceEpoch(1'800'000'000 + second, Qt::UTC)),
                             u"ws-1"_s, u"Task <b>%1</b>"_s.arg(second), std::nullopt, false);
}

// The child's side: appends `count` actions one write at a time, as fast as it can.
int appendForever(const QString &directory, int count)
{
    const ActionJournal journal(directory);
    // A count of 0 never ends the loop, so such a child runs until it is killed.
    for (int i = 0; count == 0 || i < count; ++i)
        journal.update([i](QList<KeptAction> &actions) { actions.append(startAt(i)); });
    return 0;
}

} // namespace

// Qt Test runs the private slots as tests; the one ending in `_data` supplies the rows for its
// namesake.
class ActionJournalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldKeepActionsAsWritten();
    void shouldSetADamagedJournalAside_data();
    void shouldSetADamagedJournalAside();
    void shouldNeverLeaveATornJournal();
    void shouldLoseNoActionOfTwoWriters();
};

void ActionJournalTest::shouldKeepActionsAsWritten()
{
    QTemporaryDir home;
    // The test does not create these subdirectories, so the first read meets a missing path and
    // the first update has to cope with it.
    const ActionJournal journal(home.path() + u"/state/tallivo-menu"_s);
    QVERIFY(journal.read().actions.isEmpty()); // no file yet: nothing kept

    const KeptAction start = startAt(1);
    const KeptAction stop =
        KeptAction::stop(startAt(60).at, u"ws-1"_s, u"entry-\"7\""_s, /*onlyThatEntry=*/true);
    const KeptAction plainStop = KeptAction::stop(startAt(90).at, u"ws-1"_s, std::nullopt);
    journal.update([&](QList<KeptAction> &actions) { actions << start << stop << plainStop; });

    const ActionJournal::Read read = journal.read();
    QCOMPARE(read.actions, (QList<KeptAction>{start, stop, plainStop}));
    QVERIFY(read.setAside.isEmpty());
    // Masking leaves just the group and other read bits, and both must be off.
    QCOMPARE(QFile::permissions(journal.filePath()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    journal.update([](QList<KeptAction> &actions) { actions.removeFirst(); });
    QCOMPARE(journal.read().actions, (QList<KeptAction>{stop, plainStop}));
}

void ActionJournalTest::shouldSetADamagedJournalAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("{\"format\":1,\"actions\":[{\"id\"");
    QTest::newRow("another format") << QByteArray(R"({"format":2,"actions":[]})");
    QTest::newRow("an action without its instant")
        << QByteArray(R"({"format":1,"actions":[{"id":"a","kind":"start","workspaceId":"ws-1"}]})");
    QTest::newRow("an unknown kind")
        << QByteArray(R"({"format":1,"actions":[{"id":"a","kind":"pause","at":"2027-01-15T08:00:00Z","workspaceId":"w"}]})");
    // The explicit length is needed because the first byte is NUL, which would otherwise end the
    // string at once.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
}

void ActionJournalTest::shouldSetADamagedJournalAside()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir home;
    const ActionJournal journal(home.path());
    QFile file(journal.filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes to disk before the journal reads them.
    file.close();

    const ActionJournal::Read read = journal.read();
    QVERIFY(read.actions.isEmpty());
    QVERIFY(!read.setAside.isEmpty());
    QFile aside(read.setAside);
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), bytes); // kept as it was, for reading by hand
    QVERIFY(!QFile::exists(journal.filePath()));

    // The journal goes on from empty.
    journal.update([](QList<KeptAction> &actions) { actions.append(startAt(5)); });
    QCOMPARE(journal.read().actions.size(), 1);
}

void ActionJournalTest::shouldNeverLeaveATornJournal()
{
    // A writer killed at any moment leaves a journal that reads whole.
    QTemporaryDir home;
    const ActionJournal journal(home.path());
    for (int round = 0; round < 8; ++round) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {u"--append"_s, home.path(), u"0"_s});
        QVERIFY(writer.waitForStarted());
        // The wait grows from 60 ms in round 0 to 319 ms in round 7, so the kills land at
        // different points of the writing. Each round continues on the journal the last killed
        // writer left.
        QTest::qWait(60 + 37 * round);
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        const ActionJournal::Read read = journal.read();
        // Damage would show as a file set aside; the number of actions is left open, as it depends
        // on timing.
        QVERIFY2(read.setAside.isEmpty(), qPrintable(u"round %1"_s.arg(round)));
    }
}

void ActionJournalTest::shouldLoseNoActionOfTwoWriters()
{
    QTemporaryDir home;
    const ActionJournal journal(home.path());
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {u"--append"_s, home.path(), u"40"_s});
    QVERIFY(other.waitForStarted());
    // Runs here while the child does the same, so the updates can interleave. Both append the same
    // 40 instants, and 80 must remain: a lost update or a merged duplicate would lower the count.
    appendForever(home.path(), 40);
    QVERIFY(other.waitForFinished());
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(journal.read().actions.size(), 80);
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Four arguments include the program name. This has to come before qExec, or the child would
    // pass `--append` to Qt Test instead of writing.
    if (arguments.size() == 4 && arguments.at(1) == u"--append"_s)
        return appendForever(arguments.at(2), arguments.at(3).toInt());
    ActionJournalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ActionJournalTest.moc"
