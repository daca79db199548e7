#include "TallivoMenuApp.h"

#include "app/tray/MenuBarLabel.h"
#include "app/tray/TrayItem.h"
#include "app/tray/TrayMenu.h"
#include "commands/CommandEndpoint.h"
#include "config/Logging.h"
#include "session/AwayTracker.h"
#include "session/AwayWatch.h"
#include "session/DesktopNotifier.h"
#include "session/SessionEvents.h"
#include "session/TimerReminder.h"
#include "storage/Autostart.h"
#include "storage/Preferences.h"
#include "ui/settings/PreferencesTab.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"
#include "ui/menubar/MenuBarController.h"
#include "ui/menubar/MenuBarView.h"
#include "ui/settings/SettingsController.h"
#include "ui/settings/SettingsView.h"

#include <QCoreApplication>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr std::chrono::milliseconds panelPreparationDelay{500};
} // namespace

TallivoMenuApp::TallivoMenuApp()
    : TallivoMenuApp(TallivoService::shared(), KeychainService::shared(), QDBusConnection::sessionBus(),
                     QDBusConnection::systemBus())
{}

TallivoMenuApp::TallivoMenuApp(TallivoService &service, const KeychainService &keychain,
                               const QDBusConnection &bus, const QDBusConnection &systemBus)
    : m_preferences(std::make_unique<Preferences>())
    , m_autostart(std::make_unique<Autostart>())
    , m_label(std::make_unique<MenuBarLabel>(m_appState, m_timerTick))
    , m_trayMenu(std::make_unique<TrayMenu>(m_appState))
    , m_trayItem(std::make_unique<TrayItem>(*m_label, *m_trayMenu, bus))
    , m_controller(std::make_unique<MenuBarController>(m_appState, service, keychain))
    , m_settingsController(std::make_unique<SettingsController>(m_appState, service, keychain))
    , m_settings(std::make_unique<SettingsView>(*m_settingsController))
    , m_panel(std::make_unique<MenuBarView>(m_appState, *m_controller, [this] { openSettings(); }))
    , m_sessionEvents(std::make_unique<SessionEvents>(systemBus, bus))
    , m_notifier(std::make_unique<DesktopNotifier>(bus))
    , m_commands(std::make_unique<CommandEndpoint>(m_appState, m_timerTick, *m_controller, [this] { showPanel(); }))
    , m_reminder(std::make_unique<TimerReminder>(m_appState, *m_preferences, *m_notifier))
    , m_awayWatch(std::make_unique<AwayWatch>(bus, systemBus))
    , m_awayTracker(std::make_unique<AwayTracker>(m_appState, *m_controller, *m_notifier, *m_awayWatch))
{
    m_preferencesTab = new PreferencesTab(*m_preferences, *m_autostart);
    m_settings->addPreferencesTab(m_preferencesTab);
    const auto applyPreferences = [this] {
        m_controller->setBackgroundAllowed(m_preferences->backgroundCycle());
        m_awayTracker->setThreshold(std::chrono::minutes(m_preferences->awayMinutes()));
    };
    connect(m_awayWatch.get(), &AwayWatch::idleSourceChanged, this, [this] {
        m_preferencesTab->setAwayUnavailable(
            m_awayWatch->idleSource().value_or(true)
                ? QString()
                : u"This desktop tells no idle time (no idle monitor, screen saver, X server or Wayland "
                  "compositor answered): only a locked screen and sleep count as away."_s);
    });
    applyPreferences();
    connect(m_preferences.get(), &Preferences::changed, this, applyPreferences);
    connect(m_reminder.get(), &TimerReminder::stopRequested, m_controller.get(), &MenuBarController::stopTimer);
    connect(m_trayItem.get(), &TrayItem::activated, m_panel.get(), &MenuBarView::toggleAt);
    connect(m_panel.get(), &MenuBarView::shownChanged, m_trayItem.get(), &TrayItem::setToolTipSuppressed);
    connect(m_trayMenu.get(), &TrayMenu::openPanelRequested, this, &TallivoMenuApp::showPanel);
    connect(m_trayMenu.get(), &TrayMenu::stopTimerRequested, m_controller.get(),
            &MenuBarController::stopTimer);
    connect(m_trayMenu.get(), &TrayMenu::continueRequested, m_controller.get(),
            &MenuBarController::continueEntry);
    connect(m_trayMenu.get(), &TrayMenu::shown, m_controller.get(), &MenuBarController::menuOpened);
    connect(m_controller.get(), &MenuBarController::cycleEnded, m_trayMenu.get(), &TrayMenu::loadEnded);
    connect(m_trayMenu.get(), &TrayMenu::openSettingsRequested, this, &TallivoMenuApp::openSettings);
    // Waking and the network are watched from the user's first look on.
    connect(m_controller.get(), &MenuBarController::firstAsked, m_sessionEvents.get(), &SessionEvents::start);
    connect(m_sessionEvents.get(), &SessionEvents::resumed, m_controller.get(), &MenuBarController::catchUp);
    // What Settings does may change the key or the workspace.
    connect(m_settingsController.get(), &SettingsController::changed, m_controller.get(),
            &MenuBarController::forgetCredentials);
    // Nobody looks while the screen is locked or the computer sleeps.
    connect(m_sessionEvents.get(), &SessionEvents::unwatchedChanged, m_controller.get(),
            &MenuBarController::setUnwatched);
    // The reminder is due by the wall clock, which ran on while asleep.
    connect(m_sessionEvents.get(), &SessionEvents::resumed, m_reminder.get(), &TimerReminder::recompute);
    connect(m_sessionEvents.get(), &SessionEvents::networkReturned, m_controller.get(),
            &MenuBarController::catchUp);
    // With the panel open its error line says it.
    connect(m_controller.get(), &MenuBarController::actionFailed, this, [this](const QString &message) {
        if (!m_panel->isVisible())
            m_notifier->notify(message);
    });
    // What became of an action sent late is told once, wherever the user is.
    connect(m_controller.get(), &MenuBarController::told, m_notifier.get(), &DesktopNotifier::notify);
    // Ends the program at once, as the panel's Quit does.
    connect(m_trayMenu.get(), &TrayMenu::quitRequested, this, [] { QCoreApplication::quit(); });
    // Once start-up is over, so that the first opening of the panel starts
    // its load cycle sooner (about 20 ms on a desktop with X11).
    QTimer::singleShot(panelPreparationDelay, m_panel.get(), &MenuBarView::prepare);
}

// The windows and their controllers go first: their tasks end before the store does.
TallivoMenuApp::~TallivoMenuApp()
{
    m_awayTracker.reset();
    m_awayWatch.reset();
    m_reminder.reset();
    m_commands.reset();
    m_notifier.reset();
    m_sessionEvents.reset();
    m_panel.reset();
    m_settings.reset();
    m_settingsController.reset();
    m_controller.reset();
    m_trayItem.reset();
    m_trayMenu.reset();
    m_label.reset();
}

SingleInstance::Claim TallivoMenuApp::serveOn(SingleInstance &instance)
{
    if (!m_commands->registerOn(instance.connection()))
        qCWarning(lcUi) << "TallivoMenu takes no commands: its object path is taken on the session bus";
    connect(&instance, &SingleInstance::panelRequested, this, &TallivoMenuApp::showPanel, Qt::UniqueConnection);
    return instance.claim();
}

void TallivoMenuApp::openSettings()
{
    if (m_panel->isVisible())
        m_panel->hide();
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void TallivoMenuApp::showPanel()
{
    // Without a point the panel opens where the item was last clicked.
    m_panel->popUpAt(QPoint());
}
