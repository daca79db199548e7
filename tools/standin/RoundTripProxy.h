#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <chrono>
#include <deque>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A TCP proxy on 127.0.0.1 in front of another port of 127.0.0.1 that makes a
// client on the loopback see a distant service: every chunk waits half a
// round trip in each direction, and a new connection's first bytes wait one
// round trip more, as the TCP handshake would have taken. The bytes pass
// through untouched (TLS ends at the service behind it). Order within a
// direction is kept; a close on one side reaches the other side after the
// bytes sent before it.
class RoundTripProxy : public QObject
{
    Q_OBJECT

public:
    RoundTripProxy(quint16 targetPort, std::chrono::milliseconds roundTrip, QObject *parent = nullptr);
    ~RoundTripProxy() override;

    bool listen(quint16 port);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] int connectionsAccepted() const { return m_connectionsAccepted; }

Q_SIGNALS:
    // A client connected; connection counts from 1.
    void accepted(int connection);
    // Bytes the client sent reached the proxy (towardsService), or bytes of the
    // service were handed to the client (!towardsService).
    void forwarded(int connection, bool towardsService, qint64 bytes);
    void closed(int connection);

private:
    struct Chunk
    {
        std::chrono::steady_clock::time_point due;
        QByteArray bytes;
        bool close = false; // the sending side closed after these bytes
    };
    struct Connection
    {
        int number = 0;
        QTcpSocket *client = nullptr;
        QTcpSocket *service = nullptr;
        std::chrono::steady_clock::time_point firstBytesAllowed;
        std::deque<Chunk> towardsService;
        std::deque<Chunk> towardsClient;
        bool clientClosed = false;
        bool serviceClosed = false;
    };

    void acceptConnections();
    void enqueue(const std::shared_ptr<Connection> &connection, bool towardsService, QByteArray bytes,
                 bool close);
    void deliver(const std::shared_ptr<Connection> &connection);
    void finish(const std::shared_ptr<Connection> &connection);

    QTcpServer *m_server;
    quint16 m_targetPort;
    std::chrono::milliseconds m_roundTrip;
    int m_connectionsAccepted = 0;
    QHash<int, std::shared_ptr<Connection>> m_connections;
};
