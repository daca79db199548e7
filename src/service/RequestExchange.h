#pragma once

#include "KeptReplies.h"
#include "ServiceOptions.h"
#include "TallivoError.h"
#include "Cancellation.h"
#include "ServiceThread.h"
#include "TransferError.h"
#include "config/Logging.h"
#include "model/Failure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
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
// for carried on a ServerError. A GET sends the validators of its address's
// last reply (KeptReplies), and a "304 Not Modified" gives back the result kept
// with them. Also the connection opened ahead of the requests, and handing
// back the memory a large reply's decoding freed.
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

    // A GET whose 2xx body is handed to `feed` piece by piece as it arrives
    // (never gathered whole, up to ServiceOptions::maxStreamedBytes); then
    // `finish` makes the result. context: what else the result depends on
    // (see KeptReplies::find()).
    template <typename T>
    QCoro::Task<T> stream(std::optional<QString> endpoint, std::function<void(QByteArrayView)> feed,
                          std::function<T()> finish, qint64 context, CancellationPtr cancellation,
                          std::optional<QString> apiKey = std::nullopt);

    // Opens a connection (TCP and TLS handshakes) for the requests about to
    // follow, unless one is likely open still; sends nothing.
    void openConnection();
    // The TLS settings trusting the extra certificates besides the system's,
    // built at first use; none when no extra certificates are trusted.
    const std::optional<QSslConfiguration> &tlsConfiguration();
    // Aborts every request in flight: their exchanges end as cancelled.
    void cancelAll();
    // Forgets the kept replies' validators and results.
    void forgetKeptReplies() { m_kept.forget(); }

private:
    // How an exchange ended well.
    struct Exchanged
    {
        QByteArray body;            // empty when streamed, or not modified
        bool notModified = false;   // a 304 to the validators sent
        qint64 bytes = 0;           // of the body
        KeptReplies::Kept validators; // the reply's, without a result
    };
    // One request; a GET sends `validators` when given. `feed`: where a 2xx
    // body goes as it arrives, instead of into Exchanged::body.
    QCoro::Task<Exchanged> exchange(QString endpoint, QByteArray method, std::optional<QJsonObject> body,
                                    CancellationPtr cancellation, QString apiKey,
                                    std::optional<KeptReplies::Kept> validators,
                                    std::function<void(QByteArrayView)> feed);
    // request() and stream(): `make` turns the exchange into the result.
    template <typename T>
    QCoro::Task<T> perform(std::optional<QString> endpoint, QByteArray method, std::optional<QJsonObject> body,
                           std::function<void(QByteArrayView)> feed, std::function<T(const QByteArray &)> make,
                           qint64 context, CancellationPtr cancellation, std::optional<QString> apiKey);
    // The key a request carries: the one given, or the stored one; throws
    // when there is none or it cannot be sent.
    [[nodiscard]] QString keyToSend(std::optional<QString> given) const;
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
    KeptReplies m_kept;
};

template <typename T>
QCoro::Task<T> RequestExchange::request(std::optional<QString> endpoint, QByteArray method,
                                       std::optional<QJsonObject> body, T (*decode)(const QByteArray &),
                                       CancellationPtr cancellation, std::optional<QString> apiKey)
{
    return perform<T>(std::move(endpoint), std::move(method), std::move(body), {}, decode, 0,
                      std::move(cancellation), std::move(apiKey));
}

template <typename T>
QCoro::Task<T> RequestExchange::stream(std::optional<QString> endpoint, std::function<void(QByteArrayView)> feed,
                                      std::function<T()> finish, qint64 context, CancellationPtr cancellation,
                                      std::optional<QString> apiKey)
{
    return perform<T>(
        std::move(endpoint), "GET", std::nullopt, std::move(feed),
        [finish = std::move(finish)](const QByteArray &) { return finish(); }, context, std::move(cancellation),
        std::move(apiKey));
}

template <typename T>
QCoro::Task<T> RequestExchange::perform(std::optional<QString> endpoint, QByteArray method,
                                       std::optional<QJsonObject> body, std::function<void(QByteArrayView)> feed,
                                       std::function<T(const QByteArray &)> make, qint64 context,
                                       CancellationPtr cancellation, std::optional<QString> apiKey)
{
    // What the log names a request by: the method and the path, which hold
    // identifiers of workspaces and users, never the key.
    const QString name = QString::fromLatin1(method) + u' ' + endpoint.value_or(QStringLiteral("(no path)"));
    const bool get = method == "GET";
    Exchanged exchanged;
    QString key;
    std::optional<KeptReplies::Kept> kept;
    try {
        if ((cancellation && cancellation->isCancelled()) || m_thread.isClosing())
            throw TransferError::cancelled();
        key = keyToSend(std::move(apiKey));
        if (get && endpoint)
            kept = m_kept.find(*endpoint, key, context);
        exchanged = co_await exchange(endpoint.value_or(QString()), std::move(method), std::move(body),
                                      std::move(cancellation), key, kept, std::move(feed));
    } catch (const TransferError &error) {
        if (error.reason() != TransferError::Reason::Cancelled)
            qCInfo(lcService).noquote() << name << "failed:" << error.description();
        throw;
    } catch (const Failure &failure) {
        qCInfo(lcService).noquote() << name << "failed:" << failure.description();
        throw;
    }
    if (exchanged.notModified) {
        qCDebug(lcService).noquote() << name << "not modified: the result kept with it holds";
        co_return std::any_cast<T>(kept->result);
    }
    qCDebug(lcService).noquote() << name << "answered with" << exchanged.bytes << "bytes";
    T value = make(exchanged.body);
    if (get && endpoint) {
        exchanged.validators.result = value;
        m_kept.keep(*endpoint, key, context, std::move(exchanged.validators));
    }
    if (exchanged.bytes >= largeReplyBytes) {
        exchanged.body = QByteArray();
        releaseMemorySoon();
    }
    co_return value;
}
