#pragma once

#include "SingleInstance.h"
#include "TimerTick.h"
#include "model/AppState.h"

#include <QDBusConnection>
#include <QObject>
#include <QPoint>

#include <memory>

class CommandEndpoint;
class DesktopNotifier;
class KeychainService;
class MenuBarController;
class MenuBarLabel;
class MenuBarView;
class SettingsController;
class Autostart;
class Preferences;
class SessionEvents;
class TimerReminder;
class AwayTracker;
class AwayWatch;
class PreferencesTab;
class SettingsView;
class TallivoService;
class TrayItem;
class TrayMenu;

// The program: owns the one store and the one ticker, the tray item with its
// label and menu, and the two windows, each with its controller: the panel and
// the Settings window. Builds them
// all at once but sends no request and reads no keyring item: the first load
// happens when the panel is first opened.
class TallivoMenuApp : public QObject
{
    Q_OBJECT

public:
    // The program's own instance: the shared service client and keyring store,
    // the session bus.
    TallivoMenuApp();
    // `bus` stands for the session bus and `systemBus` for the system bus.
    TallivoMenuApp(TallivoService &service, const KeychainService &keychain, const QDBusConnection &bus,
                   const QDBusConnection &systemBus);
    ~TallivoMenuApp() override;

    [[nodiscard]] AppState &appState() { return m_appState; }
    [[nodiscard]] TimerTick &timerTick() { return m_timerTick; }
    [[nodiscard]] MenuBarLabel &label() { return *m_label; }
    [[nodiscard]] TrayMenu &trayMenu() { return *m_trayMenu; }
    [[nodiscard]] TrayItem &trayItem() { return *m_trayItem; }
    [[nodiscard]] MenuBarView &panel() { return *m_panel; }
    [[nodiscard]] SettingsView &settingsWindow() { return *m_settings; }
    [[nodiscard]] MenuBarController &controller() { return *m_controller; }
    [[nodiscard]] CommandEndpoint &commands() { return *m_commands; }
    [[nodiscard]] Preferences &preferences() { return *m_preferences; }

    // Serves the program on `instance`'s bus: registers the commands, then
    // claims the well-known name, so that a command sent the moment the name
    // shows (a key bound to toggle, pressed at login) finds them; a later
    // start's request opens the panel. Tells how the claim went.
    SingleInstance::Claim serveOn(SingleInstance &instance);

    // Shows the Settings window, or brings it forward when it is open.
    void openSettings();

    // Opens the panel where the tray item was last clicked, or brings it
    // forward when it is open: what the menu's "Open TallivoMenu" and a second
    // start of the program ask for.
    void showPanel();

private:
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<Autostart> m_autostart;
    AppState m_appState;
    TimerTick m_timerTick;
    std::unique_ptr<MenuBarLabel> m_label;
    std::unique_ptr<TrayMenu> m_trayMenu;
    std::unique_ptr<TrayItem> m_trayItem;
    std::unique_ptr<MenuBarController> m_controller;
    std::unique_ptr<SettingsController> m_settingsController;
    std::unique_ptr<SettingsView> m_settings;
    std::unique_ptr<MenuBarView> m_panel;
    std::unique_ptr<SessionEvents> m_sessionEvents;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<CommandEndpoint> m_commands;
    std::unique_ptr<TimerReminder> m_reminder;
    std::unique_ptr<AwayWatch> m_awayWatch;
    std::unique_ptr<AwayTracker> m_awayTracker;
    PreferencesTab *m_preferencesTab = nullptr; // the Settings window's
};
