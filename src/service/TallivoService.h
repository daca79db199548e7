#pragma once

#include "RequestExchange.h"
#include "ServiceOptions.h"
#include "ServiceThread.h"
#include "model/DayAndRunning.h"
#include "model/Project.h"
#include "model/TallivoUser.h"
#include "model/TimeEntry.h"
#include "model/TimeEntryRequest.h"
#include "model/Workspace.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Cancellation;
class KeychainService;
class QNetworkAccessManager;
class QTimer;

// The one client of the time-tracking service's REST API (version 1, JSON over
// HTTPS). Every request reads the API key afresh from the keyring (unless the
// caller gives the key it has just read) and carries it in "X-Api-Key" as stored; a key holding a control character is refused before
// anything is sent. The client keeps no state between requests and never
// retries: a POST or PUT goes out once, and only a GET whose connection closed
// before any reply is sent again, by Qt's network layer. A GET asks whether its
// address's last reply still holds (ETag, Last-Modified), and a "304 Not
// Modified" gives back what that reply was decoded into (KeptReplies). The
// list of entries is read as it arrives and only the day kept (EntryListStream);
// any other reply larger than 16 MiB is stopped unread.
//
// Operations run on the client's own thread, where its network access lives; the
// caller awaits them from its thread (the UI thread) and resumes there. They
// fail with TallivoError, or with the network layer's TransferError or the
// DecodingError of a reply that does not hold the expected records, unwrapped.
class TallivoService : public QObject
{
    Q_OBJECT

public:
    using Options = ServiceOptions;

    // The options of the program's instance, from the build settings.
    [[nodiscard]] static Options defaultOptions();
    // The program's instance, created on first use with defaultOptions() and the
    // keyring's shared instance; lives until the application object goes.
    [[nodiscard]] static TallivoService &shared();

    TallivoService(const KeychainService &keychain, Options options, QObject *parent = nullptr);
    // Cancels requests in flight (their callers get a TransferError) and stops
    // the client's thread.
    ~TallivoService() override;

    [[nodiscard]] QString baseUrl() const { return m_options.baseUrl; }

    // Every operation takes an optional cancellation; cancelling it aborts the
    // operation's request in flight and fails those not yet sent.
    using CancellationPtr = std::shared_ptr<Cancellation>;

    // These two take a key to use instead of the stored one, so that a key can
    // be tested before it is saved.
    [[nodiscard]] QCoro::Task<TallivoUser> getCurrentUser(CancellationPtr cancellation = {},
                                                          std::optional<QString> apiKey = std::nullopt);
    [[nodiscard]] QCoro::Task<QList<Workspace>> getWorkspaces(CancellationPtr cancellation = {},
                                                              std::optional<QString> apiKey = std::nullopt);
    // Archived projects included, in the service's order.
    // apiKey: used instead of the stored key when given (one read a while ago).
    [[nodiscard]] QCoro::Task<QList<Project>> getProjects(QString workspaceId,
                                                          CancellationPtr cancellation = {},
                                                          std::optional<QString> apiKey = std::nullopt);
    // Every entry the service sends for the user, running and finished.
    [[nodiscard]] QCoro::Task<QList<TimeEntry>> getTimeEntries(QString workspaceId, QString userId,
                                                               CancellationPtr cancellation = {});
    // The user's entries started on the current local calendar day, in the
    // service's order; entries whose start does not read are left out.
    [[nodiscard]] QCoro::Task<QList<TimeEntry>> getTodayEntries(QString workspaceId, QString userId,
                                                                CancellationPtr cancellation = {});
    // Today's entries (as getTodayEntries) and the running entry (as
    // getRunningEntry), both taken from one list request: a timer started on an
    // earlier day is running although it is not among today's entries.
    struct TodayAndRunning
    {
        QList<TimeEntry> today;
        std::optional<TimeEntry> running;
    };
    [[nodiscard]] QCoro::Task<TodayAndRunning> getTodayAndRunningEntries(QString workspaceId, QString userId,
                                                                         CancellationPtr cancellation = {},
                                                                         std::optional<QString> apiKey = std::nullopt);
    // The first entry without an end, searched over all the user's entries.
    [[nodiscard]] QCoro::Task<std::optional<TimeEntry>> getRunningEntry(QString workspaceId, QString userId,
                                                                        CancellationPtr cancellation = {});
    // Starts a new running entry now and returns it.
    [[nodiscard]] QCoro::Task<TimeEntry> startTimer(QString workspaceId, std::optional<QString> description,
                                                    std::optional<QString> projectId, bool billable,
                                                    CancellationPtr cancellation = {});
    // Finds the running entry and ends it now: two requests, or one and
    // TallivoError::noRunningTimer when nothing runs.
    [[nodiscard]] QCoro::Task<TimeEntry> stopTimer(QString workspaceId, QString userId,
                                                   CancellationPtr cancellation = {});

    // Makes the entry `body` describes (a start, or a start and an end) in one
    // POST, which goes out once, and returns it.
    [[nodiscard]] QCoro::Task<TimeEntry> createEntry(QString workspaceId, TimeEntryRequest body,
                                                     CancellationPtr cancellation = {});
    // Ends `running` at the instant text `end` in one PUT of the whole entry.
    [[nodiscard]] QCoro::Task<TimeEntry> endEntry(QString workspaceId, TimeEntry running, QString end,
                                                  CancellationPtr cancellation = {});

    // Opens a connection to the service (TCP and TLS handshakes) for the
    // requests about to follow. Sends no request and no key, and reports nothing:
    // a request that finds no open connection makes one. An idle connection
    // that is still open is kept.
    void openConnection();
    // Forgets what was kept of the last replies (their validators and
    // results), as when the key or the workspace changed.
    void forgetKeptReplies();

private:
    // Everything below runs on the client's thread.
    QCoro::Task<QList<TimeEntry>> fetchTimeEntries(QString workspaceId, QString userId,
                                                   CancellationPtr cancellation);
    QCoro::Task<QList<TimeEntry>> fetchTodayEntries(QString workspaceId, QString userId,
                                                    CancellationPtr cancellation);
    QCoro::Task<DayAndRunning> fetchDayAndRunning(QString workspaceId, QString userId, CancellationPtr cancellation,
                                                  std::optional<QString> apiKey);
    QCoro::Task<TodayAndRunning> fetchTodayAndRunningEntries(QString workspaceId, QString userId,
                                                             CancellationPtr cancellation,
                                                             std::optional<QString> apiKey = std::nullopt);
    QCoro::Task<std::optional<TimeEntry>> fetchRunningEntry(QString workspaceId, QString userId,
                                                            CancellationPtr cancellation);
    QCoro::Task<TimeEntry> stopRunningEntry(QString workspaceId, QString userId, CancellationPtr cancellation);
    // The PUT that ends `running` at the instant text `end`.
    QCoro::Task<TimeEntry> putEnd(QString workspaceId, TimeEntry running, QString end, CancellationPtr cancellation);
    [[nodiscard]] static std::optional<QString> entriesPath(const QString &workspaceId,
                                                            const QString &userId);

    const Options m_options;
    // The thread is declared before the exchange, whose network objects it
    // holds, and closed by the destructor before either goes.
    ServiceThread m_thread;
    RequestExchange m_exchange;
};
