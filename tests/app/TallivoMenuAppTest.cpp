#include "QuitWatch.h"
#include "tray/TrayFixture.h"
#include "ServiceFixture.h"
#include "TestSessionServices.h"

#include "app/TallivoMenuApp.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/TrayItem.h"
#include "app/tray/TrayMenu.h"
#include "model/Instant.h"
#include "storage/Preferences.h"
#include "ui/menubar/MenuBarController.h"
#include "ui/common/ElidedLabel.h"
#include "ui/menubar/MenuBarView.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The sample day on the service, and this program set up for it: the key
// stored here, the service taking `serviceKey` (by default the same one).
void setUpSampleDay(ServiceFixture &f, const std::optional<QString> &serviceKey = std::nullopt)
{
    f.standIn.loadSampleData();
    f.standIn.setApiKey(serviceKey.value_or(f.apiKey));
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
}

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
    auto *answer = new QDBusPendingCallWatcher(TrayHost::connection().asyncCall(event), &scope);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, &scope, [] { QCoreApplication::exit(); });
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(); });
    QCoreApplication::exec();
    return watch.quitAsked;
}

// Every text a D-Bus value holds, however deeply nested.
void collectTexts(const QVariant &value, QStringList &texts);

void collectTexts(const QDBusArgument &argument, QStringList &texts)
{
    switch (argument.currentType()) {
    case QDBusArgument::BasicType: {
        const QVariant value = argument.asVariant();
        if (value.metaType() == QMetaType::fromType<QString>())
            texts.append(value.toString());
        break;
    }
    case QDBusArgument::VariantType: {
        QDBusVariant inner;
        argument >> inner;
        collectTexts(inner.variant(), texts);
        break;
    }
    case QDBusArgument::ArrayType:
        argument.beginArray();
        while (!argument.atEnd())
            collectTexts(argument, texts);
        argument.endArray();
        break;
    case QDBusArgument::StructureType:
        argument.beginStructure();
        while (!argument.atEnd())
            collectTexts(argument, texts);
        argument.endStructure();
        break;
    case QDBusArgument::MapType:
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            collectTexts(argument, texts);
            collectTexts(argument, texts);
            argument.endMapEntry();
        }
        argument.endMap();
        break;
    default:
        argument.asVariant(); // skips what carries no text
        break;
    }
}

void collectTexts(const QVariant &value, QStringList &texts)
{
    if (value.canConvert<QDBusArgument>())
        collectTexts(value.value<QDBusArgument>(), texts);
    else if (value.canConvert<QDBusVariant>())
        collectTexts(value.value<QDBusVariant>().variant(), texts);
    else if (value.metaType() == QMetaType::fromType<QVariantMap>())
        for (const auto &[key, inner] : value.toMap().asKeyValueRange()) {
            texts.append(key);
            collectTexts(inner, texts);
        }
    else if (value.metaType() == QMetaType::fromType<QVariantList>())
        for (const auto &inner : value.toList())
            collectTexts(inner, texts);
    else
        texts.append(value.toString());
}

// Calls the program as a host does, from a connection of its own, while the
// program's event loop runs: the program answers from this very thread.
QDBusMessage callAsHost(const QDBusMessage &call)
{
    const std::optional<QDBusMessage> reply = TrayHost::call(call);
    if (!reply)
        qFatal("a host got no answer");
    return *reply;
}

// What the item and its menu publish to a host, read as a host reads them.
QStringList publishedTexts(const QString &service)
{
    QStringList texts;
    QDBusMessage properties = QDBusMessage::createMethodCall(
        service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s);
    properties << u"org.kde.StatusNotifierItem"_s;
    QDBusMessage layout = QDBusMessage::createMethodCall(service, TrayItem::menuPath,
                                                         u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
    layout << 0 << -1 << QStringList();
    for (const QDBusMessage &call : {properties, layout}) {
        const QDBusMessage reply = callAsHost(call);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qFatal("a host could not read the item: %s", qPrintable(reply.errorMessage()));
        for (const QVariant &argument : reply.arguments())
            collectTexts(argument, texts);
    }
    return texts;
}

// The item's ToolTip as a host reads it: title and text.
QStringList publishedToolTip(const QString &service)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, u"/StatusNotifierItem"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierItem"_s << u"ToolTip"_s;
    const QDBusMessage reply = callAsHost(get);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qFatal("a host could not read the tooltip: %s", qPrintable(reply.errorMessage()));
    const std::optional<TrayHost::ToolTip> toolTip =
        TrayHost::decodeToolTip(qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant());
    if (!toolTip)
        qFatal("a host could not read the tooltip's type");
    return {toolTip->title, toolTip->text};
}

// Every text a widget of the program shows or hands to assistive technology,
// but the key field's own content.
QStringList shownTexts()
{
    QStringList texts;
    for (QWidget *widget : QApplication::allWidgets()) {
        texts << widget->windowTitle() << widget->toolTip() << widget->statusTip() << widget->whatsThis()
              << widget->accessibleName() << widget->accessibleDescription();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *label = qobject_cast<ElidedLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            texts << field->placeholderText();
            if (field->echoMode() != QLineEdit::Password)
                texts << field->text();
        }
        if (auto *picker = qobject_cast<QComboBox *>(widget))
            for (int row = 0; row < picker->count(); ++row)
                texts << picker->itemText(row) << picker->itemData(row, Qt::ToolTipRole).toString();
    }
    return texts;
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
    void shouldPublishNoToolTipWhileThePanelShows();
    void shouldOpenThePanelForASecondStart();
    void shouldRunWhatEachMenuEntryStandsFor_data();
    void shouldRunWhatEachMenuEntryStandsFor();
    void shouldShowTheKeyNowhere_data();
    void shouldShowTheKeyNowhere();
    void shouldTrackFromTheMenuAlone();
    void shouldShowTheWholeMenuAtItsFirstOpening();
    void shouldLookAgainAfterWaking();
    void shouldWatchForAbsencesWhileATimerRuns();
};

void TallivoMenuAppTest::initTestCase()
{
    QVERIFY2(TrayHost::connect(), "run the tests inside dbus-run-session");
}

void TallivoMenuAppTest::cleanupTestCase()
{
    TrayHost::disconnect();
}

void TallivoMenuAppTest::shouldSendNothingUntilThePanelOpens()
{
    ServiceFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    f.standIn.loadSampleData();
    f.standIn.setApiKey(f.apiKey);

    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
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

void TallivoMenuAppTest::shouldPublishNoToolTipWhileThePanelShows()
{
    // Hosts draw the item's tooltip where the pointer rests after the click
    // that opened the panel: over the panel's top, unless there is none.
    ServiceFixture f;
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    const QString service = program.trayItem().serviceName();
    QCOMPARE(publishedToolTip(service), (QStringList{u"TallivoMenu"_s, u"Loading…"_s}));

    Q_EMIT program.trayItem().activated(QPoint(100, 10));
    QTRY_VERIFY(program.panel().isVisible());
    QCOMPARE(publishedToolTip(service), (QStringList{QString(), QString()}));

    program.panel().hide();
    QTRY_COMPARE(publishedToolTip(service).value(0), u"TallivoMenu"_s);
    QVERIFY(!publishedToolTip(service).value(1).isEmpty());
}

void TallivoMenuAppTest::shouldOpenOneSettingsWindow()
{
    ServiceFixture f;
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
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
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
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
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());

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

void TallivoMenuAppTest::shouldShowTheKeyNowhere_data()
{
    QTest::addColumn<bool>("serviceRefusesTheKey");
    QTest::newRow("a timer runs") << false;
    QTest::newRow("the service refuses the key") << true;
}

// The key goes into the keyring and the request header, and nowhere else: not
// into an address, another header or a body, not into what the item and its
// menu publish, not into any text of the panel or the Settings window.
void TallivoMenuAppTest::shouldShowTheKeyNowhere()
{
    QFETCH(bool, serviceRefusesTheKey);
    ServiceFixture f;
    setUpSampleDay(f, serviceRefusesTheKey ? std::optional(u"another-key"_s) : std::nullopt);
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    if (!serviceRefusesTheKey) {
        const auto started =
            awaitTask(f.client->startTimer(u"ws-1"_s, u"Write the report"_s, std::nullopt, false));
        QVERIFY2(started.value, qPrintable(started.failureText()));
    }

    program.showPanel();
    QTRY_VERIFY(program.panel().isVisible());
    if (serviceRefusesTheKey)
        QTRY_VERIFY(program.appState().timerState().kind() == TimerState::Kind::Error);
    else
        QTRY_VERIFY(program.appState().timerState().isRunning());
    program.openSettings();
    QTRY_VERIFY(program.settingsWindow().isVisible());
    QTest::qWait(1500); // Settings tests the stored key; the panel reloads meanwhile
    QVERIFY(std::any_of(f.standIn.requests().begin(), f.standIn.requests().end(), [](const auto &request) {
        return request.route == StandInService::Route::Workspaces;
    }));

    const QByteArray key = f.apiKey.toUtf8();
    for (const auto &request : f.standIn.requests()) {
        QVERIFY2(!request.path.contains(key), request.path.constData());
        QVERIFY(!request.body.contains(key));
        for (const auto &[name, value] : request.headers)
            QVERIFY2(name.compare("X-Api-Key", Qt::CaseInsensitive) == 0 || !value.contains(key),
                     name.constData());
    }
    QStringList texts = publishedTexts(program.trayItem().serviceName());
    // Checks the reading itself: what the item shows is among it.
    QVERIFY2(texts.contains(serviceRefusesTheKey ? u"Quit"_s : u"Stop Timer"_s),
             qPrintable(texts.join(u'|')));
    texts += shownTexts();
    QCOMPARE(texts.contains(u"Connected as Ada Lovelace"_s), !serviceRefusesTheKey);
    for (const QString &text : std::as_const(texts))
        QVERIFY2(!text.contains(f.apiKey), "the key is shown");
    program.settingsWindow().close();
    program.panel().hide();
}

void TallivoMenuAppTest::shouldTrackFromTheMenuAlone()
{
    using Route = StandInService::Route;
    ServiceFixture f;
    f.standIn.setUser(ServiceFixture::sampleUser());
    f.standIn.setProjects(u"ws-1"_s, QJsonArray{});
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(-60);
    f.standIn.setTimeEntries(QJsonArray{QJsonObject{
        {u"id"_s, u"done"_s},
        {u"description"_s, u"Sketch the loop"_s},
        {u"timeInterval"_s,
         QJsonObject{{u"start"_s, Instant::format(end.addSecs(-600))}, {u"end"_s, Instant::format(end)}}},
        {u"billable"_s, true},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s}}});
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    TestNotificationServer notifications;
    QVERIFY(notifications.registered());
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    const QString service = program.trayItem().serviceName();

    // The host opens the menu: that is the user asking, and the entries come.
    QDBusMessage aboutToShow =
        QDBusMessage::createMethodCall(service, TrayItem::menuPath, u"com.canonical.dbusmenu"_s, u"AboutToShow"_s);
    aboutToShow << 0;
    QVERIFY(TrayHost::call(aboutToShow));
    const auto startEntry = [&program]() -> std::optional<TrayMenu::Entry> {
        for (const TrayMenu::Entry &entry : program.trayMenu().entries()) {
            if (TrayMenu::isOffered(entry.id))
                return entry;
        }
        return std::nullopt;
    };
    QTRY_VERIFY(startEntry());
    QCOMPARE(startEntry()->label, u"Start \"Sketch the loop\""_s);
    QCOMPARE(program.trayMenu().entry(TrayMenu::EntryId::TodayTotal)->label, u"Today: 10m"_s);

    // Start it from the menu: one start, with its description and billable flag.
    f.standIn.clearRequests();
    (void)clickInTheEventLoop(service, startEntry()->id);
    QTRY_VERIFY(program.appState().timerState().isRunning());
    QTRY_COMPARE(program.label().symbolName(), u"clock.fill"_s);
    const auto &start = f.standIn.requests().at(0);
    QCOMPARE(start.route, std::optional<Route>(Route::StartTimer));
    const QJsonObject body = QJsonDocument::fromJson(start.body).object();
    QCOMPARE(body.value(u"description"_s).toString(), u"Sketch the loop"_s);
    QCOMPARE(body.value(u"billable"_s), QJsonValue(true));
    QVERIFY(!program.panel().isVisible());
    QTRY_VERIFY(program.trayMenu().entry(TrayMenu::EntryId::StopTimer));
    QTRY_COMPARE(f.standIn.requests().size(), 4); // the start's own load cycle is over
    QTest::qWait(100);

    // A stop that fails with the panel closed: a notification says so, and
    // the item's tooltip.
    f.standIn.script(Route::StopTimer, {.status = 400});
    (void)clickInTheEventLoop(service, TrayMenu::EntryId::StopTimer);
    QTRY_COMPARE(notifications.notifications.size(), 1);
    QCOMPARE(notifications.notifications.at(0).body, u"Server error: 400"_s);
    QTRY_COMPARE(publishedToolTip(service).value(1), u"Server error: 400"_s);
    QVERIFY(!program.panel().isVisible());
}

void TallivoMenuAppTest::shouldLookAgainAfterWaking()
{
    using Route = StandInService::Route;
    ServiceFixture f;
    setUpSampleDay(f);
    // logind on the test's bus, which the program takes for the system bus.
    TestLogin login;
    QVERIFY(login.registered());
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());

    // Asleep and awake before the user ever looked: nothing.
    QVERIFY(login.prepareForSleep(true));
    QVERIFY(login.prepareForSleep(false));
    QTest::qWait(300);
    QVERIFY(f.standIn.requests().isEmpty());

    program.showPanel();
    QTRY_VERIFY(f.standIn.requests().size() >= 3);
    program.panel().hide();
    QTest::qWait(200);
    f.standIn.clearRequests();

    // The computer slept with the panel closed and woke: one look at the
    // entries, a few random seconds later (the user and the projects were
    // asked for a moment ago).
    QVERIFY(login.prepareForSleep(true));
    QTest::qWait(200);
    QVERIFY(f.standIn.requests().isEmpty());
    QVERIFY(login.prepareForSleep(false));
    QTRY_COMPARE_WITH_TIMEOUT(f.standIn.requests().size(), 1, 20000);
    QCOMPARE(f.standIn.requests().at(0).route, std::optional(Route::TimeEntries));
}

void TallivoMenuAppTest::shouldWatchForAbsencesWhileATimerRuns()
{
    ServiceFixture f;
    setUpSampleDay(f);
    TestIdleMonitor idle;
    QVERIFY(idle.registered());
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    const int minutes = program.preferences().awayMinutes();
    const auto restore = qScopeGuard([&] { program.preferences().setAwayMinutes(minutes); });
    program.preferences().setAwayMinutes(10);

    // No timer runs: nothing is watched.
    program.showPanel();
    QTRY_COMPARE(program.appState().timerState().kind(), TimerState::Kind::Idle);
    QTest::qWait(200);
    QVERIFY(idle.idleWatches.isEmpty());

    // A timer starts: the threshold is watched, and follows the preference.
    program.controller().startTimer();
    QTRY_COMPARE(idle.idleWatches, QList<quint64>{600'000});
    program.preferences().setAwayMinutes(5);
    QTRY_COMPARE(idle.idleWatches, (QList<quint64>{600'000, 300'000}));
    QCOMPARE(idle.removed, QList<uint>{idle.idleWatchIds.first()});
    program.preferences().setAwayMinutes(0);
    QTRY_COMPARE(idle.removed.size(), 2);
    program.preferences().setAwayMinutes(15);
    QTRY_COMPARE(idle.idleWatches.size(), 3);
    QCOMPARE(idle.idleWatches.last(), quint64(900'000));

    // Stopped: the watch goes.
    QSignalSpy reloaded(&program.controller(), &MenuBarController::cycleEnded);
    program.controller().stopTimer();
    QTRY_COMPARE(idle.removed.size(), 3);
    QCOMPARE(idle.removed.last(), idle.idleWatchIds.last());
    QCOMPARE(program.appState().timerState().kind(), TimerState::Kind::Idle);
    QCOMPARE(idle.idleWatches.size(), 3);
    // The stop's own reload ends before the test does: the last test's work
    // left in flight would never resume.
    QTRY_VERIFY(!reloaded.isEmpty());
}

void TallivoMenuAppTest::shouldShowTheWholeMenuAtItsFirstOpening()
{
    ServiceFixture f;
    f.standIn.setUser(ServiceFixture::sampleUser());
    f.standIn.setProjects(u"ws-1"_s, QJsonArray{});
    QJsonArray day;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 4; ++i) {
        const QDateTime end = now.addSecs(-60 - 120 * i);
        day.append(QJsonObject{
            {u"id"_s, u"e%1"_s.arg(i)},
            {u"description"_s, u"Task %1"_s.arg(i)},
            {u"timeInterval"_s,
             QJsonObject{{u"start"_s, Instant::format(end.addSecs(-60))}, {u"end"_s, Instant::format(end)}}},
            {u"billable"_s, false},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}});
    }
    f.standIn.setTimeEntries(day);
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    const auto offered = [](const TallivoMenuApp &program) {
        QStringList labels;
        for (const TrayMenu::Entry &entry : const_cast<TallivoMenuApp &>(program).trayMenu().entries()) {
            if (TrayMenu::isOffered(entry.id) && entry.kind == TrayMenu::EntryKind::Command)
                labels.append(entry.label);
        }
        return labels;
    };

    {
        TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
        QDBusMessage aboutToShow = QDBusMessage::createMethodCall(
            program.trayItem().serviceName(), TrayItem::menuPath, u"com.canonical.dbusmenu"_s, u"AboutToShow"_s);
        aboutToShow << 0;
        // A host that builds the menu before its first opening and never grows
        // it: the first layout is as tall as the day's.
        const qsizetype rowsAtFirst = program.trayMenu().entries().size();
        // A host that waits for the answer: it comes when the day is in the
        // menu, and says to fetch it.
        const std::optional<QDBusMessage> first = TrayHost::call(aboutToShow);
        QVERIFY(first && first->type() == QDBusMessage::ReplyMessage);
        QCOMPARE(offered(program),
                 (QStringList{u"Start \"Task 0\""_s, u"Task 1"_s, u"Task 2"_s, u"Task 3"_s}));
        QVERIFY(program.trayMenu().entry(TrayMenu::EntryId::TodayTotal));
        QVERIFY(!program.trayMenu().entry(TrayMenu::EntryId::LoadingLine));
        QVERIFY2(rowsAtFirst >= program.trayMenu().entries().size(), qPrintable(QString::number(rowsAtFirst)));
        QCOMPARE(first->arguments().value(0), QVariant(true));
        // Later openings are answered at once.
        const std::optional<QDBusMessage> later = TrayHost::call(aboutToShow);
        QVERIFY(later && later->type() == QDBusMessage::ReplyMessage);
        QCOMPARE(later->arguments().value(0), QVariant(false));
    }

    // A service that is slow to answer holds the first opening a second at most.
    f.standIn.script(StandInService::Route::TimeEntries, {.delay = std::chrono::milliseconds(4000)});
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(
        program.trayItem().serviceName(), TrayItem::menuPath, u"com.canonical.dbusmenu"_s, u"AboutToShow"_s);
    aboutToShow << 0;
    QElapsedTimer waited;
    waited.start();
    const std::optional<QDBusMessage> slow = TrayHost::call(aboutToShow);
    QVERIFY(slow && slow->type() == QDBusMessage::ReplyMessage);
    QVERIFY2(waited.elapsed() < 3000, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(offered(program), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(offered(program).size(), 4, 8000);
}

QTEST_MAIN(TallivoMenuAppTest)
#include "TallivoMenuAppTest.moc"
