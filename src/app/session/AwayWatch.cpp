#include "AwayWatch.h"

#include "SessionEvents.h"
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

AwayWatch::AwayWatch(const QDBusConnection &sessionBus, const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent)
    , m_session(sessionBus)
    , m_system(systemBus)
{}

AwayWatch::~AwayWatch()
{
    removeWatches();
}

void AwayWatch::setThreshold(int minutes)
{
    if (minutes == m_thresholdMinutes)
        return;
    m_thresholdMinutes = minutes;
    removeWatches();
    if (minutes <= 0) {
        m_since.reset();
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
    call << quint64(m_thresholdMinutes) * 60'000;
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        const bool found = !reply.isError();
        if (found)
            m_idleWatch = reply.value();
        else
            qCInfo(lcTray) << "no idle time to watch:" << reply.error().message();
        if (m_idleSource != found) {
            m_idleSource = found;
            Q_EMIT idleSourceChanged();
        }
    });
}

void AwayWatch::removeWatches()
{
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
        startAway(QDateTime::currentDateTimeUtc().addSecs(-qint64(m_thresholdMinutes) * 60));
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
    if (m_thresholdMinutes <= 0)
        return;
    if (locked)
        startAway(QDateTime::currentDateTimeUtc());
    else
        endAway();
}

void AwayWatch::onPrepareForSleep(bool sleeping)
{
    if (m_thresholdMinutes <= 0)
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
