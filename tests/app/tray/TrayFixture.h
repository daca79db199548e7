#pragma once

#include "TestStatusNotifierWatcher.h"
#include "app/TimerTick.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/TrayItem.h"
#include "app/tray/TrayMenu.h"
#include "model/AppState.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// What the tray tests share: the host's side of the bus, and the tray as the
// program wires it.
//
// The host (a test watcher, a panel reading the item) talks from a second
// connection to the session bus of this process; the item and its menu are
// served on the default one, by this very thread.
namespace TrayHost {

// Opens and closes the host's connection (initTestCase, cleanupTestCase).
[[nodiscard]] bool connect();
void disconnect();

[[nodiscard]] QDBusConnection connection();

// Sends `call` from the host's connection and waits up to 5 s for the answer
// while the event loop runs: a blocking call would wait for itself.
[[nodiscard]] std::optional<QDBusMessage> call(const QDBusMessage &call);

// How the test watcher names the item of this process.
[[nodiscard]] QString registeredId();

// The item's ToolTip as a host reads it.
struct ToolTip
{
    QString iconName;
    int pixmapCount = 0;
    QString title;
    QString text;
};
// Reads "(sa(iiay)ss)" field by field, as a host written in any language
// would; nothing when the value is not of that type.
[[nodiscard]] std::optional<ToolTip> decodeToolTip(const QVariant &value);

} // namespace TrayHost

// The store, the ticker, the label, the menu and the item, as the program
// wires them, the item on the default session bus. With a watcher, one with a
// host registered is on the bus before the item is made.
struct Tray
{
    enum class Watcher
    {
        None,
        WithHost,
    };

    explicit Tray(const TimerState &initial, Watcher watcher = Watcher::None);

    [[nodiscard]] QString service() const { return item->serviceName(); }

    std::optional<TestStatusNotifierWatcher> watcher;
    bool watcherStarted = false;
    AppState state;
    TimerTick ticker;
    std::unique_ptr<MenuBarLabel> label;
    std::unique_ptr<TrayMenu> menu;
    std::unique_ptr<TrayItem> item;
};
