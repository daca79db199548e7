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

#include "PrivateKeyring.h"
#include "ServiceFixture.h"

#include "model/AppState.h"
#include "storage/KeychainError.h"
#include "ui/menubar/MenuBarController.h"
#include "ui/settings/SettingsController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <csignal>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
constexpr auto readBound = 600ms;
constexpr auto writeBound = 800ms;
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
    void shouldNotHoldUpReadsBehindStuckOnes();
    void shouldFailARequestWithoutSendingIt();
    void shouldShowThePanelWhyNothingLoaded();
    void shouldTellTheStartAndStopActionsWhy();
    void shouldSaySoInSettings();
    void shouldGiveUpSavingAndClearingAtTheirBound();

    void shouldCarryOnWhileTheDaemonIsGone();

private:
    // A fixture whose keyring reads give up at readBound, and writes at writeBound.
    std::unique_ptr<ServiceFixture> configuredFixture();

    std::optional<PrivateKeyring> m_keyring;
};

void KeyringFaultsTest::initTestCase()
{
    m_keyring.emplace("stalled-test-password");
    QVERIFY2(m_keyring->start(), m_keyring->daemonOutput().constData());
    const KeychainService probe(u"tallivo-stalled-probe"_s);
    probe.saveApiKey(u"probe"_s);
    QCOMPARE(probe.getApiKey(), std::optional<QString>(u"probe"_s));
    probe.deleteApiKey();
}

void KeyringFaultsTest::cleanupTestCase()
{
    m_keyring.reset();
}

std::unique_ptr<ServiceFixture> KeyringFaultsTest::configuredFixture()
{
    // Stored while the daemon answers; the fixture's reads then meet the stopped one.
    auto fixture = std::make_unique<ServiceFixture>();
    fixture->storeKey();
    fixture->keychain.saveWorkspaceId(u"ws-1"_s);
    fixture->keychain = KeychainService(fixture->keychain.service(), QString(), readBound, writeBound);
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
    const Stopped stopped(m_keyring->daemon());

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

void KeyringFaultsTest::shouldNotHoldUpReadsBehindStuckOnes()
{
    // Each awaited read gets a thread while the reads before it are stuck:
    // eight made at once give up together, after about one bound, not in turns.
    auto f = configuredFixture();
    const Stopped stopped(m_keyring->daemon());
    constexpr int reads = 8;
    int unansweredReads = 0;
    const auto read = [](KeychainService keychain, int *count) -> QCoro::Task<> {
        try {
            (void)co_await keychain.readApiKey();
        } catch (const KeychainError &error) {
            if (error.kind() == KeychainError::Kind::Unanswered)
                ++*count;
        }
    };
    QElapsedTimer clock;
    clock.start();
    std::vector<QCoro::Task<>> running;
    for (int index = 0; index < reads; ++index)
        running.push_back(read(f->keychain, &unansweredReads));
    QTRY_COMPARE_WITH_TIMEOUT(unansweredReads, reads, 20000);
    // Two at a time would take four bounds.
    QVERIFY2(clock.elapsed() < 3 * readBound.count(), qPrintable(QString::number(clock.elapsed())));
}

void KeyringFaultsTest::shouldFailARequestWithoutSendingIt()
{
    auto f = configuredFixture();
    f->client = std::make_unique<TallivoService>(
        f->keychain, TallivoService::Options{.baseUrl = f->standIn.baseUrl(),
                                             .extraCaCertificates = StandInService::caCertificates()});
    const Stopped stopped(m_keyring->daemon());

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
    const Stopped stopped(m_keyring->daemon());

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
    const Stopped stopped(m_keyring->daemon());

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
    const Stopped stopped(m_keyring->daemon());

    EventLoopProbe probe;
    const auto outcome = awaitTask(form.loadSavedCredentials());
    QVERIFY(outcome.finished);
    QCOMPARE(form.errorMessage(), std::optional<QString>(unanswered));
    QCOMPARE(form.apiKey(), QString());
    QVERIFY(!form.isLoading());
    QVERIFY(f->standIn.requests().isEmpty());
    QVERIFY2(probe.ticks() >= 5, qPrintable(QString::number(probe.ticks())));
}

void KeyringFaultsTest::shouldGiveUpSavingAndClearingAtTheirBound()
{
    // A keyring that stops answering has not refused anything: Save and Clear
    // say it did not answer, after one bound each, and nothing blocks meanwhile.
    auto f = configuredFixture();
    AppState state;
    SettingsController form(state, *f->client, f->keychain);
    QVERIFY(awaitTask(form.loadSavedCredentials()).finished);
    QCOMPARE(form.apiKey(), f->apiKey);
    form.setApiKey(u"another-key"_s);
    const bool configured = state.isConfigured();
    const Stopped stopped(m_keyring->daemon());

    EventLoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(awaitTask(form.save()).finished);
    QCOMPARE(form.errorMessage(), std::optional<QString>(u"Failed to save: "_s + unanswered));
    QVERIFY2(clock.elapsed() < 3 * writeBound.count(), qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!form.isBusy());

    clock.restart();
    QVERIFY(awaitTask(form.clear()).finished);
    QCOMPARE(form.errorMessage(), std::optional<QString>(u"Failed to clear: "_s + unanswered));
    QVERIFY2(clock.elapsed() < 3 * writeBound.count(), qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(probe.ticks() >= 10, qPrintable(QString::number(probe.ticks())));
    QCOMPARE(state.isConfigured(), configured); // neither action changed it
}

void KeyringFaultsTest::shouldCarryOnWhileTheDaemonIsGone()
{
    auto f = configuredFixture();
    AppState state;
    MenuBarController controller(state, *f->client, f->keychain);
    SettingsController form(state, *f->client, f->keychain);
    QVERIFY(m_keyring->stopDaemon(/*kill=*/true));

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
    QVERIFY2(m_keyring->startDaemon(), m_keyring->daemonOutput().constData());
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
