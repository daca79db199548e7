#include "ServiceFixture.h"

#include "app/TallivoMenuApp.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/TrayItem.h"
#include "ui/menubar/MenuBarView.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>

using namespace Qt::Literals::StringLiterals;

// The program as a whole, against the stand-in service and the test keyring.
class TallivoMenuAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSendNothingUntilThePanelOpens();
    void shouldOpenOneSettingsWindow();
    void shouldOpenThePanelForASecondStart();
};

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

QTEST_MAIN(TallivoMenuAppTest)
#include "TallivoMenuAppTest.moc"
