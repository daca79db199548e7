// The keyring daemon failing while the program runs.
//
// Stopped (SIGSTOP, not gone): every read gives up at its bound, the UI thread
// keeps running meanwhile, and what the user sees says the keyring did not
// answer rather than asking for a key.
//
// Gone (killed): reads find nothing at once, writes fail with a message that
// says why, nothing is sent, and all works again once a daemon is back.
//
// The test brings its own session bus, which starts no daemon on demand, and
// its own gnome-keyring daemon, so neither can disturb the keyring the other
// tests use.

#include "ServiceFixture.h"

#include "model/AppState.h"
#include "storage/KeychainError.h"
#include "ui/menubar/MenuBarController.h"
#include "ui/settings/SettingsController.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
constexpr auto readBound = 600ms;
const QString unanswered = u"The keyring did not answer"_s;

// Counts how often the UI thread's event loop got to run a 20 ms timer while
// something was awaited: a blocked UI thread counts (almost) nothing.
class EventLoopProbe
{
public:
    EventLoopProbe()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { ++m_ticks; });
        m_timer.start();
    }
    [[nodiscard]] int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    int m_ticks = 0;
};
} // namespace

class KeyringFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void shouldGiveUpAReadAtItsBound();
    void shouldFailARequestWithoutSendingIt();
    void shouldShowThePanelWhyNothingLoaded();
    void shouldTellTheStartAndStopActionsWhy();
    void shouldSaySoInSettings();

    void shouldCarryOnWhileTheDaemonIsGone();

private:
    void startKeyring();
    void killKeyring();

    // A fixture whose keyring reads give up at readBound.
    std::unique_ptr<ServiceFixture> configuredFixture();

    QTemporaryDir m_home;
    QProcessEnvironment m_keyringEnvironment;
    QProcess m_bus;
    QProcess m_keyring;
};

void KeyringFaultsTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    const QString runtime = m_home.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A session bus that starts nothing on demand: a daemon that is gone stays gone.
    QFile config(m_home.filePath(u"bus.conf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    config.close();
    m_bus.start(u"dbus-daemon"_s,
                {u"--config-file"_s, config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(m_bus.waitForReadyRead(5000), "dbus-daemon did not start");
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Before anything in this process reaches for the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    m_keyringEnvironment = QProcessEnvironment::systemEnvironment();
    m_keyringEnvironment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(address));
    m_keyringEnvironment.insert(u"HOME"_s, m_home.path());
    m_keyringEnvironment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
    m_keyringEnvironment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    startKeyring();
    if (QTest::currentTestFailed())
        return;
    const KeychainService probe(u"tallivo-stalled-probe"_s);
    probe.saveApiKey(u"probe"_s);
    QCOMPARE(probe.getApiKey(), std::optional<QString>(u"probe"_s));
    probe.deleteApiKey();
}

void KeyringFaultsTest::startKeyring()
{
    m_keyring.setProcessEnvironment(m_keyringEnvironment);
    m_keyring.start(u"gnome-keyring-daemon"_s, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    QVERIFY2(m_keyring.waitForStarted(5000), "gnome-keyring-daemon did not start");
    m_keyring.write("stalled-test-password");
    m_keyring.closeWriteChannel();

    // Usable once the daemon has unlocked its default collection; a write
    // before that would wait for a prompt to create one.
    QTRY_VERIFY_WITH_TIMEOUT(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.secrets"_s), 10000);
    QDBusInterface secrets(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                           u"org.freedesktop.Secret.Service"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            const QDBusReply<QDBusObjectPath> alias = secrets.call(u"ReadAlias"_s, u"default"_s);
            return alias.isValid() && alias.value().path() != u"/"_s;
        }(),
        QByteArray(m_keyring.readAllStandardError() + m_keyring.readAllStandardOutput()).constData(), 10000);
    QVERIFY2(m_keyring.state() == QProcess::Running, m_keyring.readAllStandardError().constData());
}

void KeyringFaultsTest::killKeyring()
{
    m_keyring.kill();
    QVERIFY(m_keyring.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.secrets"_s), 5000);
}

void KeyringFaultsTest::cleanupTestCase()
{
    if (m_keyring.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(m_keyring.processId()), SIGCONT);
        m_keyring.kill();
        m_keyring.waitForFinished(5000);
    }
    if (m_bus.state() == QProcess::Running) {
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }
}

std::unique_ptr<ServiceFixture> KeyringFaultsTest::configuredFixture()
{
    // Stored while the daemon answers; the fixture's reads then meet the stopped one.
    auto fixture = std::make_unique<ServiceFixture>();
    fixture->storeKey();
    fixture->keychain.saveWorkspaceId(u"ws-1"_s);
    fixture->keychain = KeychainService(fixture->keychain.service(), QString(), readBound);
    return fixture;
}

// Each test stops the daemon for its own reads and lets it go on afterwards.
class Stopped
{
public:
    explicit Stopped(const QProcess &daemon)
        : m_pid(static_cast<pid_t>(daemon.processId()))
    {
        ::kill(m_pid, SIGSTOP);
    }
    ~Stopped() { ::kill(m_pid, SIGCONT); }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;

private:
    pid_t m_pid;
};

void KeyringFaultsTest::shouldGiveUpAReadAtItsBound()
{
    auto f = configuredFixture();
    const Stopped stopped(m_keyring);

    // Blocking read, as the client's own thread makes it: bounded, and not "nothing stored".
    QElapsedTimer clock;
    clock.start();
    try {
        (void)f->keychain.getApiKey();
        QFAIL("a read of a stopped keyring returned");
    } catch (const KeychainError &error) {
        QCOMPARE(error.kind(), KeychainError::Kind::Unanswered);
        QCOMPARE(error.description(), unanswered);
    }
    // Far below the 25 s D-Bus would wait.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));

    // Awaited read, as the UI thread makes it: the event loop runs meanwhile.
    EventLoopProbe probe;
    const auto outcome = awaitTask(f->keychain.readWorkspaceId());
    QVERIFY(outcome.finished);
    const auto error = outcome.failureAs<KeychainError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->description(), unanswered);
    QVERIFY2(probe.ticks() >= 5, qPrintable(QString::number(probe.ticks())));
}

void KeyringFaultsTest::shouldFailARequestWithoutSendingIt()
{
    auto f = configuredFixture();
    f->client = std::make_unique<TallivoService>(
        f->keychain, TallivoService::Options{f->standIn.baseUrl(), StandInService::caCertificates()});
    const Stopped stopped(m_keyring);

    const auto outcome = awaitTask(f->client->getCurrentUser());
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.failureText(), unanswered);
    QVERIFY(f->standIn.requests().isEmpty());
}

void KeyringFaultsTest::shouldShowThePanelWhyNothingLoaded()
{
    auto f = configuredFixture();
    AppState state;
    MenuBarController controller(state, *f->client, f->keychain);
    const Stopped stopped(m_keyring);

    EventLoopProbe probe;
    const auto outcome = awaitTask(controller.loadData());
    QVERIFY(outcome.finished);
    // The configured panel with the reason, not the notice asking for a key.
    QCOMPARE(state.isConfigured(), true);
    QCOMPARE(state.timerState(), TimerState::error(unanswered));
    QVERIFY(f->standIn.requests().isEmpty());
    QVERIFY2(probe.ticks() >= 5, qPrintable(QString::number(probe.ticks())));
}

void KeyringFaultsTest::shouldTellTheStartAndStopActionsWhy()
{
    auto f = configuredFixture();
    AppState state;
    MenuBarController controller(state, *f->client, f->keychain);
    const Stopped stopped(m_keyring);

    controller.startTimer();
    QTRY_COMPARE_WITH_TIMEOUT(state.timerState(), TimerState::error(unanswered), 10000);
    state.setTimerState(TimerState::idle());
    controller.stopTimer();
    QTRY_COMPARE_WITH_TIMEOUT(state.timerState(), TimerState::error(unanswered), 10000);
    QVERIFY(f->standIn.requests().isEmpty());
}

void KeyringFaultsTest::shouldSaySoInSettings()
{
    auto f = configuredFixture();
    AppState state;
    SettingsController form(state, *f->client, f->keychain);
    const Stopped stopped(m_keyring);

    EventLoopProbe probe;
    const auto outcome = awaitTask(form.loadSavedCredentials());
    QVERIFY(outcome.finished);
    QCOMPARE(form.errorMessage(), std::optional<QString>(unanswered));
    QCOMPARE(form.apiKey(), QString());
    QVERIFY(!form.isLoading());
    QVERIFY(f->standIn.requests().isEmpty());
    QVERIFY2(probe.ticks() >= 5, qPrintable(QString::number(probe.ticks())));
}

void KeyringFaultsTest::shouldCarryOnWhileTheDaemonIsGone()
{
    auto f = configuredFixture();
    AppState state;
    MenuBarController controller(state, *f->client, f->keychain);
    SettingsController form(state, *f->client, f->keychain);
    killKeyring();

    // Reads find nothing, at once and without an error.
    QCOMPARE(f->keychain.getApiKey(), std::nullopt);
    QCOMPARE(f->keychain.getWorkspaceId(), std::nullopt);

    // The panel asks for a key; the start and stop actions do nothing.
    QVERIFY(awaitTask(controller.loadData()).finished);
    QCOMPARE(state.isConfigured(), false);
    controller.startTimer();
    controller.stopTimer();
    QTest::qWait(300);
    QVERIFY(f->standIn.requests().isEmpty());

    // Settings says why nothing can be saved or cleared.
    QVERIFY(awaitTask(form.loadSavedCredentials()).finished);
    QCOMPARE(form.apiKey(), QString());
    form.setApiKey(f->apiKey);
    form.setSelectedWorkspaceId(u"ws-1"_s);
    QVERIFY(awaitTask(form.save()).finished);
    QCOMPARE(
        form.errorMessage(),
        std::optional<QString>(u"Failed to save: no keyring (Secret Service) is running on this desktop"_s));
    QVERIFY(awaitTask(form.clear()).finished);
    QCOMPARE(
        form.errorMessage(),
        std::optional<QString>(u"Failed to clear: no keyring (Secret Service) is running on this desktop"_s));
    QCOMPARE(state.isConfigured(), false);

    // A daemon comes back, with the items it kept: everything works again.
    startKeyring();
    QCOMPARE(f->keychain.getApiKey(), std::optional<QString>(f->apiKey));
    f->standIn.setUser(ServiceFixture::sampleUser());
    f->standIn.setProjects(u"ws-1"_s, QJsonArray{});
    QVERIFY(awaitTask(controller.loadData()).finished);
    QCOMPARE(state.isConfigured(), true);
    QCOMPARE(state.timerState(), TimerState::idle());
    QCOMPARE(f->standIn.requests().size(), 3);
}

QTEST_MAIN(KeyringFaultsTest)
#include "KeyringFaultsTest.moc"
