#include "TallivoService.h"

#include "Cancellation.h"
#include "config/Logging.h"
#include "EndpointPath.h"
#include "FinishedReply.h"
#include "OneShotBody.h"
#include "TallivoError.h"
#include "TransferError.h"
#include "config/BuildSettings.h"
#include "model/ApiKeyRule.h"
#include "model/FastRecordReader.h"
#include "model/Instant.h"
#include "model/JsonRecordReader.h"
#include "model/StopRequest.h"
#include "model/TimeEntryRequest.h"
#include "storage/KeychainService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Marks a reply that was aborted on purpose rather than by a time limit.
constexpr char cancelledProperty[] = "tallivoCancelled";

// The longest reply the client reads. The largest it asks for is the list of a
// user's time entries, a few MB at most even for a busy user; a reply past this
// is not one it could use, and reading on would only fill memory.
constexpr qint64 maxReplyBytes = 16 * 1024 * 1024;
// Qt passes a reply's body on in pieces no larger than this, and reads no
// further from the connection until the client has taken them; so a reply is
// measured as it arrives and never piles up unread.
constexpr qint64 replyReadBufferBytes = 256 * 1024;

// Appends what the reply has ready to the buffer, read straight into the
// buffer's end (no block of its own for each piece).
void appendAvailable(QByteArray &buffer, QIODevice &reply)
{
    const qint64 available = reply.bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype before = buffer.size();
    buffer.resize(before + qsizetype(available));
    const qint64 read = reply.read(buffer.data() + before, available);
    buffer.truncate(before + qsizetype(std::max<qint64>(read, 0)));
}

// Aborts a reply on purpose, so that its end reads as a cancellation and not
// as a time limit.
void cancelReply(QNetworkReply *reply)
{
    reply->setProperty(cancelledProperty, true);
    reply->abort();
}

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

TransferError cancelledError()
{
    return TransferError(TransferError::Reason::Cancelled, QNetworkReply::OperationCanceledError,
                         u"The request was cancelled"_s);
}

// The list of entries decoded into what the caller keeps; "today" is taken once
// the list has arrived.
DayAndRunning decodeDayAndRunning(const QByteArray &bytes)
{
    return DayAndRunning::decode(bytes, QDateTime::currentDateTimeUtc());
}

// A reply at least this long is followed by handing freed memory back (see
// releaseMemorySoon()); the time after the last one that this waits for.
constexpr qsizetype largeReplyBytes = 256 * 1024;
constexpr std::chrono::milliseconds releaseMemoryDelay{3000};
// The header every request carries the key in; the one request without it is
// openConnection()'s.
constexpr char apiKeyHeader[] = "X-Api-Key";

// Requests go only to an https URL with a host.
bool isServiceUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

// The network layer keeps an idle connection for two minutes; one used less
// long ago than this is taken to be open still.
constexpr std::chrono::seconds connectionLikelyOpen{100};

} // namespace

TallivoService::Options TallivoService::defaultOptions()
{
    Options options;
    options.baseUrl = u"https://"_s + QString::fromUtf16(BuildSettings::apiHost) + u"/api/v1"_s;
    options.extraCaFile = QString::fromUtf16(BuildSettings::extraCaFile);
    return options;
}

TallivoService &TallivoService::shared()
{
    static TallivoService *const instance = [] {
        auto *service = new TallivoService(KeychainService::shared(), defaultOptions());
        // Goes with the application object, while its event loop can still end the thread.
        if (QCoreApplication *application = QCoreApplication::instance();
            application && application->thread() == QThread::currentThread()) {
            service->setParent(application);
        }
        return service;
    }();
    return *instance;
}

TallivoService::TallivoService(const KeychainService &keychain, Options options, QObject *parent)
    : QObject(parent)
    , m_keychain(keychain)
    , m_options(std::move(options))
    , m_thread(u"TallivoService"_s)
{
    // Reading the system's certificates takes a noticeable while: the client's
    // thread does it as soon as it runs, ahead of the first request, and the
    // caller's thread goes on meanwhile.
    if (trustsExtraCertificates())
        QMetaObject::invokeMethod(
            m_thread.worker(), [this] { (void)tlsConfiguration(); }, Qt::QueuedConnection);
}

TallivoService::~TallivoService()
{
    // Requests in flight are aborted; their operations end with a cancellation.
    m_thread.close([this] {
        if (m_network) {
            const auto replies = m_network->findChildren<QNetworkReply *>();
            for (QNetworkReply *reply : replies)
                cancelReply(reply);
        }
    });
}

QNetworkAccessManager *TallivoService::network()
{
    Q_ASSERT(m_thread.isCurrent());
    if (!m_network) {
        m_network = new QNetworkAccessManager(m_thread.worker());
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // The replies of requests are the exchanges' own; the one without a key
        // is that of openConnection(), which ends once the handshakes are done
        // or have failed. Connected first: a waiting exchange resumes after it.
        connect(m_network, &QNetworkAccessManager::finished, m_thread.worker(), [this](QNetworkReply *reply) {
            if (reply->request().hasRawHeader(apiKeyHeader))
                return;
            m_opening = false;
            reply->deleteLater();
        });
    }
    return m_network;
}

void TallivoService::openConnection()
{
    QMetaObject::invokeMethod(
        m_thread.worker(),
        [this] {
            if (m_thread.isClosing())
                return;
            // Each call would open one more connection beside an idle one.
            if (m_connectionUsed.isValid() &&
                m_connectionUsed.elapsed() < std::chrono::milliseconds(connectionLikelyOpen).count())
                return;
            const QUrl url(m_options.baseUrl, QUrl::StrictMode);
            if (!isServiceUrl(url))
                return;
            m_connectionUsed.start();
            m_opening = true;
            qCDebug(lcService) << "opening a connection to" << url.host() << "ahead of the requests";
            // The same TLS settings as the requests', HTTP/2 offered as they
            // offer it, so that they find this connection in the network
            // layer's pool.
            const std::optional<QSslConfiguration> &tls = tlsConfiguration();
            QSslConfiguration settings = tls ? *tls : QSslConfiguration::defaultConfiguration();
            settings.setAllowedNextProtocols(
                {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
            network()->connectToHostEncrypted(url.host(), quint16(url.port(443)), settings);
        },
        Qt::QueuedConnection);
}

const std::optional<QSslConfiguration> &TallivoService::tlsConfiguration()
{
    Q_ASSERT(m_thread.isCurrent());
    if (!m_tls && trustsExtraCertificates()) {
        // The system's certificates are read once per process; the list is
        // shared by every client.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QList<QSslCertificate> trusted = system + m_options.extraCaCertificates;
        if (!m_options.extraCaFile.isEmpty())
            trusted += QSslCertificate::fromPath(m_options.extraCaFile, QSsl::Pem);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(trusted);
        m_tls = std::move(tls);
    }
    return m_tls;
}

bool TallivoService::trustsExtraCertificates() const
{
    return !m_options.extraCaCertificates.isEmpty() || !m_options.extraCaFile.isEmpty();
}

template <typename T>
QCoro::Task<T> TallivoService::request(std::optional<QString> endpoint, QByteArray method,
                                       std::optional<QJsonObject> body, T (*decode)(const QByteArray &),
                                       CancellationPtr cancellation, std::optional<QString> apiKey)
{
    // What the log names a request by: the method and the path, which hold
    // identifiers of workspaces and users, never the key.
    const QString name = QString::fromLatin1(method) + u' ' + endpoint.value_or(u"(no path)"_s);
    QByteArray reply;
    try {
        reply = co_await exchange(std::move(endpoint), std::move(method), std::move(body),
                                  std::move(cancellation), std::move(apiKey));
    } catch (const TransferError &error) {
        if (error.reason() != TransferError::Reason::Cancelled)
            qCInfo(lcService).noquote() << name << "failed:" << error.description();
        throw;
    } catch (const Failure &failure) {
        qCInfo(lcService).noquote() << name << "failed:" << failure.description();
        throw;
    }
    qCDebug(lcService).noquote() << name << "answered with" << reply.size() << "bytes";
    T value = decode(reply);
    if (reply.size() >= largeReplyBytes) {
        reply = QByteArray();
        releaseMemorySoon();
    }
    co_return value;
}

void TallivoService::releaseMemorySoon()
{
    Q_ASSERT(m_thread.isCurrent());
    // Decoding a long list leaves the parser's buffers in place for the next
    // list, and the allocator holding many freed small blocks, which it does
    // not give back on its own: tens of megabytes for a list of thousands of
    // entries. Handing them back costs some milliseconds and the next decode
    // has to fault the pages in again, so it waits until the requests pause
    // (while the panel refreshes every second they do not).
    if (!m_releaseMemory) {
        m_releaseMemory = new QTimer(m_thread.worker());
        m_releaseMemory->setSingleShot(true);
        m_releaseMemory->setInterval(releaseMemoryDelay);
        connect(m_releaseMemory, &QTimer::timeout, m_thread.worker(), [] {
            FastReply::releaseParser();
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        });
    }
    m_releaseMemory->start();
}

QCoro::Task<QByteArray> TallivoService::exchange(std::optional<QString> endpoint, QByteArray method,
                                                 std::optional<QJsonObject> body,
                                                 CancellationPtr cancellation,
                                                 std::optional<QString> keyToUse)
{
    if ((cancellation && cancellation->isCancelled()) || m_thread.isClosing())
        throw cancelledError();

    const std::optional<QString> apiKey = keyToUse ? std::move(keyToUse) : m_keychain.getApiKey();
    if (!apiKey)
        throw TallivoError::notConfigured();
    // A line break would end the header early and could add one of its own.
    if (!ApiKeyRule::isSendable(*apiKey))
        throw TallivoError::unsendableApiKey();

    if (!endpoint)
        throw TallivoError::invalidResponse();
    const QUrl url(m_options.baseUrl + *endpoint, QUrl::StrictMode);
    if (!isServiceUrl(url))
        throw TallivoError::invalidResponse();

    QNetworkRequest request(url);
    // A null value would drop the header; a stored empty key is still sent.
    QByteArray keyBytes = apiKey->toUtf8();
    if (keyBytes.isNull())
        keyBytes = QByteArray("", 0);
    request.setRawHeader(apiKeyHeader, keyBytes);
    request.setRawHeader("Content-Type", "application/json");
    request.setTransferTimeout(static_cast<int>(m_options.idleTimeout.count()));
    if (const std::optional<QSslConfiguration> &tls = tlsConfiguration())
        request.setSslConfiguration(*tls);

    // While openConnection()'s handshakes run, the network layer would open a
    // second connection for this request beside the first: it waits for them,
    // at most as long as it would wait for data.
    if (m_opening) {
        QElapsedTimer waited;
        waited.start();
        const qint64 limit = m_options.idleTimeout.count();
        while (m_opening && !m_thread.isClosing() && waited.elapsed() < limit) {
            (void)co_await qCoro(network(), &QNetworkAccessManager::finished,
                                 std::chrono::milliseconds(limit - waited.elapsed()));
        }
        if (m_thread.isClosing() || (cancellation && cancellation->isCancelled()))
            throw cancelledError();
    }

    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    if (body) {
        // Qt's HTTP layer sends a request whose connection closed before any
        // reply again on a new connection, as long as it can rewind the body.
        // A start sent twice starts two timers, so a POST or PUT goes out once:
        // its body cannot be rewound, and (unbuffered, with its length given)
        // Qt reads it from that device, not from a copy it could rewind. The
        // retry then ends with ContentReSendError. A GET keeps the retry: it
        // changes nothing, and a body would add a Content-Length it should not carry.
        auto payload = std::make_unique<OneShotBody>(QJsonDocument(*body).toJson(QJsonDocument::Compact));
        request.setHeader(QNetworkRequest::ContentLengthHeader, payload->bytesAvailable());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        reply.reset(network()->sendCustomRequest(request, method, payload.get()));
        payload.release()->setParent(reply.get()); // read until the reply ends
    } else {
        reply.reset(network()->sendCustomRequest(request, method));
    }

    if (cancellation) {
        // Queued onto this thread, where the reply lives.
        connect(cancellation.get(), &Cancellation::cancelled, reply.get(),
                [raw = reply.get()] { cancelReply(raw); });
        if (cancellation->isCancelled()) // cancelled while the request was being built
            cancelReply(reply.get());
    }

    // The body is taken in as it arrives, and the reply stopped once it is
    // announced or found to be larger than the client reads. Each check aborts
    // last: the abort ends the reply, and may end this coroutine, on the spot.
    reply->setReadBufferSize(replyReadBufferBytes);
    QByteArray received;
    bool tooLarge = false;
    const auto announcedSize = connect(
        reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&tooLarge, &received, raw = reply.get()] {
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            if (!length.isValid())
                return;
            if (length.toLongLong() > maxReplyBytes) {
                tooLarge = true;
                raw->abort();
                return;
            }
            // One block for the announced body, never grown and copied while
            // it arrives, with room for reading ahead after it.
            received.reserve(qsizetype(length.toLongLong()) + JsonReply::readAhead);
        });
    const auto arrived = connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                                 [&tooLarge, &received, raw = reply.get()] {
                                     if (received.size() + raw->bytesAvailable() > maxReplyBytes) {
                                         tooLarge = true;
                                         raw->abort();
                                         return;
                                     }
                                     appendAvailable(received, *raw);
                                 });

    bool totalLimitReached = false;
    QTimer totalLimit;
    totalLimit.setSingleShot(true);
    connect(&totalLimit, &QTimer::timeout, reply.get(), [&totalLimitReached, raw = reply.get()] {
        totalLimitReached = true;
        raw->abort();
    });
    totalLimit.start(m_options.totalTimeout);

    m_connectionUsed.start();
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    m_connectionUsed.start();
    totalLimit.stop();
    disconnect(announcedSize);
    disconnect(arrived);

    if (!tooLarge && received.size() + reply->bytesAvailable() > maxReplyBytes)
        tooLarge = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const FinishedReply finished{
        .error = reply->error(),
        .status = status.isValid() ? std::optional<qint64>(status.toLongLong()) : std::nullopt,
        .errorText = reply->errorString(),
        .tooLarge = tooLarge,
        .totalLimitReached = totalLimitReached,
        .cancelled = reply->property(cancelledProperty).toBool(),
    };
    if (const std::exception_ptr failure = finished.failure(
            {.maxBytes = maxReplyBytes, .idleTimeout = m_options.idleTimeout, .totalTimeout = m_options.totalTimeout}))
        std::rethrow_exception(failure);
    appendAvailable(received, *reply);
    co_return received;
}

QCoro::Task<TallivoUser> TallivoService::getCurrentUser(CancellationPtr cancellation,
                                                        std::optional<QString> apiKey)
{
    return m_thread.run<TallivoUser>([this, cancellation = std::move(cancellation), apiKey = std::move(apiKey)] {
        return request<TallivoUser>(EndpointPath().fixed(u"user"_s).text(), "GET", std::nullopt,
                                    &JsonReply::decodeObject<TallivoUser>, cancellation, apiKey);
    });
}

QCoro::Task<QList<Workspace>> TallivoService::getWorkspaces(CancellationPtr cancellation,
                                                            std::optional<QString> apiKey)
{
    return m_thread.run<QList<Workspace>>([this, cancellation = std::move(cancellation),
                                       apiKey = std::move(apiKey)] {
        return request<QList<Workspace>>(EndpointPath().fixed(u"workspaces"_s).text(), "GET", std::nullopt,
                                         &JsonReply::decodeList<Workspace>, cancellation, apiKey);
    });
}

QCoro::Task<QList<Project>> TallivoService::getProjects(QString workspaceId, CancellationPtr cancellation)
{
    return m_thread.run<QList<Project>>(
        [this, workspaceId = std::move(workspaceId), cancellation = std::move(cancellation)] {
            return request<QList<Project>>(
                EndpointPath().fixed(u"workspaces"_s).id(workspaceId).fixed(u"projects"_s).text(), "GET",
                std::nullopt, &JsonReply::decodeList<Project>, cancellation);
        });
}

QCoro::Task<QList<TimeEntry>> TallivoService::getTimeEntries(QString workspaceId, QString userId,
                                                             CancellationPtr cancellation)
{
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

QCoro::Task<TallivoService::TodayAndRunning>
TallivoService::getTodayAndRunningEntries(QString workspaceId, QString userId, CancellationPtr cancellation)
{
    return m_thread.run<TodayAndRunning>(std::bind_front(&TallivoService::fetchTodayAndRunningEntries, this,
                                                     std::move(workspaceId), std::move(userId),
                                                     std::move(cancellation)));
}

QCoro::Task<std::optional<TimeEntry>> TallivoService::getRunningEntry(QString workspaceId, QString userId,
                                                                      CancellationPtr cancellation)
{
    return m_thread.run<std::optional<TimeEntry>>(std::bind_front(&TallivoService::fetchRunningEntry, this,
                                                              std::move(workspaceId), std::move(userId),
                                                              std::move(cancellation)));
}

QCoro::Task<TimeEntry> TallivoService::startTimer(QString workspaceId, std::optional<QString> description,
                                                  std::optional<QString> projectId, bool billable,
                                                  CancellationPtr cancellation)
{
    return m_thread.run<TimeEntry>([this, workspaceId = std::move(workspaceId),
                                description = std::move(description), projectId = std::move(projectId),
                                billable, cancellation = std::move(cancellation)] {
        const TimeEntryRequest body{
            .start = Instant::now(),
            .end = std::nullopt,
            .description = description,
            .projectId = projectId,
            .billable = billable,
        };
        return request<TimeEntry>(
            EndpointPath().fixed(u"workspaces"_s).id(workspaceId).fixed(u"time-entries"_s).text(), "POST",
            body.toJson(), &JsonReply::decodeObject<TimeEntry>, cancellation);
    });
}

QCoro::Task<TimeEntry> TallivoService::stopTimer(QString workspaceId, QString userId,
                                                 CancellationPtr cancellation)
{
    return m_thread.run<TimeEntry>(std::bind_front(&TallivoService::stopRunningEntry, this,
                                               std::move(workspaceId), std::move(userId),
                                               std::move(cancellation)));
}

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
    return request<QList<TimeEntry>>(entriesPath(workspaceId, userId), "GET", std::nullopt,
                                     &JsonReply::decodeList<TimeEntry>, std::move(cancellation));
}

// The three below ask for the whole list and keep only what they return: the
// entries of other days are checked but never copied out of the reply.
QCoro::Task<QList<TimeEntry>> TallivoService::fetchTodayEntries(QString workspaceId, QString userId,
                                                                CancellationPtr cancellation)
{
    DayAndRunning entries = co_await request<DayAndRunning>(
        entriesPath(workspaceId, userId), "GET", std::nullopt, &decodeDayAndRunning, std::move(cancellation));
    co_return std::move(entries.day);
}

QCoro::Task<TallivoService::TodayAndRunning>
TallivoService::fetchTodayAndRunningEntries(QString workspaceId, QString userId, CancellationPtr cancellation)
{
    DayAndRunning entries = co_await request<DayAndRunning>(
        entriesPath(workspaceId, userId), "GET", std::nullopt, &decodeDayAndRunning, std::move(cancellation));
    co_return TodayAndRunning{.today = std::move(entries.day), .running = std::move(entries.running)};
}

QCoro::Task<std::optional<TimeEntry>> TallivoService::fetchRunningEntry(QString workspaceId, QString userId,
                                                                        CancellationPtr cancellation)
{
    DayAndRunning entries = co_await request<DayAndRunning>(
        entriesPath(workspaceId, userId), "GET", std::nullopt, &decodeDayAndRunning, std::move(cancellation));
    co_return std::move(entries.running);
}

QCoro::Task<TimeEntry> TallivoService::stopRunningEntry(QString workspaceId, QString userId,
                                                        CancellationPtr cancellation)
{
    const std::optional<TimeEntry> running =
        co_await fetchRunningEntry(workspaceId, std::move(userId), cancellation);
    if (!running)
        throw TallivoError::noRunningTimer();
    // The stop instant is taken once the list has arrived.
    const StopRequest body = StopRequest::stopping(*running, Instant::now());
    co_return co_await request<TimeEntry>(
        EndpointPath().fixed(u"workspaces"_s).id(workspaceId).fixed(u"time-entries"_s).id(running->id).text(),
        "PUT", body.toJson(), &JsonReply::decodeObject<TimeEntry>, std::move(cancellation));
}
