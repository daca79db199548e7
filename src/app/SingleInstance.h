#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// One program per desktop session. The first start takes the well-known bus
// name com.tallivo.TallivoMenu (the program's AppStream id) and serves
// ShowPanel() there; a later start finds the name taken, asks its holder to
// open the panel, and ends, so the panel never shows a second item.
//
// UI thread only.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tallivo.TallivoMenu")

public:
    static constexpr QStringView serviceName = u"com.tallivo.TallivoMenu";
    static constexpr QStringView objectPath = u"/com/tallivo/TallivoMenu";
    // How long a later start waits for the holder's answer.
    static constexpr int requestTimeoutMs = 5000;

    enum class Claim
    {
        Owned,         // this process is the program; requests arrive as panelRequested()
        HeldByAnother, // another instance runs: ask it with requestPanel()
        NoBus,         // no session bus to agree on: run anyway
    };
    Q_ENUM(Claim)

    explicit SingleInstance(const QDBusConnection &connection = QDBusConnection::sessionBus(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    [[nodiscard]] const QDBusConnection &connection() const { return m_connection; }

    // Whether another process holds the name now: a start that finds it held
    // builds nothing of its own. Asks the bus daemon, which always answers.
    [[nodiscard]] bool heldByAnother() const;

    // Takes the name, without waiting in the bus's queue for it, and emits
    // nameClaimed() once it is this process's. Call once, after every object
    // that others may call has been registered: whoever sees the name finds
    // them.
    [[nodiscard]] Claim claim();

    // Asks the holder of the name to open its panel; requestFinished() tells
    // whether it answered. Never blocks: the holder may be served by this thread.
    void requestPanel();

public Q_SLOTS:
    // The bus method a later start calls. Emits panelRequested() once the call
    // has been answered.
    Q_SCRIPTABLE void ShowPanel();

Q_SIGNALS:
    void nameClaimed();
    void panelRequested();
    void requestFinished(bool answered);

private:
    QDBusConnection m_connection;
    bool m_owned = false;
};
