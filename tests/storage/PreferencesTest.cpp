/*
 * Checks that settings and the desktop autostart entry are written to disk, read back and removed
 * as expected. Two of the tests are driven by tables: a function ending in _data fills the rows,
 * and Qt Test runs its namesake once for each row. The other two change something and then look at
 * the result in another way, through a second Preferences object or a plain QFile, so that the
 * disk is tested and not just memory. The tests that touch files share one temporary folder and
 * therefore need file names that do not clash.
 */
#include "storage/Autostart.h"
#include "storage/Preferences.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The preferences file and the autostart entry, in a folder of the test's own.
class PreferencesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadWhatIsThereAndClampIt_data();
    void shouldReadWhatIsThereAndClampIt();
    void shouldWriteEachChangeAtOnce();
    void shouldQuoteTheProgramForTheExecLine_data();
    void shouldQuoteTheProgramForTheExecLine();
    void shouldWriteAndRemoveTheAutostartEntry();

private:
    QTemporaryDir m_dir;
};

void PreferencesTest::shouldReadWhatIsThereAndClampIt_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<int>("reminderHours");
    QTest::addColumn<bool>("backgroundCycle");
    QTest::addColumn<bool>("problem");

    // A null QByteArray is what keeps the file from being written; an empty literal with _ba is
    // not null and would create an empty file.
    QTest::newRow("no file: the defaults") << QByteArray() << 8 << true << false;
    QTest::newRow("as written") << "[reminder]\nhours=12\n[service]\nbackgroundCycle=false\n"_ba << 12 << false
                                << false;
    QTest::newRow("off") << "[reminder]\nhours=0\n"_ba << 0 << true << false;
    QTest::newRow("between two: the nearer") << "[reminder]\nhours=9\n"_ba << 8 << true << false;
    // A number outside the range is pulled to the nearer end, 100000 to 12 and -3 to 0, without
    // being reported as a problem. Text that cannot be read gives the default and is reported.
    QTest::newRow("out of range, high") << "[reminder]\nhours=100000\n"_ba << 12 << true << false;
    QTest::newRow("out of range, low") << "[reminder]\nhours=-3\n"_ba << 0 << true << false;
    QTest::newRow("not a number") << "[reminder]\nhours=eight\n"_ba << 8 << true << true;
    QTest::newRow("not a switch") << "[service]\nbackgroundCycle=maybe\n"_ba << 8 << true << true;
    // The _ba suffix takes its length from the literal, so the zero byte in front does not cut the
    // data short.
    QTest::newRow("damaged") << "\x00\xff\xfe[[[reminder\nhours\x01=\x02\n=]]]\n"_ba << 8 << true << true;
}

void PreferencesTest::shouldReadWhatIsThereAndClampIt()
{
    QFETCH(QByteArray, file);
    QFETCH(int, reminderHours);
    QFETCH(bool, backgroundCycle);
    QFETCH(bool, problem);

    // Named after the row, so a row does not find the file of an earlier one.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".conf"_s);
    if (!file.isNull()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    // The QFile above went out of scope, which closed it and flushed its bytes; before that the
    // file could still look empty.
    const Preferences preferences(path);
    QCOMPARE(preferences.reminderHours(), reminderHours);
    QCOMPARE(preferences.backgroundCycle(), backgroundCycle);
    QCOMPARE(!preferences.problem().isEmpty(), problem);
}

void PreferencesTest::shouldWriteEachChangeAtOnce()
{
    const QString path = m_dir.filePath(u"folder/to/make/tallivo-menu.conf"_s);
    Preferences preferences(path);
    QSignalSpy changed(&preferences, &Preferences::changed);
    // 5 is equally far from both, and the 4 expected below shows that a tie goes to the smaller.
    preferences.setReminderHours(5); // not offered: the nearer of 4 and 6
    preferences.setBackgroundCycle(false);
    preferences.setBackgroundCycle(false); // no change
    QCOMPARE(changed.count(), 2);
    QCOMPARE(preferences.reminderHours(), 4);

    // The first object is still alive, so these values were written by its setters and not by its
    // destructor.
    const Preferences again(path);
    QCOMPARE(again.reminderHours(), 4);
    QCOMPARE(again.backgroundCycle(), false);
    QCOMPARE(again.problem(), QString());
}

void PreferencesTest::shouldQuoteTheProgramForTheExecLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<std::optional<QString>>("exec");
    QTest::newRow("plain") << u"/usr/bin/tallivo-menu"_s << std::optional(u"/usr/bin/tallivo-menu"_s);
    QTest::newRow("a blank") << u"/opt/my apps/tallivo-menu"_s << std::optional(u"\"/opt/my apps/tallivo-menu\""_s);
    // A shell would run what follows the semicolon; quoted, it is a name.
    QTest::newRow("a command hidden in the name")
        << u"/tmp/a;rm -rf ~/b/tallivo-menu"_s << std::optional(u"\"/tmp/a;rm -rf ~/b/tallivo-menu\""_s);
    // There are two levels of escaping: a backslash before the character for the quotes, then each
    // backslash doubled for the file's string value. So $ gets two backslashes in front, and one
    // backslash becomes four.
    QTest::newRow("quote, dollar, backquote, backslash")
        << u"/x/\"$HOME`id`\\y"_s << std::optional(uR"("/x/\\"\\$HOME\\`id\\`\\\\y")"_s);
    QTest::newRow("a field code") << u"/x/100%u"_s << std::optional(u"/x/100%%u"_s);
    // A line break would end the Exec line and start another key, so no value is expected.
    QTest::newRow("a line break") << u"/x/a\nExec=evil"_s << std::optional<QString>();
}

void PreferencesTest::shouldQuoteTheProgramForTheExecLine()
{
    QFETCH(QString, program);
    QFETCH(std::optional<QString>, exec);
    QCOMPARE(Autostart::execValue(program), exec);
}

void PreferencesTest::shouldWriteAndRemoveTheAutostartEntry()
{
    const QString path = m_dir.filePath(u"autostart/tallivo-menu.desktop"_s);
    const Autostart autostart(path, u"/opt/my apps/tallivo-menu"_s);
    QVERIFY(!autostart.isEnabled());

    QCOMPARE(autostart.setEnabled(true), std::nullopt);
    QVERIFY(autostart.isEnabled());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    file.close();
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    // The line breaks on both sides make this match a whole line and not part of a longer one.
    QVERIFY(entry.contains("\nType=Application\n"));
    QVERIFY(entry.contains("\nExec=\"/opt/my apps/tallivo-menu\"\n"));

    // Turned off by hand in the file: read as off.
    QVERIFY(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    // The same object notices the edit, so isEnabled() goes by the file and not by the last
    // setEnabled().
    QVERIFY(!autostart.isEnabled());

    QCOMPARE(autostart.setEnabled(false), std::nullopt);
    QVERIFY(!QFile::exists(path));
    QVERIFY(!autostart.isEnabled());
    QCOMPARE(autostart.setEnabled(false), std::nullopt); // nothing to remove is no failure
}

QTEST_GUILESS_MAIN(PreferencesTest)
#include "PreferencesTest.moc"
