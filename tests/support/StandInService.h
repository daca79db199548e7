#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <optional>

class QSslServer;
class QSslSocket;

// An HTTPS stand-in for the time-tracking service on 127.0.0.1, for tests, the
// demo and benchmarks. It serves the six requests of the REST API (version 1)
// over in-memory data, answers a wrong or missing key with 401, can be scripted
// per route (status, body, delay, stall, trickle, close without reply), and
// records every request it receives.
//
// TLS is real: the server certificate is issued by a test CA that only a
// client given caCertificates() trusts. Lives on the thread that creates it.
class StandInService : public QObject
{
    Q_OBJECT

public:
    enum class Route {
        User,        // GET  /api/v1/user
        Workspaces,  // GET  /api/v1/workspaces
        Projects,    // GET  /api/v1/workspaces/{workspaceId}/projects
        TimeEntries, // GET  /api/v1/workspaces/{workspaceId}/user/{userId}/time-entries
        StartTimer,  // POST /api/v1/workspaces/{workspaceId}/time-entries
        StopTimer,   // PUT  /api/v1/workspaces/{workspaceId}/time-entries/{entryId}
    };
    Q_ENUM(Route)

    // How to answer a route, replacing the normal answer in whole or in part.
    struct Script
    {
        std::optional<int> status;                     // reply with this status
        std::optional<QByteArray> body;                // reply with these bytes as the body
        std::chrono::milliseconds delay{0};            // wait this long before answering
        bool stall = false;                            // read the request, never answer
        std::chrono::milliseconds trickleInterval{0};  // send the reply one byte per interval
        bool closeWithoutReply = false;                // drop the connection without a byte
    };

    struct RecordedRequest
    {
        QByteArray method;
        QByteArray path; // as sent on the request line, percent-encoding untouched
        QList<std::pair<QByteArray, QByteArray>> headers; // in order, names as sent
        QByteArray body;
        std::optional<Route> route; // absent when the path matched no route

        // Case-insensitive header lookup; absent when the header was not sent.
        [[nodiscard]] std::optional<QByteArray> header(const QByteArray &name) const;
    };

    explicit StandInService(QObject *parent = nullptr);
    ~StandInService() override;

    // Listens on 127.0.0.1 only; port 0 picks a free port.
    bool listen(quint16 port = 0);
    [[nodiscard]] quint16 port() const;
    // "https://127.0.0.1:<port>/api/v1"
    [[nodiscard]] QString baseUrl() const;

    // The test CA that issued the server certificate; a client under test trusts
    // these in addition to the system's.
    [[nodiscard]] static QList<QSslCertificate> caCertificates();
    // Path of the PEM file holding caCertificates().
    [[nodiscard]] static QString caCertificateFile();

    // The key every request must carry in "X-Api-Key"; anything else gets 401.
    void setApiKey(const QString &apiKey);

    // In-memory data, served as stored (so tests may store malformed records).
    void setUser(const QJsonObject &user);
    [[nodiscard]] QJsonObject user() const;
    void setWorkspaces(const QJsonArray &workspaces);
    void setProjects(const QString &workspaceId, const QJsonArray &projects);
    // All users' entries; the time-entries route serves those whose "workspaceId"
    // and "userId" match its path, in stored order. A started entry goes first.
    void setTimeEntries(const QJsonArray &entries);
    [[nodiscard]] QJsonArray timeEntries() const;

    // Fills the data with one user ("user-1"), two workspaces, a few projects
    // (one archived) and some of today's entries; sets the key "demo-api-key".
    void loadSampleData();

    // Scripts stay in force until cleared.
    void script(Route route, const Script &script);
    void clearScript(Route route);
    void clearScripts();

    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    // A request was read and recorded (before it is answered).
    void requestReceived(const StandInService::RecordedRequest &request);

private:
    struct Connection;

    void onConnection();
    void onReadyRead(QSslSocket *socket);
    void handle(QSslSocket *socket, RecordedRequest request);
    void answer(QSslSocket *socket, const RecordedRequest &request);
    void send(QSslSocket *socket, int status, const QByteArray &body, std::chrono::milliseconds trickle);

    QSslServer *m_server;
    QString m_apiKey;
    QJsonObject m_user;
    QJsonArray m_workspaces;
    QHash<QString, QJsonArray> m_projects;
    QJsonArray m_timeEntries;
    int m_nextEntryNumber = 1;
    QHash<Route, Script> m_scripts;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket *, QByteArray> m_buffers;
};
