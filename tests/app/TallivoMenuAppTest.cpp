#include "QuitWatch.h"
#include "ServiceFixture.h"

#include "app/TallivoMenuApp.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/TrayItem.h"
#include "app/tray/TrayMenu.h"
#include "model/Instant.h"
#include "ui/menubar/MenuBarView.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto hostConnectionName = u"test-host"_s;

// What a menu entry must bring about.
enum class Effect
{
    OpensPanel,
    Stops,
    OpensSettings,
    Quits
};

// Clicks the menu entry as a host does, from a connection of its own, while
// the application's event loop runs (QCoreApplication::quit() does nothing
// outside it). Returns once the host has the answer, or the program quit;
// returns whether it asked to quit.
bool clickInTheEventLoop(const QString &service, TrayMenu::EntryId id)
{
    QuitWatch watch;
    QObject scope; // ends what is still waiting when this returns
    QDBusMessage event =
        QDBusMessage::createMethodCall(service, TrayItem::menuPath, u"com.canonical.dbusmenu"_s, u"Event"_s);
    event << int(id) << u"clicked"_s << QVariant::fromValue(QDBusVariant(QVariant(QString()))) << 0u;
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection(hostConnectionName).asyncCall(event), &scope);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, &scope, [] { QCoreApplication::exit(); });
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(); });
    QCoreApplication::exec();
    return watch.quitAsked;
}

} // namespace

Q_DECLARE_METATYPE(Effect)

// The program as a whole, against the stand-in service and the test keyring.
class TallivoMenuAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void shouldSendNothingUntilThePanelOpens();
    void shouldOpenOneSettingsWindow();
    void shouldOpenThePanelForASecondStart();
    void shouldRunWhatEachMenuEntryStandsFor_data();
    void shouldRunWhatEachMenuEntryStandsFor();
};

void TallivoMenuAppTest::initTestCase()
{
    QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, hostConnectionName).isConnected());
}

void TallivoMenuAppTest::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(hostConnectionName);
}

void TallivoMenuAppTest::shouldSendNothingUntilThePanelOpens()
{
    ServiceFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    f.standIn.loadSampleData();
    f.standIn.setApiKey(f.apiKey);

    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus());
    // A few ticks pass with valid credentials stored.
    QTest::qWait(2200);
    QVERIFY(f.standIn.requests().isEmpty());
    QCOMPARE(program.appState().timerState(), TimerState::loading());
    QCOMPARE(program.label().symbolName(), u"clock.badge.questionmark"_s);
    QCOMPARE(program.appState().isConfigured(), false);

    // A click on the tray item opens the panel, and the panel loads.
    Q_EMIT program.trayItem().activated(QPoint(100, 10));
    QTRY_VERIFY(program.panel().isVisible());
    QTRY_COMPARE(f.standIn.requests().size(), 3);
    QTRY_COMPARE(program.appState().timerState(), TimerState::idle());
    QCOMPARE(program.appState().isConfigured(), true);
    QTRY_COMPARE(program.label().symbolName(), u"clock"_s);

    // A second click closes it.
    Q_EMIT program.trayItem().activated(QPoint(100, 10));
    QTRY_VERIFY(!program.panel().isVisible());
}

void TallivoMenuAppTest::shouldOpenOneSettingsWindow()
{
    ServiceFixture f;
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus());
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    program.openSettings();
    program.openSettings();
    QTRY_VERIFY(program.settingsWindow().isVisible());
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    program.settingsWindow().close();
}

void TallivoMenuAppTest::shouldOpenThePanelForASecondStart()
{
    ServiceFixture f;
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus());
    program.showPanel();
    QTRY_VERIFY(program.panel().isVisible());
    // Another start while the panel is open leaves it open: unlike a second
    // click on the item, it does not close it.
    program.showPanel();
    QVERIFY(program.panel().isVisible());
    program.panel().hide();
}

void TallivoMenuAppTest::shouldRunWhatEachMenuEntryStandsFor_data()
{
    QTest::addColumn<TrayMenu::EntryId>("entry");
    QTest::addColumn<Effect>("effect");

    QTest::newRow("Open TallivoMenu") << TrayMenu::EntryId::OpenPanel << Effect::OpensPanel;
    QTest::newRow("Stop Timer") << TrayMenu::EntryId::StopTimer << Effect::Stops;
    QTest::newRow("Settings…") << TrayMenu::EntryId::OpenSettings << Effect::OpensSettings;
    QTest::newRow("Quit") << TrayMenu::EntryId::Quit << Effect::Quits;
}

void TallivoMenuAppTest::shouldRunWhatEachMenuEntryStandsFor()
{
    QFETCH(TrayMenu::EntryId, entry);
    QFETCH(Effect, effect);
    using Route = StandInService::Route;

    ServiceFixture f;
    f.standIn.setUser(ServiceFixture::sampleUser());
    f.standIn.setProjects(u"ws-1"_s, QJsonArray{});
    f.standIn.setTimeEntries(QJsonArray{
        QJsonObject{{u"id"_s, u"running"_s},
                    {u"description"_s, u"Sketch the loop"_s},
                    {u"timeInterval"_s,
                     QJsonObject{{u"start"_s, Instant::format(QDateTime::currentDateTimeUtc().addSecs(-60))},
                                 {u"end"_s, QJsonValue::Null}}},
                    {u"billable"_s, false},
                    {u"userId"_s, u"user-1"_s},
                    {u"workspaceId"_s, u"ws-1"_s}}});
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus());

    // A click on the item loads the running timer, a second closes the panel.
    Q_EMIT program.trayItem().activated(QPoint(100, 10));
    QTRY_VERIFY(program.appState().timerState().isRunning());
    QTRY_VERIFY(program.trayMenu().entry(TrayMenu::EntryId::StopTimer));
    Q_EMIT program.trayItem().activated(QPoint(100, 10));
    QTRY_VERIFY(!program.panel().isVisible());
    f.standIn.clearRequests();

    const bool quitAsked = clickInTheEventLoop(program.trayItem().serviceName(), entry);
    const auto stopRequested = [&] {
        return std::any_of(f.standIn.requests().begin(), f.standIn.requests().end(),
                           [](const auto &request) { return request.route == Route::StopTimer; });
    };
    switch (effect) {
    case Effect::OpensPanel:
        QTRY_VERIFY(program.panel().isVisible());
        break;
    case Effect::Stops:
        QTRY_VERIFY(stopRequested());
        QTRY_COMPARE(program.appState().timerState(), TimerState::idle());
        break;
    case Effect::OpensSettings:
        QTRY_VERIFY(program.settingsWindow().isVisible());
        break;
    case Effect::Quits:
        break;
    }
    // And nothing another entry stands for.
    QTest::qWait(300); // room for a stop request that should not come
    QCOMPARE(quitAsked, effect == Effect::Quits);
    QCOMPARE(program.panel().isVisible(), effect == Effect::OpensPanel);
    QCOMPARE(program.settingsWindow().isVisible(), effect == Effect::OpensSettings);
    QCOMPARE(stopRequested(), effect == Effect::Stops);
    program.settingsWindow().close();
}

QTEST_MAIN(TallivoMenuAppTest)
#include "TallivoMenuAppTest.moc"
