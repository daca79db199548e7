#include "CommandRunner.h"

#include "CommandEndpoint.h"
#include "app/SingleInstance.h"
#include "config/Logging.h"
#include "model/Failure.h"
#include "model/Instant.h"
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

// What a follower waits on. It rings once per wait: a second ring before the
// follower has woken would resume it a second time (an awaited signal is
// delivered queued), so rings between waits only leave their mark in the
// follower's own state, which it reads before it waits again.
class FollowWake : public QObject
{
    Q_OBJECT

public:
    // Before each wait.
    void arm() { m_armed = true; }
    void ring()
    {
        if (!m_armed)
            return;
        m_armed = false;
        Q_EMIT woke();
    }

Q_SIGNALS:
    void woke();

private:
    bool m_armed = false;
};

// The user's id, asked for once per command.
QCoro::Task<QString> currentUserId(TallivoService *service, std::shared_ptr<std::optional<QString>> known)
{
    if (!*known) {
        const TallivoUser user = co_await service->getCurrentUser();
        *known = user.id;
    }
    QString id = **known; // a copy: the task moves what it returns
    co_return id;
}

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
    if (command.kind == Command::Kind::Status && command.follow)
        co_return co_await follow(command.format);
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
        co_return print(StatusReport::fromMap(qdbus_cast<QVariantMap>(reply.arguments().value(0))), command.format);
    // The action is kept until the service answers.
    if (const QString note = reply.arguments().value(0).toString(); !note.isEmpty())
        m_output.err(note);
    co_return 0;
}

QCoro::Task<int> CommandRunner::runHere(Command command)
{
    if (command.kind == Command::Kind::Status) {
        const Observation observed = co_await observeHere();
        co_return print(observed.at(QDateTime::currentDateTimeUtc()), command.format);
    }
    try {
        const KeychainService::Credentials stored = co_await m_keychain.readCredentials();
        if (!stored.apiKey || !stored.workspaceId)
            co_return fail(TallivoError::notConfigured().description());
        const QString workspaceId = *stored.workspaceId;
        // The same journal as the program's: what is kept from an earlier
        // command or a program that went goes first, and this action is kept
        // too when the service does not answer.
        auto userId = std::make_shared<std::optional<QString>>();
        KeptActions kept(ActionJournal(), m_service(),
                         [service = &m_service(), userId] { return currentUserId(service, userId); });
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
            co_return ended(co_await kept.submit(
                KeptAction::start(Instant::now(), workspaceId, description, projectId, false)));
        }
        case Command::Kind::Stop:
            co_return ended(co_await kept.submit(KeptAction::stop(Instant::now(), workspaceId, std::nullopt)));
        case Command::Kind::Continue:
        case Command::Kind::Toggle: {
            // Chosen by what the service holds, once what is kept has gone.
            (void)co_await kept.drain();
            const TallivoService::TodayAndRunning entries = co_await m_service().getTodayAndRunningEntries(
                workspaceId, co_await currentUserId(&m_service(), userId));
            if (entries.running) {
                if (command.kind == Command::Kind::Continue)
                    co_return fail(u"A timer is already running"_s);
                co_return ended(co_await kept.submit(
                    KeptAction::stop(Instant::now(), workspaceId, entries.running->id)));
            }
            const std::optional<TimeEntry> latest = TimeEntry::latestEnded(entries.today);
            if (!latest)
                co_return fail(u"No entry of today to continue"_s);
            co_return ended(co_await kept.submit(KeptAction::start(Instant::now(), workspaceId, latest->description,
                                                                   latest->projectId, latest->billable)));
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

QCoro::Task<CommandRunner::Observation> CommandRunner::observeHere()
{
    Observation observed;
    // What waits in the journal shows as done, and is said to wait.
    QList<KeptAction> kept;
    try {
        kept = ActionJournal().read().actions;
    } catch (const Failure &failure) {
        qCInfo(lcJournal).noquote() << failure.description();
    }
    observed.unsent = !kept.isEmpty();
    try {
        const KeychainService::Credentials stored = co_await m_keychain.readCredentials();
        observed.configured = stored.apiKey && stored.workspaceId;
        if (observed.configured) {
            const TallivoUser user = co_await m_service().getCurrentUser();
            TallivoService::TodayAndRunning entries =
                co_await m_service().getTodayAndRunningEntries(*stored.workspaceId, user.id);
            // The project's name, when the entry does not bring it along.
            if (entries.running && entries.running->projectId && !entries.running->project)
                observed.projects = co_await m_service().getProjects(*stored.workspaceId);
            KeptActions::Day day = KeptActions::applied(
                {.running = std::move(entries.running), .today = std::move(entries.today)}, kept);
            if (day.running)
                observed.state = TimerState::running(*std::move(day.running));
        }
    } catch (...) {
        observed.state = TimerState::error(describeFailure(std::current_exception()));
    }
    co_return observed;
}

QCoro::Task<int> CommandRunner::follow(Command::Format format)
{
    // Every wait of a follower ends on this: the program's name changed hands,
    // a second passed, or a line could not be printed.
    FollowWake wake;
    // Who holds the program's name, as the bus tells it; every change counts.
    QDBusServiceWatcher watcher(SingleInstance::serviceName.toString(), m_bus,
                                QDBusServiceWatcher::WatchForOwnerChange);
    bool programUp = false;
    quint64 ownerChanges = 0;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &wake,
                     [&](const QString &, const QString &, const QString &newOwner) {
                         programUp = !newOwner.isEmpty();
                         ++ownerChanges;
                         wake.ring();
                     });
    // Asked after the watch began, so that no change falls in between.
    programUp = co_await programRuns();

    std::optional<StatusReport> last;
    bool cannotPrint = false;
    const auto show = [&](const StatusReport &report) {
        if (report == last || cannotPrint)
            return;
        last = report;
        if (!printLine(report, format)) {
            cannotPrint = true;
            wake.ring();
        }
    };
    const QString name = SingleInstance::serviceName.toString();
    const QString path = CommandEndpoint::objectPath.toString();
    const QString interface = CommandEndpoint::interfaceName.toString();

    while (!cannotPrint) {
        const quint64 changesBefore = ownerChanges;
        bool followsProgram = false;
        if (programUp) {
            StatusListener listener([&](const StatusReport &report) { show(report); });
            if (m_bus.connect(name, path, interface, u"StatusChanged"_s, &listener,
                              SLOT(onStatusChanged(QVariantMap)))) {
                const QDBusMessage reply = co_await m_bus.asyncCall(commandCall(u"Follow"_s));
                followsProgram = reply.type() == QDBusMessage::ReplyMessage;
                // Until the program goes (or another takes its place).
                while (followsProgram && ownerChanges == changesBefore && !cannotPrint) {
                    wake.arm();
                    co_await qCoro(&wake, &FollowWake::woke);
                }
                m_bus.disconnect(name, path, interface, u"StatusChanged"_s, &listener,
                                 SLOT(onStatusChanged(QVariantMap)));
            }
            if (followsProgram)
                continue;
        }

        // By itself: the time counts here each second, the service is asked
        // again now and then, and the program is followed as soon as it comes
        // (or, when it would not be followed, once a while has passed).
        const Observation observed = co_await observeHere();
        QTimer tick;
        tick.setSingleShot(true);
        QObject::connect(&tick, &QTimer::timeout, &wake, &FollowWake::ring);
        for (auto waited = 0s; waited < followReload && !cannotPrint; waited += 1s) {
            if (ownerChanges != changesBefore && programUp)
                break;
            show(observed.at(QDateTime::currentDateTimeUtc()));
            tick.start(1000 - int(QDateTime::currentMSecsSinceEpoch() % 1000));
            wake.arm();
            co_await qCoro(&wake, &FollowWake::woke);
            tick.stop();
        }
    }
    co_return 1;
}

int CommandRunner::print(const StatusReport &report, Command::Format format)
{
    (void)printLine(report, format);
    return report.failed() ? 1 : 0;
}

bool CommandRunner::printLine(const StatusReport &report, Command::Format format)
{
    switch (format) {
    case Command::Format::Line:
        return m_output.out(report.line);
    case Command::Format::Json:
        return m_output.out(QString::fromUtf8(report.json()));
    case Command::Format::Polybar:
        return m_output.out(report.polybar());
    }
    return false;
}

int CommandRunner::ended(const KeptActions::Result &result)
{
    using Outcome = KeptActions::Result::Outcome;
    switch (result.outcome) {
    case Outcome::Done:
        return 0;
    case Outcome::Kept:
        m_output.err(CommandEndpoint::keptText());
        return 0;
    case Outcome::Refused:
    case Outcome::Dropped:
        break;
    }
    return fail(result.message);
}

int CommandRunner::fail(const QString &message)
{
    m_output.err(message);
    return 1;
}

#include "CommandRunner.moc"
