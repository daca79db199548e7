#include "DesktopNotifier.h"

#include "config/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {
// A server that hangs is not waited on for long.
constexpr int callTimeoutMs = 5000;
// How long the end waits for its closing calls to go out.
constexpr int drainTimeoutMs = 1000;
} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{}

DesktopNotifier::~DesktopNotifier()
{
    // Every question is settled now: what is shown closes, and what is still
    // on its way closes when its id comes.
    for (auto it = m_generations.begin(); it != m_generations.end(); ++it)
        ++it.value();
    const QList<uint> open = m_questions.values();
    m_questions.clear();
    for (const uint id : open)
        close(id);
    if (m_callsUnderWay == 0)
        return;
    QEventLoop loop;
    m_draining = &loop;
    QTimer::singleShot(drainTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_draining = nullptr;
}

void DesktopNotifier::notify(const QString &message)
{
    withCapabilities([this, message] {
        // A notice sent before the last one's id came would stand beside it
        // instead of replacing it: it waits for that id (the latest waiting wins).
        if (m_noticeOnItsWay) {
            m_nextNotice = message;
            return;
        }
        m_noticeOnItsWay = true;
        send({u"TallivoMenu"_s, message, {}, {}}, m_lastId, 0);
    });
}

void DesktopNotifier::ask(const QString &tag, const QString &summary, const QString &body,
                          const QList<Action> &actions, const QString &withoutActions)
{
    const quint64 generation = ++m_generations[tag];
    withCapabilities([=, this] {
        // Withdrawn, or asked anew, while the capabilities were on their way.
        if (m_generations.value(tag) != generation)
            return;
        Message message{summary, body, {}, tag};
        if (m_capabilities->contains(u"actions"_s)) {
            for (const Action &action : actions)
                message.actions << action.key << action.label;
        } else {
            message.body = withoutActions;
        }
        send(message, m_questions.value(tag), generation);
    });
}

void DesktopNotifier::withdraw(const QString &tag)
{
    ++m_generations[tag];
    close(m_questions.take(tag));
}

void DesktopNotifier::close(uint id)
{
    if (id == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName.toString(), objectPath.toString(),
                                                       serviceName.toString(), u"CloseNotification"_s);
    call << id;
    track(m_bus.asyncCall(call, callTimeoutMs), {});
}

void DesktopNotifier::track(const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> answered)
{
    ++m_callsUnderWay;
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, answered = std::move(answered)](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (answered)
                    answered(*finished);
                if (--m_callsUnderWay == 0 && m_draining)
                    m_draining->quit();
            });
}

void DesktopNotifier::withCapabilities(std::function<void()> then)
{
    if (m_capabilities) {
        then();
        return;
    }
    if (!m_listening) {
        // The server's answers to our questions, from the server alone.
        m_listening = true;
        m_bus.connect(serviceName.toString(), objectPath.toString(), serviceName.toString(), u"ActionInvoked"_s,
                      this, SLOT(onActionInvoked(uint,QString)));
        m_bus.connect(serviceName.toString(), objectPath.toString(), serviceName.toString(),
                      u"NotificationClosed"_s, this, SLOT(onNotificationClosed(uint,uint)));
    }
    const QDBusMessage ask = QDBusMessage::createMethodCall(serviceName.toString(), objectPath.toString(),
                                                            serviceName.toString(), u"GetCapabilities"_s);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, then](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError()) {
            qCInfo(lcTray) << "no desktop notification:" << reply.error().message();
            return;
        }
        m_capabilities = reply.value();
        then();
    });
}

void DesktopNotifier::send(const Message &message, uint replaces, quint64 generation)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName.toString(), objectPath.toString(),
                                                       serviceName.toString(), u"Notify"_s);
    // The texts are plain: for a server that reads markup, the few
    // characters that mark it up are escaped.
    const bool markup = m_capabilities->contains(u"body-markup"_s);
    QVariantMap hints{{u"desktop-entry"_s, u"tallivo-menu"_s}, {u"urgency"_s, QVariant::fromValue(uchar(1))}};
    // A question stays until it is answered.
    if (!message.tag.isEmpty())
        hints.insert(u"resident"_s, true);
    call << u"TallivoMenu"_s << replaces << u"tallivo-menu"_s << message.summary
         << (markup ? message.body.toHtmlEscaped() : message.body) << message.actions << hints
         << (message.tag.isEmpty() ? -1 : 0);
    track(m_bus.asyncCall(call, callTimeoutMs), [this, tag = message.tag, generation](const QDBusPendingCall &call) {
        const QDBusPendingReply<uint> reply = call;
        if (reply.isError())
            qCInfo(lcTray) << "no desktop notification:" << reply.error().message();
        if (tag.isEmpty()) {
            if (!reply.isError())
                m_lastId = reply.value();
            m_noticeOnItsWay = false;
            if (m_nextNotice)
                notify(*std::exchange(m_nextNotice, std::nullopt));
        } else if (!reply.isError()) {
            if (m_generations.value(tag) != generation)
                close(reply.value()); // withdrawn, or asked anew, before its id came
            else
                m_questions.insert(tag, reply.value());
        }
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &key)
{
    const QString tag = m_questions.key(id);
    if (tag.isEmpty())
        return;
    m_questions.remove(tag);
    // Questions are resident: the server keeps them after a button, so they
    // go once answered.
    close(id);
    Q_EMIT answered(tag, key);
}

void DesktopNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    // Dismissed: the question stays open in the program, no longer here.
    const QString tag = m_questions.key(id);
    if (!tag.isEmpty())
        m_questions.remove(tag);
}
