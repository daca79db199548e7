/*
 * Runs every request to the service on the client's own thread and gives the caller a task for the
 * decoded result. Public methods pack their arguments into a closure for ServiceThread::run(); on
 * that thread the closure, or a private method bound in it, builds the path and calls the one
 * RequestExchange. Today's entries, the running entry and stopping a timer all rest on the same
 * streamed read of the entry list. The exchange may be touched only on that thread, so even the
 * small housekeeping calls are queued there.
 */
#include "TallivoService.h"

#include "Cancellation.h"
#include "EndpointPath.h"
#include "TallivoError.h"
#include "config/BuildSettings.h"
#include "model/Instant.h"
#include "model/EntryListStream.h"
#include "model/JsonRecordReader.h"
#include "model/StopRequest.h"
#include "model/TimeEntryRequest.h"
#include "storage/KeychainService.h"

#include <QCoreApplication>
#include <QThread>

using namespace Qt::Literals::StringLiterals;


TallivoService::Options TallivoService::defaultOptions()
{
    Options options;
    // The build setting has to be a bare host name: the scheme goes in front and the version
    // prefix behind, so a scheme or trailing slash of its own would end up inside the address.
    options.baseUrl = u"https://"_s + QString::fromUtf16(BuildSettings::apiHost) + u"/api/v1"_s;
    options.extraCaFile = QString::fromUtf16(BuildSettings::extraCaFile);
    return options;
}

TallivoService &TallivoService::shared()
{
    // A function-local static is initialised once even if several threads get here together. It
    // holds a pointer, so no destructor runs during static destruction, when the application
    // object and its event loop are gone.
    static TallivoService *const instance = [] {
        auto *service = new TallivoService(KeychainService::shared(), defaultOptions());
        // Goes with the application object, while its event loop can still end the thread.
        if (QCoreApplication *application = QCoreApplication::instance();
            application && application->thread() == QThread::currentThread()) {
            // Qt requires parent and child to live on the same thread. When the first call comes
            // from another thread, or before the application object exists, this step is skipped
            // and the service lives until the process ends.
            service->setParent(application);
        }
        return service;
    }();
    return *instance;
}

// The exchange keeps references to m_options and m_thread, so it is given the members and not the
// parameter, which has been moved from. Members are initialised in the order of their declaration:
// both must stay declared ahead of m_exchange.
TallivoService::TallivoService(const KeychainService &keychain, Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_thread(u"TallivoService"_s)
    , m_exchange(keychain, m_options, m_thread)
{
    // Reading the system's certificates takes a noticeable while: the client's
    // thread does it as soon as it runs, ahead of the first request, and the
    // caller's thread goes on meanwhile (nothing is read without extra ones).
    QMetaObject::invokeMethod(
        m_thread.worker(), [this] { (void)m_exchange.tlsConfiguration(); }, Qt::QueuedConnection);
}

// Blocks until cancelAll() has run on the client's thread and the operations have ended, or the
// wait for them has run out. Leaving the closing to ServiceThread's destructor would run it
// without an abort step. It must not run on the client's thread itself: the blocking call would
// wait for the very thread it blocks.
TallivoService::~TallivoService()
{
    // Requests in flight are aborted; their operations end with a cancellation.
    m_thread.close([this] { m_exchange.cancelAll(); });
}

void TallivoService::forgetKeptReplies()
{
    // Returns at once. Queued calls keep their order, so a request made from the same thread after
    // this one starts when the kept replies are already forgotten.
    QMetaObject::invokeMethod(
        m_thread.worker(), [this] { m_exchange.forgetKeptReplies(); }, Qt::QueuedConnection);
}

void TallivoService::openConnection()
{
    QMetaObject::invokeMethod(
        m_thread.worker(), [this] { m_exchange.openConnection(); }, Qt::QueuedConnection);
}

QCoro::Task<TallivoUser> TallivoService::getCurrentUser(CancellationPtr cancellation,
                                                        std::optional<QString> apiKey)
{
    return m_thread.run<TallivoUser>([this, cancellation = std::move(cancellation), apiKey = std::move(apiKey)] {
        // The closure is held in a std::function, which may be copied and called again, so the
        // token and the key are passed on as copies and not moved out of it. Without a key here,
        // the exchange reads the stored one.
        return m_exchange.request<TallivoUser>(EndpointPath().fixed(u"user"_s).text(), "GET", std::nullopt,
                                    &JsonReply::decodeObject<TallivoUser>, cancellation, apiKey);
    });
}

QCoro::Task<QList<Workspace>> TallivoService::getWorkspaces(CancellationPtr cancellation,
                                                            std::optional<QString> apiKey)
{
    return m_thread.run<QList<Workspace>>([this, cancellation = std::move(cancellation),
                                       apiKey = std::move(apiKey)] {
        return m_exchange.request<QList<Workspace>>(EndpointPath().fixed(u"workspaces"_s).text(), "GET", std::nullopt,
                                         &JsonReply::decodeList<Workspace>, cancellation, apiKey);
    });
}

QCoro::Task<QList<Project>> TallivoService::getProjects(QString workspaceId, CancellationPtr cancellation,
                                                        std::optional<QString> apiKey)
{
    return m_thread.run<QList<Project>>(
        [this, workspaceId = std::move(workspaceId), cancellation = std::move(cancellation), apiKey = std::move(apiKey)] {
            // The path, workspace included, is part of what a kept reply is looked up by, so a 304
            // brings back the projects of this workspace and not of the one asked about before.
            return m_exchange.request<QList<Project>>(
                EndpointPath().fixed(u"workspaces"_s).id(workspaceId).fixed(u"projects"_s).text(), "GET",
                std::nullopt, &JsonReply::decodeList<Project>, cancellation, apiKey);
        });
}

QCoro::Task<QList<TimeEntry>> TallivoService::getTimeEntries(QString workspaceId, QString userId,
                                                             CancellationPtr cancellation)
{
    // The bound arguments stay in the closure; calling it copies them into the method's by-value
    // parameters, so the work on the client's thread refers to nothing of the caller's.
    return m_thread.run<QList<TimeEntry>>(std::bind_front(&TallivoService::fetchTimeEntries, this,
                                                      std::move(workspaceId), std::move(userId),
                                                      std::move(cancellation)));
}

QCoro::Task<QList<TimeEntry>> TallivoService::getTodayEntries(QString workspaceId, QString userId,
                                                              CancellationPtr cancellation)
{
    return m_thread.run<QList<TimeEntry>>(std::bind_front(&TallivoService::fetchTodayEntries, this,
                                                      std::move(workspaceId), std::move(userId),
                                                      std::move(cancellation)));
}

// Both answers come from one read of the list, so they agree with each other. Asking with
// getTodayEntries() and getRunningEntry() would send two requests, between which an entry could
// start or stop.
QCoro::Task<TallivoService::TodayAndRunning>
TallivoService::getTodayAndRunningEntries(QString workspaceId, QString userId, CancellationPtr cancellation,
                                          std::optional<QString> apiKey)
{
    return m_thread.run<TodayAndRunning>(std::bind_front(&TallivoService::fetchTodayAndRunningEntries, this,
                                                     std::move(workspaceId), std::move(userId),
                                                     std::move(cancellation), std::move(apiKey)));
}

QCoro::Task<std::optional<TimeEntry>> TallivoService::getRunningEntry(QString workspaceId, QString userId,
                                                                      CancellationPtr cancellation)
{
    return m_thread.run<std::optional<TimeEntry>>(std::bind_front(&TallivoService::fetchRunningEntry, this,
                                                              std::move(workspaceId), std::move(userId),
                                                              std::move(cancellation)));
}

// A timer is started by creating an entry that has no end. The start is taken here, on the
// caller's thread, so time spent queued or on the network does not shift it. An entry already
// running is not looked for.
QCoro::Task<TimeEntry> TallivoService::startTimer(QString workspaceId, std::optional<QString> description,
                                                  std::optional<QString> projectId, bool billable,
                                                  CancellationPtr cancellation)
{
    return createEntry(std::move(workspaceId),
                       TimeEntryRequest{
                           .start = Instant::now(),
                           .end = std::nullopt,
                           .description = std::move(description),
                           .projectId = std::move(projectId),
                           .billable = billable,
                       },
                       std::move(cancellation));
}

QCoro::Task<TimeEntry> TallivoService::stopTimer(QString workspaceId, QString userId,
                                                 CancellationPtr cancellation)
{
    return m_thread.run<TimeEntry>(std::bind_front(&TallivoService::stopRunningEntry, this,
                                               std::move(workspaceId), std::move(userId),
                                               std::move(cancellation)));
}

QCoro::Task<TimeEntry> TallivoService::createEntry(QString workspaceId, TimeEntryRequest body,
                                                   CancellationPtr cancellation)
{
    return m_thread.run<TimeEntry>([this, workspaceId = std::move(workspaceId), body = std::move(body),
                                    cancellation = std::move(cancellation)] {
        // Replies are looked up and kept for a GET only, so each call sends a POST of its own,
        // even with the same body.
        return m_exchange.request<TimeEntry>(
            EndpointPath().fixed(u"workspaces"_s).id(workspaceId).fixed(u"time-entries"_s).text(), "POST",
            body.toJson(), &JsonReply::decodeObject<TimeEntry>, cancellation);
    });
}

// The second half of stopTimer() for a caller that already holds the entry: no list is read, and
// the end is the one given instead of the present instant.
QCoro::Task<TimeEntry> TallivoService::endEntry(QString workspaceId, TimeEntry running, QString end,
                                                CancellationPtr cancellation)
{
    return m_thread.run<TimeEntry>(std::bind_front(&TallivoService::putEnd, this, std::move(workspaceId),
                                                   std::move(running), std::move(end), std::move(cancellation)));
}

// The result is empty when no path could be formed. The exchange then neither looks up nor keeps a
// reply, and its log names the request "(no path)".
std::optional<QString> TallivoService::entriesPath(const QString &workspaceId, const QString &userId)
{
    return EndpointPath()
        .fixed(u"workspaces"_s)
        .id(workspaceId)
        .fixed(u"user"_s)
        .id(userId)
        .fixed(u"time-entries"_s)
        .text();
}

QCoro::Task<QList<TimeEntry>> TallivoService::fetchTimeEntries(QString workspaceId, QString userId,
                                                               CancellationPtr cancellation)
{
    // Here the body is gathered whole and each entry decoded from it, so a long history is in
    // memory twice for a moment. From 256 * 1024 = 262,144 bytes on, the exchange drops the body
    // after decoding and arranges for the freed memory to go back to the system.
    return m_exchange.request<QList<TimeEntry>>(entriesPath(workspaceId, userId), "GET", std::nullopt,
                                     &JsonReply::decodeList<TimeEntry>, std::move(cancellation));
}

// The three below ask for the whole list and keep only what they return: it
// is read as it arrives, and the entries of other days are checked but never
// copied out of the reply.
QCoro::Task<DayAndRunning> TallivoService::fetchDayAndRunning(QString workspaceId, QString userId,
                                                             CancellationPtr cancellation,
                                                             std::optional<QString> apiKey)
{
    // "Today" is the local day when the request goes out; a result kept for
    // an earlier day (or another time zone) is not asked about again.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Shared because two closures need the same reader: one feeds it the pieces, the other takes
    // the result at the end. It gathers state, so each request makes its own.
    auto stream = std::make_shared<EntryListStream>(now);
    // The start of the local day goes along as context, because a 304 only says that the list is
    // unchanged, not that today is still the same day. A result kept at 23:59 is looked up at
    // 00:01 under another number, so the list is read again. Both the reader and the context use
    // the one `now`, so midnight cannot fall between them. After a 304 neither closure is called.
    return m_exchange.stream<DayAndRunning>(
        entriesPath(workspaceId, userId), [stream](QByteArrayView bytes) { stream->feed(bytes); },
        [stream] { return stream->finish(); }, Instant::LocalDay(now).begin(), std::move(cancellation),
        std::move(apiKey));
}

QCoro::Task<QList<TimeEntry>> TallivoService::fetchTodayEntries(QString workspaceId, QString userId,
                                                                CancellationPtr cancellation)
{
    DayAndRunning entries = co_await fetchDayAndRunning(std::move(workspaceId), std::move(userId),
                                                        std::move(cancellation), std::nullopt);
    // A member of a local is not moved by co_return on its own; without the move the whole list
    // would be copied.
    co_return std::move(entries.day);
}

QCoro::Task<TallivoService::TodayAndRunning>
TallivoService::fetchTodayAndRunningEntries(QString workspaceId, QString userId, CancellationPtr cancellation,
                                            std::optional<QString> apiKey)
{
    // The given key is passed on here, while the two neighbouring methods pass none and so use the
    // stored one.
    DayAndRunning entries = co_await fetchDayAndRunning(std::move(workspaceId), std::move(userId),
                                                        std::move(cancellation), std::move(apiKey));
    co_return TodayAndRunning{.today = std::move(entries.day), .running = std::move(entries.running)};
}

QCoro::Task<std::optional<TimeEntry>> TallivoService::fetchRunningEntry(QString workspaceId, QString userId,
                                                                        CancellationPtr cancellation)
{
    DayAndRunning entries = co_await fetchDayAndRunning(std::move(workspaceId), std::move(userId),
                                                        std::move(cancellation), std::nullopt);
    co_return std::move(entries.running);
}

// Takes two requests: a read of the list to find the running entry, then a PUT that ends it. If
// the list needs four seconds to arrive, those seconds still count towards the entry. A failure of
// the first request leaves the second unsent.
QCoro::Task<TimeEntry> TallivoService::stopRunningEntry(QString workspaceId, QString userId,
                                                        CancellationPtr cancellation)
{
    // The private method is awaited directly, as this already runs on the client's thread. The
    // workspace and the token are copied because putEnd() needs them again; the user is not needed
    // after this and is moved.
    const std::optional<TimeEntry> running =
        co_await fetchRunningEntry(workspaceId, std::move(userId), cancellation);
    // The throw ends this coroutine; ServiceThread stores the failure and rethrows it on the
    // thread of the awaiting caller.
    if (!running)
        throw TallivoError::noRunningTimer();
    // The stop instant is taken once the list has arrived.
    co_return co_await putEnd(std::move(workspaceId), *running, Instant::now(), std::move(cancellation));
}

QCoro::Task<TimeEntry> TallivoService::putEnd(QString workspaceId, TimeEntry running, QString end,
                                              CancellationPtr cancellation)
{
    // This is no coroutine: `body` and `running` are gone once it returns, while the request goes
    // on. The path and the JSON are therefore made here and handed over by value.
    const StopRequest body = StopRequest::stopping(running, end);
    return m_exchange.request<TimeEntry>(
        EndpointPath().fixed(u"workspaces"_s).id(workspaceId).fixed(u"time-entries"_s).id(running.id).text(),
        "PUT", body.toJson(), &JsonReply::decodeObject<TimeEntry>, std::move(cancellation));
}
