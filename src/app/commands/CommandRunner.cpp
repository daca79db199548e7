#include "CommandRunner.h"

#include "CommandEndpoint.h"
#include "app/SingleInstance.h"
#include "model/Failure.h"
#include "service/TallivoError.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
// An action may wait on the keyring and the network; the program's own limits
// end it well before this.
constexpr int remoteCallTimeoutMs = 120'000;
// How often a status that follows on its own asks the service again.
constexpr auto followReload = 60s;

// Hears the running program's StatusChanged.
class StatusListener : public QObject
{
    Q_OBJECT

public:
    explicit StatusListener(std::function<void(const StatusReport &)> heard)
        : m_heard(std::move(heard))
    {}

public Q_SLOTS:
    void onStatusChanged(const QVariantMap &status) { m_heard(StatusReport::fromMap(status)); }

private:
    std::function<void(const StatusReport &)> m_heard;
};

QDBusMessage commandCall(const QString &method)
{
    return QDBusMessage::createMethodCall(SingleInstance::serviceName.toString(),
                                          CommandEndpoint::objectPath.toString(),
                                          CommandEndpoint::interfaceName.toString(), method);
}
} // namespace

CommandRunner::CommandRunner(std::function<TallivoService &()> service, const KeychainService &keychain,
                             const QDBusConnection &bus, Output output)
    : m_service(service)
    , m_keychain(keychain)
    , m_bus(bus)
    , m_output(std::move(output))
{}

QCoro::Task<int> CommandRunner::run(Command command)
{
    if (co_await programRuns())
        co_return co_await runRemotely(std::move(command));
    co_return co_await runHere(std::move(command));
}

QCoro::Task<bool> CommandRunner::programRuns()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                      u"org.freedesktop.DBus"_s, u"NameHasOwner"_s);
    ask << SingleInstance::serviceName.toString();
    const QDBusMessage reply = co_await m_bus.asyncCall(ask);
    co_return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

QCoro::Task<int> CommandRunner::runRemotely(Command command)
{
    QDBusMessage call;
    switch (command.kind) {
    case Command::Kind::Start: {
        QVariantMap options;
        if (command.description)
            options.insert(u"description"_s, *command.description);
        if (command.project)
            options.insert(u"project"_s, *command.project);
        call = commandCall(u"Start"_s);
        call << options;
        break;
    }
    case Command::Kind::Stop:
        call = commandCall(u"Stop"_s);
        break;
    case Command::Kind::Continue:
        call = commandCall(u"Continue"_s);
        break;
    case Command::Kind::Toggle:
        call = commandCall(u"Toggle"_s);
        break;
    case Command::Kind::Show:
        call = commandCall(u"Show"_s);
        break;
    case Command::Kind::Status:
        if (command.follow)
            co_return co_await followRemotely(command.json);
        call = commandCall(u"Status"_s);
        break;
    case Command::Kind::Run:
    case Command::Kind::Help:
    case Command::Kind::Version:
        co_return 2;
    }
    const QDBusMessage reply = co_await m_bus.asyncCall(call, remoteCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return fail(reply.errorName() == CommandEndpoint::errorName
                           ? reply.errorMessage()
                           : u"TallivoMenu did not answer: %1"_s.arg(reply.errorMessage()));
    if (command.kind == Command::Kind::Status)
        co_return print(StatusReport::fromMap(qdbus_cast<QVariantMap>(reply.arguments().value(0))), command.json);
    co_return 0;
}

QCoro::Task<int> CommandRunner::followRemotely(bool json)
{
    QDBusServiceWatcher gone(SingleInstance::serviceName.toString(), m_bus,
                             QDBusServiceWatcher::WatchForUnregistration);
    std::optional<StatusReport> last;
    StatusListener listener([&](const StatusReport &report) {
        if (report == last)
            return;
        last = report;
        print(report, json);
    });
    if (!m_bus.connect(SingleInstance::serviceName.toString(), CommandEndpoint::objectPath.toString(),
                       CommandEndpoint::interfaceName.toString(), u"StatusChanged"_s, &listener,
                       SLOT(onStatusChanged(QVariantMap))))
        co_return fail(u"Cannot follow TallivoMenu: %1"_s.arg(m_bus.lastError().message()));
    const QDBusMessage reply = co_await m_bus.asyncCall(commandCall(u"Follow"_s));
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return fail(u"TallivoMenu did not answer: %1"_s.arg(reply.errorMessage()));
    co_await qCoro(&gone, &QDBusServiceWatcher::serviceUnregistered);
    co_return fail(u"TallivoMenu quit"_s);
}

QCoro::Task<int> CommandRunner::runHere(Command command)
{
    if (command.kind == Command::Kind::Status)
        co_return co_await statusHere(command.json, command.follow);
    try {
        const KeychainService::Credentials stored = co_await m_keychain.readCredentials();
        if (!stored.apiKey || !stored.workspaceId)
            co_return fail(TallivoError::notConfigured().description());
        const QString workspaceId = *stored.workspaceId;
        switch (command.kind) {
        case Command::Kind::Start: {
            std::optional<QString> projectId;
            if (command.project) {
                projectId = Project::idNamed(co_await m_service().getProjects(workspaceId), *command.project);
                if (!projectId)
                    co_return fail(u"No project named \"%1\""_s.arg(*command.project));
            }
            const std::optional<QString> description =
                command.description && !command.description->isEmpty() ? command.description : std::nullopt;
            (void)co_await m_service().startTimer(workspaceId, description, projectId, false);
            co_return 0;
        }
        case Command::Kind::Stop: {
            const TallivoUser user = co_await m_service().getCurrentUser();
            (void)co_await m_service().stopTimer(workspaceId, user.id);
            co_return 0;
        }
        case Command::Kind::Continue:
        case Command::Kind::Toggle: {
            const TallivoUser user = co_await m_service().getCurrentUser();
            const TallivoService::TodayAndRunning entries =
                co_await m_service().getTodayAndRunningEntries(workspaceId, user.id);
            if (entries.running) {
                if (command.kind == Command::Kind::Continue)
                    co_return fail(u"A timer is already running"_s);
                (void)co_await m_service().stopTimer(workspaceId, user.id);
                co_return 0;
            }
            for (const TimeEntry &entry : entries.today) {
                if (!entry.timeInterval.end)
                    continue;
                (void)co_await m_service().startTimer(workspaceId, entry.description, entry.projectId,
                                                    entry.billable);
                co_return 0;
            }
            co_return fail(u"No entry of today to continue"_s);
        }
        case Command::Kind::Show:
        case Command::Kind::Status:
        case Command::Kind::Run:
        case Command::Kind::Help:
        case Command::Kind::Version:
            break;
        }
    } catch (...) {
        co_return fail(describeFailure(std::current_exception()));
    }
    co_return 2;
}

QCoro::Task<int> CommandRunner::statusHere(bool json, bool follow)
{
    std::optional<StatusReport> last;
    bool configured = true;
    TimerState state = TimerState::idle();
    QList<Project> projects;
    for (;;) {
        try {
            const KeychainService::Credentials stored = co_await m_keychain.readCredentials();
            configured = stored.apiKey && stored.workspaceId;
            if (configured) {
                const TallivoUser user = co_await m_service().getCurrentUser();
                TallivoService::TodayAndRunning entries =
                    co_await m_service().getTodayAndRunningEntries(*stored.workspaceId, user.id);
                // The project's name, when the entry does not bring it along.
                if (entries.running && entries.running->projectId && !entries.running->project)
                    projects = co_await m_service().getProjects(*stored.workspaceId);
                state = entries.running ? TimerState::running(*std::move(entries.running)) : TimerState::idle();
            }
        } catch (...) {
            state = TimerState::error(describeFailure(std::current_exception()));
        }
        StatusReport report = StatusReport::of(state, configured, projects, QDateTime::currentDateTimeUtc());
        if (!follow)
            co_return print(report, json);

        // Following alone: the time counts here each second, the service is
        // asked again now and then.
        for (auto waited = 0s; waited < followReload; waited += 1s) {
            report = StatusReport::of(state, configured, projects, QDateTime::currentDateTimeUtc());
            if (report != last) {
                last = report;
                print(report, json);
            }
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(1000 - int(QDateTime::currentMSecsSinceEpoch() % 1000));
            co_await qCoro(&tick, &QTimer::timeout);
        }
    }
}

int CommandRunner::print(const StatusReport &report, bool json)
{
    m_output.out(json ? QString::fromUtf8(report.json()) : report.line);
    return report.failed() ? 1 : 0;
}

int CommandRunner::fail(const QString &message)
{
    m_output.err(message);
    return 1;
}

#include "CommandRunner.moc"
