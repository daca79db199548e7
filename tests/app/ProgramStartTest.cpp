// The program started where it cannot work: it says what is missing and ends
// with exit code 1, instead of crashing or hanging.

#include <QProcess>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Runs the built program as a child process, so each row can change the environment without
// touching the test's own.
class ProgramStartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSayWhatIsMissing_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("added"); // NAME=value
        QTest::addColumn<QString>("message");
        // QT_QPA_PLATFORM goes too, since a platform such as offscreen would let the program start
        // without a display.
        QTest::newRow("no display") << QStringList{u"QT_QPA_PLATFORM"_s, u"WAYLAND_DISPLAY"_s, u"DISPLAY"_s}
                                    << QStringList{} << u"needs a graphical desktop session"_s;
        // The offscreen platform takes the display out of the question, leaving the unreachable
        // bus as what is missing.
        QTest::newRow("no session bus")
            << QStringList{}
            << QStringList{u"QT_QPA_PLATFORM=offscreen"_s,
                           u"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tallivo-bus"_s}
            << u"needs a D-Bus session bus"_s;
    }

    void shouldSayWhatIsMissing()
    {
        QFETCH(QStringList, removed);
        QFETCH(QStringList, added);
        QFETCH(QString, message);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : std::as_const(removed))
            environment.remove(name);
        // Splits at the first equals sign only, as the bus address contains another: its value
        // stays unix:path=/nonexistent/tallivo-bus.
        for (const QString &pair : std::as_const(added))
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TALLIVO_PROGRAM), {});
        // False after 20 seconds, so a hanging program fails here.
        QVERIFY(program.waitForFinished(20000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "ProgramStartTest.moc"
