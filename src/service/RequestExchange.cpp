#include "RequestExchange.h"

#include "Cancellation.h"
#include "FinishedReply.h"
#include "OneShotBody.h"
#include "TallivoError.h"
#include "config/Logging.h"
#include "model/ApiKeyRule.h"
#include "model/DayAndRunning.h"
#include "storage/KeychainService.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Marks a reply that was aborted on purpose rather than by a time limit.
constexpr char cancelledProperty[] = "tallivoCancelled";

// The longest reply the client gathers whole before decoding it: a user, the
// workspaces, the projects. A reply past this is not one it could use, and
// reading on would only fill memory. (The list of entries is read as it
// arrives, up to ServiceOptions::maxStreamedBytes.)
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

// The time after the last large reply that handing freed memory back waits for
// (see releaseMemorySoon()).
constexpr std::chrono::milliseconds releaseMemoryDelay{3000};
// The header every request carries the key in; the one request without it is
// openConnection()'s.
constexpr char apiKeyHeader[] = "X-Api-Key";
// The header a reply names the wait before the next try in.
constexpr char retryAfterHeader[] = "Retry-After";
// A reply's validators, and the request headers that send them back.
constexpr char etagHeader[] = "ETag";
constexpr char lastModifiedHeader[] = "Last-Modified";
constexpr char ifNoneMatchHeader[] = "If-None-Match";
constexpr char ifModifiedSinceHeader[] = "If-Modified-Since";
constexpr int notModifiedStatus = 304;

// Requests go only to an https URL with a host.
bool isServiceUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

// The network layer keeps an idle connection for two minutes; one used less
// long ago than this is taken to be open still.
constexpr std::chrono::seconds connectionLikelyOpen{100};

} // namespace

RequestExchange::RequestExchange(const KeychainService &keychain, const ServiceOptions &options,
                                 ServiceThread &thread)
    : m_keychain(keychain)
    , m_options(options)
    , m_thread(thread)
{}

void RequestExchange::cancelAll()
{
    Q_ASSERT(m_thread.isCurrent());
    // The timer goes with the thread's objects, once the thread has ended.
    if (m_releaseMemory)
        m_releaseMemory->stop();
    if (!m_network)
        return;
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        cancelReply(reply);
}

QNetworkAccessManager *RequestExchange::network()
{
    Q_ASSERT(m_thread.isCurrent());
    if (!m_network) {
        m_network = new QNetworkAccessManager(m_thread.worker());
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // The replies of requests are the exchanges' own; the one without a key
        // is that of openConnection(), which ends once the handshakes are done
        // or have failed. Connected first: a waiting exchange resumes after it.
        QObject::connect(m_network, &QNetworkAccessManager::finished, m_thread.worker(), [this](QNetworkReply *reply) {
            if (reply->request().hasRawHeader(apiKeyHeader))
                return;
            m_opening = false;
            reply->deleteLater();
        });
    }
    return m_network;
}

void RequestExchange::openConnection()
{
    Q_ASSERT(m_thread.isCurrent());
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
}

const std::optional<QSslConfiguration> &RequestExchange::tlsConfiguration()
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

bool RequestExchange::trustsExtraCertificates() const
{
    return !m_options.extraCaCertificates.isEmpty() || !m_options.extraCaFile.isEmpty();
}

void RequestExchange::releaseMemorySoon()
{
    Q_ASSERT(m_thread.isCurrent());
    // Decoding a long list leaves memory in place for the next one (see
    // DayAndRunning::releaseMemory()). Handing it back costs some milliseconds
    // and the next decode has to fault the pages in again, so it waits until
    // the requests pause (while the panel refreshes every second they do not).
    if (!m_releaseMemory) {
        m_releaseMemory = new QTimer(m_thread.worker());
        m_releaseMemory->setSingleShot(true);
        m_releaseMemory->setInterval(releaseMemoryDelay);
        QObject::connect(m_releaseMemory, &QTimer::timeout, m_thread.worker(), [] {
            DayAndRunning::releaseMemory();
        });
    }
    m_releaseMemory->start();
}

QString RequestExchange::keyToSend(std::optional<QString> given) const
{
    const std::optional<QString> apiKey = given ? std::move(given) : m_keychain.getApiKey();
    if (!apiKey)
        throw TallivoError::notConfigured();
    // A line break would end the header early and could add one of its own.
    if (!ApiKeyRule::isSendable(*apiKey))
        throw TallivoError::unsendableApiKey();
    return *apiKey;
}

QCoro::Task<RequestExchange::Exchanged>
RequestExchange::exchange(QString endpoint, QByteArray method, std::optional<QJsonObject> body,
                          CancellationPtr cancellation, QString apiKey, std::optional<KeptReplies::Kept> validators,
                          std::function<void(QByteArrayView)> feed)
{
    if (endpoint.isEmpty())
        throw TallivoError::invalidAddress();
    const QUrl url(m_options.baseUrl + endpoint, QUrl::StrictMode);
    if (!isServiceUrl(url))
        throw TallivoError::invalidAddress();

    QNetworkRequest request(url);
    // A null value would drop the header; a stored empty key is still sent.
    QByteArray keyBytes = apiKey.toUtf8();
    if (keyBytes.isNull())
        keyBytes = QByteArray("", 0);
    request.setRawHeader(apiKeyHeader, keyBytes);
    request.setRawHeader("Content-Type", "application/json");
    // The service is asked whether what it sent last still holds; Qt's
    // network layer keeps no cache of its own here, so a 304 comes to us.
    if (validators && !validators->etag.isEmpty())
        request.setRawHeader(ifNoneMatchHeader, validators->etag);
    if (validators && !validators->lastModified.isEmpty())
        request.setRawHeader(ifModifiedSinceHeader, validators->lastModified);
    request.setTransferTimeout(static_cast<int>(m_options.idleTimeout.count()));
    if (const std::optional<QSslConfiguration> &tls = tlsConfiguration())
        request.setSslConfiguration(*tls);
    const bool streamed = bool(feed);
    const qint64 maxBytes = streamed ? m_options.maxStreamedBytes : maxReplyBytes;
    const std::chrono::milliseconds totalTimeout = streamed ? m_options.streamedTotalTimeout : m_options.totalTimeout;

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
            throw TransferError::cancelled();
    }

    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply;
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
        QObject::connect(cancellation.get(), &Cancellation::cancelled, reply.get(),
                [raw = reply.get()] { cancelReply(raw); });
        if (cancellation->isCancelled()) // cancelled while the request was being built
            cancelReply(reply.get());
    }

    // The body is taken in as it arrives, and the reply stopped once it is
    // announced or found to be larger than the client reads. Each check aborts
    // last: the abort ends the reply, and may end this coroutine, on the spot.
    // A streamed body goes on to `feed` piece by piece, once the status says
    // it is the result (an error's body is not read).
    reply->setReadBufferSize(replyReadBufferBytes);
    QByteArray received;
    qint64 receivedBytes = 0;
    bool tooLarge = false;
    bool feeding = false;
    std::exception_ptr feedFailure;
    const auto announcedSize = QObject::connect(
        reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
        [&tooLarge, &received, &feeding, streamed, maxBytes, raw = reply.get()] {
            const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            feeding = streamed && status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            if (!length.isValid())
                return;
            if (length.toLongLong() > maxBytes) {
                tooLarge = true;
                raw->abort();
                return;
            }
            // One block for the announced body, never grown and copied while
            // it arrives, with room for reading ahead after it.
            if (!streamed)
                received.reserve(qsizetype(length.toLongLong()) + JsonReply::readAhead);
        });
    const auto take = [&] {
        const qint64 available = reply->bytesAvailable();
        if (receivedBytes + available > maxBytes) {
            tooLarge = true;
            return false;
        }
        receivedBytes += std::max<qint64>(available, 0);
        if (!feeding) {
            appendAvailable(received, *reply);
            return true;
        }
        // One piece at a time through the same block.
        received.truncate(0);
        appendAvailable(received, *reply);
        try {
            feed(received);
        } catch (...) {
            feedFailure = std::current_exception();
            return false;
        }
        return true;
    };
    const auto arrived =
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&take, raw = reply.get()] {
            if (!take())
                raw->abort();
        });

    bool totalLimitReached = false;
    QTimer totalLimit;
    totalLimit.setSingleShot(true);
    QObject::connect(&totalLimit, &QTimer::timeout, reply.get(), [&totalLimitReached, raw = reply.get()] {
        totalLimitReached = true;
        raw->abort();
    });
    totalLimit.start(totalTimeout);

    m_connectionUsed.start();
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    m_connectionUsed.start();
    totalLimit.stop();
    QObject::disconnect(announcedSize);
    QObject::disconnect(arrived);

    if (feedFailure)
        std::rethrow_exception(feedFailure);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (validators && status.isValid() && status.toInt() == notModifiedStatus && reply->error() == QNetworkReply::NoError)
        co_return Exchanged{.notModified = true};
    // What is left after the last piece: taken, unless the reply already failed.
    if (!tooLarge && reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0 && !take()) {
        if (feedFailure)
            std::rethrow_exception(feedFailure);
    }
    const FinishedReply finished{
        .error = reply->error(),
        .status = status.isValid() ? std::optional<qint64>(status.toLongLong()) : std::nullopt,
        .errorText = reply->errorString(),
        .tooLarge = tooLarge,
        .totalLimitReached = totalLimitReached,
        .cancelled = reply->property(cancelledProperty).toBool(),
        // A 503 or a 429 may say how long to wait; the date form counts from now.
        .retryAfter = reply->hasRawHeader(retryAfterHeader)
                          ? FinishedReply::readRetryAfter(reply->rawHeader(retryAfterHeader),
                                                          QDateTime::currentDateTimeUtc())
                          : std::nullopt,
    };
    if (const std::exception_ptr failure = finished.failure(
            {.maxBytes = maxBytes, .idleTimeout = m_options.idleTimeout, .totalTimeout = totalTimeout}))
        std::rethrow_exception(failure);
    co_return Exchanged{
        .body = streamed ? QByteArray() : std::move(received),
        .bytes = receivedBytes,
        .validators = {.etag = reply->rawHeader(etagHeader), .lastModified = reply->rawHeader(lastModifiedHeader)},
    };
}
