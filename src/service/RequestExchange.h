#pragma once

#include "ServiceOptions.h"
#include "ServiceThread.h"
#include "TransferError.h"
#include "config/Logging.h"
#include "model/Failure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class Cancellation;
class KeychainService;
class QNetworkAccessManager;
class QTimer;

// One exchange with the service, on the client's thread: the API key read
// afresh from the keyring (or the one given) in "X-Api-Key", the URL, TLS
// trusting the extra certificates, the size and time limits, and what a
// finished reply stands for (FinishedReply), with the wait its Retry-After asks
// for carried on a ServerError. Also the connection opened ahead of the
// requests, and handing back the memory a large reply's decoding freed.
//
// Made on any thread; used only on the client's thread (ServiceThread), where
// its network objects live.
class RequestExchange
{
public:
    using CancellationPtr = std::shared_ptr<Cancellation>;

    RequestExchange(const KeychainService &keychain, const ServiceOptions &options, ServiceThread &thread);

    // Sends one request and decodes the body of its 2xx reply; throws the
    // failure otherwise. apiKey: used instead of the stored key when given.
    template <typename T>
    QCoro::Task<T> request(std::optional<QString> endpoint, QByteArray method, std::optional<QJsonObject> body,
                           T (*decode)(const QByteArray &), CancellationPtr cancellation,
                           std::optional<QString> apiKey = std::nullopt);

    // Opens a connection (TCP and TLS handshakes) for the requests about to
    // follow, unless one is likely open still; sends nothing.
    void openConnection();
    // The TLS settings trusting the extra certificates besides the system's,
    // built at first use; none when no extra certificates are trusted.
    const std::optional<QSslConfiguration> &tlsConfiguration();
    // Aborts every request in flight: their exchanges end as cancelled.
    void cancelAll();

private:
    QCoro::Task<QByteArray> exchange(std::optional<QString> endpoint, QByteArray method,
                                     std::optional<QJsonObject> body, CancellationPtr cancellation,
                                     std::optional<QString> apiKey);
    QNetworkAccessManager *network();
    // After a large reply: gives the memory its decoding freed back to the
    // system once no further large reply came for a few seconds.
    void releaseMemorySoon();
    [[nodiscard]] bool trustsExtraCertificates() const;

    // A reply at least this long is followed by releaseMemorySoon().
    static constexpr qsizetype largeReplyBytes = 256 * 1024;

    const KeychainService &m_keychain;
    const ServiceOptions &m_options;
    ServiceThread &m_thread;
    std::optional<QSslConfiguration> m_tls;
    QNetworkAccessManager *m_network = nullptr; // a child of the thread's worker, made at first use
    QTimer *m_releaseMemory = nullptr;          // likewise; see releaseMemorySoon()
    bool m_opening = false;                     // openConnection()'s handshakes run
    QElapsedTimer m_connectionUsed;             // since a connection was last opened or used
};

template <typename T>
QCoro::Task<T> RequestExchange::request(std::optional<QString> endpoint, QByteArray method,
                                       std::optional<QJsonObject> body, T (*decode)(const QByteArray &),
                                       CancellationPtr cancellation, std::optional<QString> apiKey)
{
    // What the log names a request by: the method and the path, which hold
    // identifiers of workspaces and users, never the key.
    const QString name = QString::fromLatin1(method) + u' ' + endpoint.value_or(QStringLiteral("(no path)"));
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
