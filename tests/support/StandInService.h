#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;

// An HTTPS stand-in for the time-tracking service on 127.0.0.1, for tests, the
// demo and benchmarks. It serves the six requests of the REST API (version 1)
// over in-memory data, answers a wrong or missing key with 401, can be scripted
// per route (status, body, extra headers, delay, stall, trickle, close without
// reply, carry the request out and lose its reply), and records every request
// it receives. It can also misbehave on the wire: cut a reply short and then go
// silent or close, announce a length the body does not have, or stream a huge
// body made up as it goes; and it can be down for a while (setRefusing()).
//
// TLS is real: the server certificate is issued by a test CA that only a
// client given caCertificates() trusts. Lives on the thread that creates it.
class StandInService : public QObject
{
    Q_OBJECT

public:
    enum class Route
    {
        User,        // GET  /api/v1/user
        Workspaces,  // GET  /api/v1/workspaces
        Projects,    // GET  /api/v1/workspaces/{workspaceId}/projects
        TimeEntries, // GET  /api/v1/workspaces/{workspaceId}/user/{userId}/time-entries
        StartTimer,  // POST /api/v1/workspaces/{workspaceId}/time-entries
        StopTimer,   // PUT  /api/v1/workspaces/{workspaceId}/time-entries/{entryId}
    };
    Q_ENUM(Route)

    // The certificate presented to connections.
    enum class Certificate
    {
        Trusted,     // issued by caCertificates() for 127.0.0.1 and localhost
        UnrelatedCa, // for the same names, by a CA nobody trusts (other-ca.pem)
        OtherHost,   // issued by caCertificates(), for elsewhere.example only
        Expired,     // issued by caCertificates() for the same names, valid only in January 2020
    };
    Q_ENUM(Certificate)

    // How a scripted reply ends once the part of it that is sent is out.
    enum class ReplyEnd
    {
        Complete, // as a whole reply ends: the connection serves the next request
        Stall,    // the connection stays open and nothing more is sent
        Close,    // the connection is closed (after what was written has gone out)
    };
    Q_ENUM(ReplyEnd)

    // With Script::declaredLength: no Content-Length header; the body runs to the
    // end of the connection, which closes after it.
    static constexpr qint64 noContentLength = -1;

    // How to answer a route, replacing the normal answer in whole or in part.
    //
    // While a route has a script, the script decides the answer and the key is
    // not checked. The request is always recorded first; then
    //  - stall: nothing more happens, the connection stays open and unanswered;
    //  - otherwise, after `delay`:
    //     - closeWithoutReply: the connection is aborted without a byte, and
    //       the data is left as it was: the request never reached the service;
    //     - applyThenClose: the request changes the data as the normal answer
    //       would (a start makes its entry, a stop ends it; a request the
    //       normal answer refuses, with 400 or 404, changes nothing), then the
    //       connection is aborted without a byte: the service did the work and
    //       the reply was lost on the way. `status`, `body` and `headers` are
    //       not used. closeWithoutReply wins when both are set;
    //     - otherwise the normal answer is sent, with `status` and `body` in
    //       place of its own when set (a status alone keeps the normal body, a
    //       body alone comes with 200) and `headers` added to its head, at once
    //       or trickled.
    // A script that answers without its own `status` or `body` lets the request
    // change the data as the normal answer would; any other leaves it as it was.
    // Note that Qt's client sends a request that got no reply at all again on a
    // new connection (three more times) whenever it can send the body again, so
    // closeWithoutReply records each try, and applyThenClose also carries each
    // try out. The service client's GETs are tried that way; its POSTs and PUTs
    // carry a body Qt cannot rewind and go out once.
    struct Script
    {
        std::optional<int> status{};                  // reply with this status
        std::optional<QByteArray> body{};             // reply with these bytes as the body
        // More header lines for the reply's head, in order after the stand-in's
        // own, names and values as given, e.g. {"Retry-After", "120"}.
        QList<std::pair<QByteArray, QByteArray>> headers{};
        std::chrono::milliseconds delay{0};           // wait this long before answering
        bool stall = false;                           // read the request, never answer
        std::chrono::milliseconds trickleInterval{0}; // send the reply one byte per interval
        bool closeWithoutReply = false;               // drop the connection without a byte
        bool applyThenClose = false; // change the data as the normal answer would, then drop without a byte
        // Faults in the reply itself. The head announces `declaredLength` instead
        // of the body's own size (or, as noContentLength, no length at all); only
        // the first `bodyBytes` bytes of the body go out when set; and the reply
        // ends as `end` says.
        std::optional<qint64> declaredLength{};
        std::optional<qsizetype> bodyBytes{};
        ReplyEnd end = ReplyEnd::Complete;
        // When positive, the body is this many bytes made up as they are sent, in
        // pieces as the connection takes them, never held whole: an empty JSON
        // array padded with blanks. Sent instead of the body (a `body` set as
        // well still keeps the data as it was), whole and at full speed: no
        // trickle, `bodyBytes` or `end`.
        qint64 generatedBodySize = 0;
    };

    struct RecordedRequest
    {
        QByteArray method;
        QByteArray path; // as sent on the request line, percent-encoding untouched
        // In order, names as sent; a value is what followed the colon, less one
        // space if there was one (so a key sent with stray blanks keeps them).
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::optional<Route> route; // absent when the path and method matched no route
        int connection = 0;         // which connection it came on: 1 for the first accepted

        // Case-insensitive header lookup; absent when the header was not sent.
        [[nodiscard]] std::optional<QByteArray> header(const QByteArray &name) const;
    };

    explicit StandInService(QObject *parent = nullptr);
    ~StandInService() override;

    // Listens on 127.0.0.1 only; port 0 picks a free port.
    bool listen(quint16 port = 0);
    // The port listen() took; kept while the service refuses connections.
    [[nodiscard]] quint16 port() const;
    // "https://127.0.0.1:<port>/api/v1"
    [[nodiscard]] QString baseUrl() const;

    // A duration as the service writes it: "PT1H30M", "PT45S", "PT0S".
    [[nodiscard]] static QString durationText(qint64 seconds);

    // The test CA that issued the server certificate; a client under test trusts
    // these in addition to the system's.
    [[nodiscard]] static QList<QSslCertificate> caCertificates();
    // Path of the PEM file holding caCertificates().
    [[nodiscard]] static QString caCertificateFile();
    // Presents the certificate to connections accepted from now on.
    void useCertificate(Certificate certificate);
    // useCertificate(Certificate::UnrelatedCa), which a client trusting
    // caCertificates() must refuse, or back to Certificate::Trusted.
    void useUntrustedCertificate(bool untrusted = true);

    // The service goes down or comes back. While refusing, nothing listens on
    // port(), so a client's connection is refused; turning it on aborts every
    // open connection, whatever its request was doing (a pending delay or
    // trickle goes with it, and the data stays as it was), and those still
    // shaking hands too. Turned off, the service listens on the same port
    // again, with data, scripts and records as they were; false when it
    // cannot (the port was taken meanwhile). Use it after listen(), which
    // ends it.
    bool setRefusing(bool refusing);
    [[nodiscard]] bool isRefusing() const { return m_refusing; }

    // Whether the read routes' replies carry validators and honour them (on
    // unless turned off): a 200 to a GET comes with an ETag (a digest of its
    // body) and a Last-Modified (the last change to the data, to the second);
    // a request whose If-None-Match names the current ETag, or, without one,
    // whose If-Modified-Since is not before the last change, gets "304 Not
    // Modified" with no body. A route with a script answers as scripted.
    void setValidators(bool on) { m_validators = on; }
    // The 304s sent so far.
    [[nodiscard]] int notModifiedSent() const { return m_notModifiedSent; }

    // The key every request must carry in "X-Api-Key", byte for byte; anything
    // else gets 401 {"message":"Unauthorized"} (unless the route has a script).
    void setApiKey(const QString &apiKey);

    // In-memory data, served as stored (so tests may store malformed records).
    void setUser(const QJsonObject &user);
    [[nodiscard]] QJsonObject user() const;
    void setWorkspaces(const QJsonArray &workspaces);
    void setProjects(const QString &workspaceId, const QJsonArray &projects);
    // All users' entries; the time-entries route serves those whose "workspaceId"
    // and "userId" match its path, in stored order. Starting a timer puts a new
    // entry first: {"id":"entry-<n>", "description" and "projectId" if sent,
    // "timeInterval":{"start","end" (null unless sent),"duration"}, "billable"
    // (false unless sent), the user's "userId", "workspaceId"}. Stopping finds
    // the entry by id and workspace (404 if none) and takes start, end,
    // billable and description from the body where it has them, and projectId
    // as sent: a body without one leaves the entry without a project. The
    // duration ("PT1H30M") follows from start and end, null while running.
    void setTimeEntries(const QJsonArray &entries);
    [[nodiscard]] QJsonArray timeEntries() const;

    // Fills the data with one user ("user-1"), two workspaces, a few projects
    // (one archived) and some of today's entries; sets the key "demo-api-key".
    void loadSampleData();

    // Scripts stay in force until cleared. A path with a query or fragment, an
    // unknown path or an unknown method gets 404; a body that is not a JSON
    // object gets 400 on the start and stop routes.
    void script(Route route, const Script &script);
    void clearScript(Route route);
    void clearScripts();

    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // TLS connections accepted since listen(); requests on one connection are
    // answered in order, and it is kept open unless the client asks to close it.
    [[nodiscard]] int connectionsAccepted() const { return m_connectionsAccepted; }
    // Bytes of generated bodies (Script::generatedBodySize) handed to connections
    // so far, and how many of those bodies went out whole.
    [[nodiscard]] qint64 generatedBytesSent() const { return m_generatedBytesSent; }
    [[nodiscard]] int generatedBodiesCompleted() const { return m_generatedBodiesCompleted; }

Q_SIGNALS:
    // A request was read and recorded (before it is answered). A slot must not
    // delete the service (deleteLater() is fine).
    void requestReceived(const StandInService::RecordedRequest &request);
    // Another piece of a generated body was handed to the connection: `sent` of
    // its `total` bytes are out.
    void generatedBodyProgress(qint64 sent, qint64 total);

private:
    struct Connection;
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };

    bool applyCertificate();
    void acceptConnections();
    void readRequests(const std::shared_ptr<Connection> &connection);
    void respond(const std::shared_ptr<Connection> &connection, const RecordedRequest &request);
    void sendReply(const std::shared_ptr<Connection> &connection, const QByteArray &bytes,
                   std::chrono::milliseconds trickle, ReplyEnd end = ReplyEnd::Complete);
    void streamGeneratedBody(const std::shared_ptr<Connection> &connection, qint64 size);
    void endReply(const std::shared_ptr<Connection> &connection, ReplyEnd end);
    void replyDone(const std::shared_ptr<Connection> &connection);
    void dropConnection(QSslSocket *socket);

    [[nodiscard]] Reply normalReply(const RecordedRequest &request, bool checkKey);
    // The normal answer with its validators, or the 304 they allow.
    [[nodiscard]] QByteArray validatedReply(const RecordedRequest &request, const Reply &reply, bool headRequest,
                                            bool close);
    // The data changed: what was kept of the read routes' replies goes.
    void changed();
    [[nodiscard]] Reply startTimer(const QString &workspaceId, const QByteArray &body);
    [[nodiscard]] Reply stopTimer(const QString &workspaceId, const QString &entryId, const QByteArray &body);

    QSslServer *m_server;
    quint16 m_port = 0;      // what listen() took
    bool m_refusing = false; // see setRefusing()
    Certificate m_certificate = Certificate::Trusted;
    QString m_apiKey;
    QJsonObject m_user;
    QJsonArray m_workspaces;
    QHash<QString, QJsonArray> m_projects;
    QJsonArray m_timeEntries;
    int m_nextEntryNumber = 1;
    bool m_validators = true;
    int m_notModifiedSent = 0;
    QDateTime m_lastChange = QDateTime::currentDateTimeUtc();
    // The list of entries built for each path since the last change: a long
    // history is made into JSON once, not for every request.
    QHash<QByteArray, QByteArray> m_entriesReplies;
    QMap<Route, Script> m_scripts;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket *, std::shared_ptr<Connection>> m_connections;
    int m_connectionsAccepted = 0;
    qint64 m_generatedBytesSent = 0;
    int m_generatedBodiesCompleted = 0;
};
