#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Tells the user of a failure when no window of ours is open to show it: a
// desktop notification through org.freedesktop.Notifications. Each one
// replaces the previous one of ours rather than stacking. Without a
// notification server nothing is shown here; the tray item's symbol and
// tooltip say it anyway.
//
// Never blocks: the call is answered on the event loop. A question withdrawn
// before the server has told its id is closed when the id comes. At its end
// (Quit) it closes every question still open, and waits briefly (at most
// a second) for those calls to go out, so that no buttons stay on screen with
// nothing to answer them. UI thread only.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView serviceName = u"org.freedesktop.Notifications";
    static constexpr QStringView objectPath = u"/org/freedesktop/Notifications";

    explicit DesktopNotifier(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopNotifier() override;

    void notify(const QString &message);

    // A question, under `tag` (one at a time per tag, a new one replacing
    // it): with the server's buttons for `actions` (key and label) where it
    // draws actions, else `withoutActions` as the body. answered() tells the
    // key of the button pressed.
    struct Action
    {
        QString key;
        QString label;
    };
    void ask(const QString &tag, const QString &summary, const QString &body, const QList<Action> &actions,
             const QString &withoutActions);
    // Closes the question under `tag`, settled elsewhere.
    void withdraw(const QString &tag);

Q_SIGNALS:
    void answered(const QString &tag, const QString &key);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key);
    void onNotificationClosed(uint id, uint reason);

private:
    void close(uint id);
    // Counts a call to the server until its answer has come.
    void track(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> answered);
    struct Message
    {
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label…
        QString tag;         // empty for a plain notice
    };
    // Asks the server's capabilities once, then runs `then`.
    void withCapabilities(std::function<void()> then);
    void send(const Message &message, uint replaces, quint64 generation);

    QDBusConnection m_bus;
    std::optional<QStringList> m_capabilities; // once the server told them
    bool m_listening = false;
    uint m_lastId = 0;                          // our latest notice, to replace
    bool m_noticeOnItsWay = false;              // its id not yet told
    std::optional<QString> m_nextNotice;        // sent once that id is known
    QHash<QString, uint> m_questions;           // the open question of each tag
    QHash<QString, quint64> m_generations;      // each ask and withdraw of a tag counts one
    int m_callsUnderWay = 0;
    class QEventLoop *m_draining = nullptr;     // while the end waits for the calls
};
