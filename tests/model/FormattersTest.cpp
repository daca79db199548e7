/*
 * Checks the texts made for running timers, for durations and for the time of day. The first three
 * tests compare plain function results with rows of expected text. The clock test needs a fresh
 * process per locale, so it starts this same program again with a special argument. main() then
 * prints one formatted time instead of running tests, and the parent compares that output.
 */
#include "model/Formatters.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

class FormattersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldFormatTimerDisplay_data();
    void shouldFormatTimerDisplay();
    void shouldFormatDuration_data();
    void shouldFormatDuration();
    void shouldFormatDurationToTheMinute_data();
    void shouldFormatDurationToTheMinute();
    void shouldWriteTheClockAsTheLocaleDoes_data();
    void shouldWriteTheClockAsTheLocaleDoes();
};

namespace {
// The argument that makes this program print clockTime() of 13:04 UTC, for
// the locale its environment names, and end.
constexpr char printClockTime[] = "--print-clock-time";
} // namespace

// Minutes and seconds come from splitting the total: 3725 is 1 * 3600 + 2 * 60 + 5, shown as
// 1:02:05. Minutes are padded to two digits once hours are shown, so 75 seconds is 1:15 but 3600
// is 1:00:00.
void FormattersTest::shouldFormatTimerDisplay_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << u"0:00"_s;
    QTest::newRow("under a minute") << qint64(59) << u"0:59"_s;
    QTest::newRow("minute and a quarter") << qint64(75) << u"1:15"_s;
    QTest::newRow("ten minutes") << qint64(600) << u"10:00"_s;
    QTest::newRow("last second of the hour") << qint64(3599) << u"59:59"_s;
    QTest::newRow("one hour") << qint64(3600) << u"1:00:00"_s;
    QTest::newRow("1:02:05") << qint64(3725) << u"1:02:05"_s;
    QTest::newRow("hours do not wrap at a day") << qint64(25 * 3600 + 61) << u"25:01:01"_s;
    QTest::newRow("minus five seconds") << qint64(-5) << u"0:-5"_s;
    // The negative rows match division that truncates toward zero: -75 splits into -1 minute and
    // -15 seconds, and both parts keep their sign.
    QTest::newRow("minus 75 seconds") << qint64(-75) << u"-1:-15"_s;
    QTest::newRow("minus two hours stays short") << qint64(-7200) << u"0:00"_s;
}

void FormattersTest::shouldFormatTimerDisplay()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(Formatters::timerDisplay(seconds), expected);
}

void FormattersTest::shouldFormatDuration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << u"0s"_s;
    QTest::newRow("59 s") << qint64(59) << u"59s"_s;
    QTest::newRow("one minute") << qint64(60) << u"1m"_s;
    QTest::newRow("seconds dropped, not rounded") << qint64(119) << u"1m"_s;
    QTest::newRow("last minute of the hour") << qint64(3599) << u"59m"_s;
    QTest::newRow("one hour shows 0m") << qint64(3600) << u"1h 0m"_s;
    QTest::newRow("1h 1m") << qint64(3660) << u"1h 1m"_s;
    QTest::newRow("an hour and a half") << qint64(5400) << u"1h 30m"_s;
    // The total is 7319 seconds. Its last 59 seconds are cut off, so the result stays at 2h 1m
    // instead of moving up to 2h 2m.
    QTest::newRow("2h 1m, seconds dropped") << qint64(2 * 3600 + 60 + 59) << u"2h 1m"_s;
    QTest::newRow("a long week, no grouping") << qint64(1234 * 3600) << u"1234h 0m"_s;
    QTest::newRow("minus five seconds") << qint64(-5) << u"-5s"_s;
    // Truncating division splits -100 into -1 minute and -40 seconds, and the expected text shows
    // just the seconds part.
    QTest::newRow("minus 100 seconds") << qint64(-100) << u"-40s"_s;
}

void FormattersTest::shouldFormatDuration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(Formatters::duration(seconds), expected);
}

void FormattersTest::shouldFormatDurationToTheMinute_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << u"0m"_s;
    // This is where the function parts from duration(), which writes 59s for the same input. Below
    // a minute, and for the negative row, the text is 0m.
    QTest::newRow("59 s, no seconds") << qint64(59) << u"0m"_s;
    QTest::newRow("one minute") << qint64(60) << u"1m"_s;
    QTest::newRow("1h 2m, seconds dropped") << qint64(3725) << u"1h 2m"_s;
    QTest::newRow("negative") << qint64(-75) << u"0m"_s;
}

void FormattersTest::shouldFormatDurationToTheMinute()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(Formatters::durationToMinute(seconds), expected);
}

void FormattersTest::shouldWriteTheClockAsTheLocaleDoes_data()
{
    // These lines become the child's locale settings. The rows rely on the usual order of
    // precedence: LC_ALL wins over LC_TIME, which wins over LANG.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expected");
    QTest::newRow("C: 24 hours, no seconds") << QStringList{u"LANG=C"_s} << u"13:04"_s;
    QTest::newRow("US English: 12 hours") << QStringList{u"LANG=C"_s, u"LC_TIME=en_US.UTF-8"_s} << u"1:04 PM"_s;
    QTest::newRow("German: 24 hours") << QStringList{u"LC_TIME=de_DE.UTF-8"_s} << u"13:04"_s;
    QTest::newRow("LC_ALL over LC_TIME") << QStringList{u"LC_TIME=de_DE.UTF-8"_s, u"LC_ALL=en_US.UTF-8"_s}
                                         << u"1:04 PM"_s;
    QTest::newRow("Korean: the half of the day first")
        << QStringList{u"LANG=ko_KR.UTF-8"_s} << u"\uc624\ud6c4 1:04"_s;
}

void FormattersTest::shouldWriteTheClockAsTheLocaleDoes()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);
    // The locale is read once per process: each is tried in a process of its own.
    QProcess child;
    // This replaces the child's whole environment, so locale variables of the parent cannot leak
    // into a row. The fixed zone keeps the hour at 13 wherever the test runs.
    child.setEnvironment(environment + QStringList{u"TZ=UTC"_s, u"QT_QPA_PLATFORM=offscreen"_s});
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(printClockTime)});
    // False means the child did not start or took longer than ten seconds. Exit code and output
    // are read after this, once the child has ended.
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected);
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // This has to come before qExec(), which would otherwise receive the argument as a test
    // option. Other command lines go on to the tests.
    if (argc == 2 && qstrcmp(argv[1], printClockTime) == 0) {
        // The 59 seconds show that seconds are dropped: rounding would give 13:05, while the rows
        // expect 13:04.
        const QByteArray text = Formatters::clockTime(QDateTime(QDate(2026, 12, 18), QTime(13, 4, 59), Qt::UTC)).toUtf8();
        // The bytes go out without a line end, because the parent compares the whole output. Both
        // sides use UTF-8, so the Korean text does not depend on the child's locale encoding.
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    FormattersTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "FormattersTest.moc"
