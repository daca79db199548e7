/*
 * Checks that one start on a session bus owns the single-instance name and that a later start
 * hands it the request to open the panel. Most of the tests play both starts inside this process,
 * with instances on separately named bus connections; the last one launches the built program
 * twice and watches which tray items register. The setup opens the named connections first, and
 * the tests then look them up by name, so those must stay open until the cleanup.
 */
#include "app/SingleInstance.h"
#include "tray/TestStatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto firstStart = u"first-start"_s;
const auto secondStart = u"second-start"_s;
const auto hostConnectionName = u"test-host"_s;

// Asks the bus daemon for the unique name of the connection holding the service name. With no
// holder the reply is an error and its value an empty string, which the last test polls for.
QString nameOwner(const QDBusConnection &connection)
{
    return connection.interface()->serviceOwner(SingleInstance::serviceName.toString()).value();
}

// The program as built, with no display.
QProcess *startProgram(QObject *parent)
{
    auto *process = new QProcess(parent);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(TALLIVO_PROGRAM), {});
    return process;
}

} // namespace

// Two starts of the program share a session bus: each start here has a
// connection of its own, as two processes would.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void shouldPassALaterStartsRequestToTheFirst();
    void shouldReportNoAnswerOnceTheFirstHasEnded();
    void shouldRunWithoutABus();
    void shouldEndASecondProgramWithoutASecondItem();
};

void SingleInstanceTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run the tests inside dbus-run-session");
    // Connections opened under different names are separate, each with its own unique bus name, so
    // the bus treats them as different clients though they share a process.
    for (const QString &name : {firstStart, secondStart, hostConnectionName})
        QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name).isConnected());
}

void SingleInstanceTest::cleanupTestCase()
{
    for (const QString &name : {firstStart, secondStart, hostConnectionName})
        QDBusConnection::disconnectFromBus(name);
}

void SingleInstanceTest::shouldPassALaterStartsRequestToTheFirst()
{
    SingleInstance first(QDBusConnection{firstStart});
    SingleInstance second(QDBusConnection{secondStart});
    QSignalSpy requested(&first, &SingleInstance::panelRequested);
    QSignalSpy secondRequested(&second, &SingleInstance::panelRequested);
    QSignalSpy finished(&second, &SingleInstance::requestFinished);

    QCOMPARE(first.claim(), SingleInstance::Claim::Owned);
    QCOMPARE(second.claim(), SingleInstance::Claim::HeldByAnother);
    // Asked through the second connection, the bus still names the first as owner: the failed
    // claim took nothing over.
    QCOMPARE(nameOwner(QDBusConnection{secondStart}), QDBusConnection{firstStart}.baseService());

    second.requestPanel();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QTRY_COMPARE(requested.count(), 1);
    // Each request opens the panel once; the later start serves none.
    second.requestPanel();
    QTRY_COMPARE(requested.count(), 2);
    QCOMPARE(secondRequested.count(), 0);
}

void SingleInstanceTest::shouldReportNoAnswerOnceTheFirstHasEnded()
{
    SingleInstance second(QDBusConnection{secondStart});
    {
        // The inner scope destroys the first instance while the second lives on, still without the
        // name.
        SingleInstance first(QDBusConnection{firstStart});
        QCOMPARE(first.claim(), SingleInstance::Claim::Owned);
        QCOMPARE(second.claim(), SingleInstance::Claim::HeldByAnother);
    }
    // The first one's end frees the name: a request finds nobody...
    QSignalSpy finished(&second, &SingleInstance::requestFinished);
    second.requestPanel();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);

    // ...and the next start becomes the program.
    SingleInstance next(QDBusConnection{secondStart});
    QCOMPARE(next.claim(), SingleInstance::Claim::Owned);
}

void SingleInstanceTest::shouldRunWithoutABus()
{
    // Looking up a name nobody connected gives a disconnected connection, so no bus has to be
    // stopped for this case.
    SingleInstance instance(QDBusConnection(u"never-connected"_s));
    QCOMPARE(instance.claim(), SingleInstance::Claim::NoBus);
}

void SingleInstanceTest::shouldEndASecondProgramWithoutASecondItem()
{
    const QDBusConnection host(hostConnectionName);
    TestStatusNotifierWatcher watcher(host, true);
    QVERIFY(watcher.start());

    QProcess *first = startProgram(this);
    QVERIFY(first->waitForStarted());
    // Runs on every way out, including the early return of a failed check, so the program does not
    // outlive the test.
    auto stopFirst = qScopeGuard([first] {
        first->kill();
        first->waitForFinished();
    });
    // The first program's item, named by the connection it registered from.
    const auto firstName = u"org.kde.StatusNotifierItem-%1-1"_s.arg(first->processId());
    // The name contains the process id, so it can only match the program started here; its owner
    // then gives the connection to expect in the watcher's list.
    QTRY_VERIFY_WITH_TIMEOUT(host.interface()->isServiceRegistered(firstName), 10000);
    const QString firstItem = TestStatusNotifierWatcher::itemId(host.interface()->serviceOwner(firstName));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.registeredItems(), QStringList{firstItem}, 10000);
    // The second start must wait for this: launched before the name is held, it could claim it and
    // keep running.
    QTRY_VERIFY(!nameOwner(host).isEmpty());

    QProcess *second = startProgram(this);
    QVERIFY(second->waitForFinished(15000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QCOMPARE(first->state(), QProcess::Running);
    QTest::qWait(100); // room for a late registration
    QCOMPARE(watcher.registeredItems(), QStringList{firstItem});
}

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
