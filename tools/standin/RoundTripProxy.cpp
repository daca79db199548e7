/*
 * Relays bytes between two sockets per connection, one accepted on the listening port and one
 * opened to the target port, holding each chunk back in a timed queue. Socket signals feed
 * enqueue(), which stamps a chunk with its due time and starts a timer; the timer runs deliver(),
 * which writes whatever is due. A chunk marked as a close ends the connection through finish().
 * m_connections holds the lasting reference to a connection, while signal handlers and timers hold
 * weak ones, so those still pending after its removal do nothing.
 */
#include "RoundTripProxy.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using Clock = std::chrono::steady_clock;

RoundTripProxy::RoundTripProxy(quint16 targetPort, std::chrono::milliseconds roundTrip, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_targetPort(targetPort)
    , m_roundTrip(roundTrip)
{
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &RoundTripProxy::acceptConnections);
}

RoundTripProxy::~RoundTripProxy()
{
    m_server->close();
    for (const std::shared_ptr<Connection> &connection : std::as_const(m_connections)) {
        // The handlers go first because abort() emits disconnected() at once on a connected
        // socket, which would queue a chunk and start a timer in an object being destroyed.
        connection->client->disconnect(this);
        connection->service->disconnect(this);
        connection->client->abort();
        connection->service->abort();
    }
}

bool RoundTripProxy::listen(quint16 port)
{
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        qWarning("RoundTripProxy: cannot listen on port %u: %s", unsigned(port),
                 qUtf8Printable(m_server->errorString()));
        return false;
    }
    return true;
}

quint16 RoundTripProxy::port() const
{
    return m_server->serverPort();
}

void RoundTripProxy::acceptConnections()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->number = ++m_connectionsAccepted;
        connection->client = client;
        connection->service = new QTcpSocket(this);
        connection->firstBytesAllowed = Clock::now() + m_roundTrip;
        // The server is the parent of the sockets it hands out; taking this one over puts both
        // ends of the connection under the proxy.
        client->setParent(this);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connection->service->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_connections.insert(connection->number, connection);
        Q_EMIT accepted(connection->number);

        const std::weak_ptr<Connection> weak = connection;
        connect(client, &QTcpSocket::readyRead, this, [this, weak] {
            if (const std::shared_ptr<Connection> connection = weak.lock())
                enqueue(connection, true, connection->client->readAll(), false);
        });
        connect(connection->service, &QTcpSocket::readyRead, this, [this, weak] {
            if (const std::shared_ptr<Connection> connection = weak.lock())
                enqueue(connection, false, connection->service->readAll(), false);
        });
        connect(client, &QTcpSocket::disconnected, this, [this, weak] {
            const std::shared_ptr<Connection> connection = weak.lock();
            if (!connection || connection->clientClosed)
                return;
            connection->clientClosed = true;
            // Bytes still unread travel in the same chunk as the close, so the service gets them
            // before its socket is shut.
            enqueue(connection, true, connection->client->readAll(), true);
        });
        connect(connection->service, &QTcpSocket::disconnected, this, [this, weak] {
            const std::shared_ptr<Connection> connection = weak.lock();
            if (!connection || connection->serviceClosed)
                return;
            connection->serviceClosed = true;
            enqueue(connection, false, connection->service->readAll(), true);
        });
        connection->service->connectToHost(QHostAddress::LocalHost, m_targetPort);
        // Data that came in before readyRead was connected may raise no further signal, so it is
        // picked up here.
        if (client->bytesAvailable() > 0)
            enqueue(connection, true, client->readAll(), false);
    }
}

void RoundTripProxy::enqueue(const std::shared_ptr<Connection> &connection, bool towardsService,
                             QByteArray bytes, bool close)
{
    // An empty chunk is kept when it carries a close, as that still has to wait its turn.
    if (bytes.isEmpty() && !close)
        return;
    if (!bytes.isEmpty() && towardsService)
        Q_EMIT forwarded(connection->number, true, bytes.size());
    const Clock::time_point now = Clock::now();
    // With a round trip of 100 ms and a client accepted at 0, bytes read at 5 ms would be due at
    // 55, but firstBytesAllowed is 100, so they wait until 150. Bytes read at 120 are due at 170.
    Clock::time_point due = now + m_roundTrip / 2;
    if (towardsService && due < connection->firstBytesAllowed + m_roundTrip / 2)
        due = connection->firstBytesAllowed + m_roundTrip / 2;
    std::deque<Chunk> &queue = towardsService ? connection->towardsService : connection->towardsClient;
    // Never overtake an earlier chunk of the same direction.
    if (!queue.empty() && due < queue.back().due)
        due = queue.back().due;
    queue.push_back(Chunk{due, std::move(bytes), close});

    // Rounded up, since a timer cut down to whole milliseconds would fire before the chunk is due:
    // 49.3 ms becomes 50.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    const std::weak_ptr<Connection> weak = connection;
    QTimer::singleShot(wait, Qt::PreciseTimer, this, [this, weak] {
        if (const std::shared_ptr<Connection> connection = weak.lock())
            deliver(connection);
    });
}

void RoundTripProxy::deliver(const std::shared_ptr<Connection> &connection)
{
    const Clock::time_point now = Clock::now();
    // Both directions are served whichever chunk's timer fired, so a later timer may find its
    // chunk already written.
    for (const bool towardsService : {true, false}) {
        std::deque<Chunk> &queue = towardsService ? connection->towardsService : connection->towardsClient;
        QTcpSocket *target = towardsService ? connection->service : connection->client;
        while (!queue.empty() && queue.front().due <= now) {
            const Chunk chunk = std::move(queue.front());
            queue.pop_front();
            if (!chunk.bytes.isEmpty()) {
                target->write(chunk.bytes);
                if (!towardsService)
                    Q_EMIT forwarded(connection->number, false, chunk.bytes.size());
            }
            if (chunk.close) {
                // disconnectFromHost() still sends what was written before it. Chunks left in
                // either queue are dropped, and the return keeps the loop off a finished
                // connection.
                target->disconnectFromHost();
                finish(connection);
                return;
            }
        }
        // A timer that fired a little early: try again when the chunk is due.
        if (!queue.empty() && queue.front().due > now) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - now);
            const std::weak_ptr<Connection> weak = connection;
            QTimer::singleShot(wait, Qt::PreciseTimer, this, [this, weak] {
                if (const std::shared_ptr<Connection> connection = weak.lock())
                    deliver(connection);
            });
        }
    }
}

void RoundTripProxy::finish(const std::shared_ptr<Connection> &connection)
{
    // The removal doubles as a guard that lets closed() go out once per connection. The caller's
    // shared pointer keeps the connection valid for the rest of the method.
    if (!m_connections.remove(connection->number))
        return;
    connection->client->disconnect(this);
    connection->service->disconnect(this);
    // Each socket goes once what was written to it is out.
    for (QTcpSocket *socket : {connection->client, connection->service}) {
        // An unconnected socket will not emit disconnected() again, so it is deleted directly.
        // Otherwise the deletion is connected before disconnectFromHost(), which can emit that
        // signal before it returns.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        else {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        }
    }
    Q_EMIT closed(connection->number);
}
