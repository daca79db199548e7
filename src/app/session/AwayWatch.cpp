#include "AwayWatch.h"

#include "SessionEvents.h"
#include "X11IdleTime.h"
#include "config/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int callTimeoutMs = 5000;

QDBusMessage idleCall(const QString &method)
{
    return QDBusMessage::createMethodCall(AwayWatch::idleService.toString(), AwayWatch::idlePath.toString(),
                                          AwayWatch::idleService.toString(), method);
}
} // namespace

AwayWatch::AwayWatch(const QDBusConnection &sessionBus, const QDBusConnection &systemBus, QByteArray x11Display,
                     QObject *parent)
    : QObject(parent)
    , m_session(sessionBus)
    , m_system(systemBus)
    , m_x11Display(std::move(x11Display))
{
    m_x11Check.setSingleShot(true);
    connect(&m_x11Check, &QTimer::timeout, this, &AwayWatch::checkX11);
}

AwayWatch::~AwayWatch()
{
    removeWatches();
}

QByteArray AwayWatch::defaultX11Display()
{
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        return {};
    return qgetenv("DISPLAY");
}

void AwayWatch::setThreshold(std::chrono::milliseconds threshold)
{
    if (threshold.count() == m_thresholdMs)
        return;
    m_thresholdMs = threshold.count();
    removeWatches();
    if (m_thresholdMs <= 0) {
        m_since.reset();
        m_x11.reset(); // off: no connection to the X server either
        return;
    }
    if (!m_listening) {
        m_listening = true;
        m_session.connect(idleService.toString(), idlePath.toString(), idleService.toString(), u"WatchFired"_s,
                          this, SLOT(onWatchFired(uint)));
        m_session.connect(u"org.gnome.ScreenSaver"_s, u"/org/gnome/ScreenSaver"_s, u"org.gnome.ScreenSaver"_s,
                          u"ActiveChanged"_s, this, SLOT(onLockChanged(bool)));
        for (const QString &path : {u"/org/freedesktop/ScreenSaver"_s, u"/ScreenSaver"_s})
            m_session.connect(u"org.freedesktop.ScreenSaver"_s, path, u"org.freedesktop.ScreenSaver"_s,
                              u"ActiveChanged"_s, this, SLOT(onLockChanged(bool)));
        m_system.connect(SessionEvents::loginService.toString(), SessionEvents::loginPath.toString(),
                         SessionEvents::loginInterface.toString(), u"PrepareForSleep"_s, this,
                         SLOT(onPrepareForSleep(bool)));
    }
    addIdleWatch();
}

void AwayWatch::addIdleWatch()
{
    QDBusMessage call = idleCall(u"AddIdleWatch"_s);
    call << quint64(m_thresholdMs);
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        bool found = !reply.isError();
        if (found) {
            m_idleWatch = reply.value();
        } else {
            // In an X11 session the X server tells the idle time itself.
            if (!m_x11)
                m_x11 = X11IdleTime::open(m_x11Display);
            found = m_x11 != nullptr;
            if (found)
                checkX11();
            else
                qCInfo(lcTray) << "no idle time to watch:" << reply.error().message();
        }
        if (m_idleSource != found) {
            m_idleSource = found;
            Q_EMIT idleSourceChanged();
        }
    });
}

void AwayWatch::checkX11()
{
    if (!m_x11 || m_thresholdMs <= 0)
        return;
    const std::optional<qint64> idle = m_x11->idleMs();
    if (!idle)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_x11Away) {
        // Less idle than at the last look: there was input.
        if (*idle < m_x11LastIdle) {
            m_x11Away = false;
            endAway();
        } else {
            m_x11LastIdle = *idle;
            m_x11Check.start(2000);
            return;
        }
    }
    if (*idle >= m_thresholdMs) {
        m_x11Away = true;
        m_x11LastIdle = *idle;
        startAway(now.addMSecs(-*idle));
        m_x11Check.start(2000);
        return;
    }
    // Not before the threshold could be reached.
    m_x11Check.start(int(m_thresholdMs - *idle) + 50);
}

void AwayWatch::removeWatches()
{
    m_x11Check.stop();
    m_x11Away = false;
    for (uint *watch : {&m_idleWatch, &m_activeWatch}) {
        if (*watch == 0)
            continue;
        QDBusMessage call = idleCall(u"RemoveWatch"_s);
        call << *watch;
        m_session.asyncCall(call, callTimeoutMs);
        *watch = 0;
    }
}

void AwayWatch::onWatchFired(uint id)
{
    if (id == 0)
        return;
    if (id == m_idleWatch) {
        startAway(QDateTime::currentDateTimeUtc().addMSecs(-m_thresholdMs));
        // The next input ends it; the watch fires once and is gone.
        auto *watcher =
            new QDBusPendingCallWatcher(m_session.asyncCall(idleCall(u"AddUserActiveWatch"_s), callTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (!reply.isError())
                m_activeWatch = reply.value();
        });
    } else if (id == m_activeWatch) {
        m_activeWatch = 0;
        endAway();
    }
}

void AwayWatch::onLockChanged(bool locked)
{
    if (m_thresholdMs <= 0)
        return;
    if (locked)
        startAway(QDateTime::currentDateTimeUtc());
    else
        endAway();
}

void AwayWatch::onPrepareForSleep(bool sleeping)
{
    if (m_thresholdMs <= 0)
        return;
    if (sleeping)
        startAway(QDateTime::currentDateTimeUtc());
    else
        endAway();
}

void AwayWatch::startAway(const QDateTime &since)
{
    if (m_since && *m_since <= since)
        return;
    m_since = since;
    qCInfo(lcTray) << "away since" << since;
    Q_EMIT away(since);
}

void AwayWatch::endAway()
{
    if (!m_since)
        return;
    m_since.reset();
    qCInfo(lcTray) << "back";
    Q_EMIT back(QDateTime::currentDateTimeUtc());
}
