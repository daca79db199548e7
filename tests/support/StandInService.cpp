/*
 * Runs an HTTPS server on the loopback address that imitates a time-tracking web service, with its
 * data in memory and faults that can be scripted for each route. Received bytes gather in a buffer
 * per connection; readRequests() cuts one request at a time from it, records and announces it, and
 * respond() works out the normal or the scripted reply. endReply() and replyDone() then close the
 * connection or return to readRequests() for the next request. The data setters and the timer
 * requests call changed(), which drops cached replies and moves the time used for conditional
 * requests. Call listen() before setRefusing(), which reuses its port.
 */
#include "StandInService.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

// The state of one accepted socket. Delayed replies, trickle timers and body pumps hold it by
// shared_ptr, so it can outlive its socket; they test `open` and the QPointer before they touch
// the socket.
struct StandInService::Connection
{
    QPointer<QSslSocket> socket;
    // Starts at 1 after listen() and goes on counting across setRefusing(). It is copied into each
    // recorded request, so a test can tell a reused connection from a new one.
    int number = 0;
    QByteArray buffer;            // bytes received and not yet taken as a request
    bool open = true;             // false once the socket is gone or being dropped
    bool answering = false;       // a request is being answered; later ones wait in the buffer
    bool closeAfterReply = false; // the request being answered asked to close
    bool headRequest = false;     // the request being answered wants no body
    bool reading = false;         // readRequests() is on the stack for this connection
};

namespace {

// Requests larger than this are refused rather than buffered.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
// Compared with the announced Content-Length, so a larger request is refused before its body has
// arrived.
constexpr qsizetype maxBodyBytes = 16 * 1024 * 1024;

QString certificatePath(const QString &fileName)
{
    return QString::fromUtf8(TALLIVO_TEST_CERT_DIR) + u'/' + fileName;
}

// QJsonObject keeps its keys sorted, so equal data gives equal bytes and with them an equal ETag
// in validatedReply().
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray json(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray message(const QString &text)
{
    return json(QJsonObject{{u"message"_s, text}});
}

// A status not listed, such as 304 or an unusual scripted one, still gets a phrase, so a script
// may use any number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK"_ba;
    case 201:
        return "Created"_ba;
    case 204:
        return "No Content"_ba;
    case 400:
        return "Bad Request"_ba;
    case 401:
        return "Unauthorized"_ba;
    case 403:
        return "Forbidden"_ba;
    case 404:
        return "Not Found"_ba;
    case 409:
        return "Conflict"_ba;
    case 429:
        return "Too Many Requests"_ba;
    case 500:
        return "Internal Server Error"_ba;
    case 502:
        return "Bad Gateway"_ba;
    case 503:
        return "Service Unavailable"_ba;
    case 504:
        return "Gateway Timeout"_ba;
    default:
        return "Status"_ba;
    }
}

// A client expects the next reply right after the head of one of these, so body bytes would be
// misread as the start of that reply.
bool isBodyless(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

using HeaderLines = QList<std::pair<QByteArray, QByteArray>>;

// The status line and headers. `declaredLength` is the Content-Length to
// announce, none when negative; `extra` follows the stand-in's own lines.
QByteArray encodeHead(int status, qint64 declaredLength, bool close, const HeaderLines &extra = {})
{
    QByteArray bytes = "HTTP/1.1 "_ba + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"_ba;
    bytes += "Content-Type: application/json\r\n"_ba;
    // These statuses never carry a body, so they get no length either.
    if (!isBodyless(status) && declaredLength >= 0)
        bytes += "Content-Length: "_ba + QByteArray::number(declaredLength) + "\r\n"_ba;
    if (close)
        bytes += "Connection: close\r\n"_ba;
    // Added, not merged: a script that sets Content-Type itself sends that header twice.
    for (const auto &[name, value] : extra)
        bytes += name + ": "_ba + value + "\r\n"_ba;
    bytes += "\r\n"_ba;
    return bytes;
}

// For a HEAD request the length is still that of the body left out, which is what HTTP expects.
QByteArray encodeReply(int status, const QByteArray &body, bool headRequest, bool close)
{
    QByteArray bytes = encodeHead(status, body.size(), close);
    if (!isBodyless(status) && !headRequest)
        bytes += body;
    return bytes;
}

// A generated body goes out in pieces of this size, and a piece is added only
// while less than `generatedBacklog` waits in the socket, so that memory stays
// small however large the body.
constexpr qint64 generatedPiece = 64 * 1024;
// Four pieces. The check comes before a piece is added, so just under 256 KiB waiting plus one
// more piece makes about 320 KiB at the most.
constexpr qint64 generatedBacklog = 256 * 1024;

// Bytes [offset, offset + length) of a generated body of `size` bytes: "[",
// blanks, "]". Blanks around the brackets keep it one valid, empty JSON array.
QByteArray generatedBytes(qint64 size, qint64 offset, qint64 length)
{
    // Worked out from the offset alone, so a piece does not depend on earlier ones. For size 5,
    // the pieces (0, 2) and (2, 3) are a bracket with one blank and two blanks with a bracket.
    QByteArray bytes(length, ' ');
    if (offset == 0 && length > 0)
        bytes[0] = '[';
    if (offset + length == size && length > 0)
        bytes[length - 1] = ']';
    return bytes;
}

// Whole items are compared, without regard to case or blanks around them: "Keep-Alive, Upgrade"
// has the token "keep-alive", but "closed" does not have "close".
bool hasToken(const QByteArray &list, const QByteArray &token)
{
    const QList<QByteArray> items = list.split(',');
    return std::any_of(items.cbegin(), items.cend(), [&token](const QByteArray &item) {
        return item.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

// The result of one try at the buffer. `request` and `length` may be used only when the status is
// Complete; after Incomplete the same bytes are parsed again from the start once more have come.
struct Parsed
{
    enum Status
    {
        Incomplete,
        Malformed,
        Complete
    };
    Status status = Incomplete;
    StandInService::RecordedRequest request;
    qsizetype length = 0; // bytes of the buffer the request took
    bool close = false;   // the client asked to close after the reply
};

// Takes one HTTP/1.x request from the front of buffer, if all of it is there.
Parsed parseRequest(const QByteArray &buffer)
{
    Parsed parsed;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > maxHeaderBytes)
            parsed.status = Parsed::Malformed;
        return parsed;
    }
    // Assumed from here on, so that the early returns below refuse the request. Only a body still
    // under way or reaching the end changes it.
    parsed.status = Parsed::Malformed;
    if (headEnd > maxHeaderBytes)
        return parsed;

    // The head is cut before its last line break, so no empty line is left at the end of the list
    // for the colon check to refuse.
    QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }

    // takeFirst() leaves just the header lines in the list. Two blanks in a row make an empty
    // extra part, so such a request line is refused as well.
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty())
        return parsed;
    const QByteArray &version = requestLine[2];
    if (version != "HTTP/1.1"_ba && version != "HTTP/1.0"_ba)
        return parsed;
    parsed.request.method = requestLine[0];
    parsed.request.path = requestLine[1];

    // Optional, to tell a missing header from a length of 0 and to compare repeated ones: 5 and 5
    // pass, 5 and 6 are refused.
    std::optional<qint64> contentLength;
    QByteArray connectionTokens;
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return parsed;
        // A blank in the name refuses "Host : x" and also a continuation line, which begins with a
        // blank.
        const QByteArray name = line.left(colon);
        if (name.contains(' ') || name.contains('\t'))
            return parsed;
        QByteArray value = line.mid(colon + 1);
        // Just one blank is dropped; the rest of the value is recorded as it was sent, so a test
        // can compare it exactly.
        if (value.startsWith(' '))
            value.remove(0, 1);
        parsed.request.headers.append({name, value});

        if (name.compare("Content-Length"_ba, Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = value.trimmed().toLongLong(&ok);
            if (!ok || length < 0 || length > maxBodyBytes || (contentLength && *contentLength != length))
                return parsed;
            contentLength = length;
        } else if (name.compare("Transfer-Encoding"_ba, Qt::CaseInsensitive) == 0) {
            return parsed; // chunked bodies are not supported; no client of ours sends them
        } else if (name.compare("Connection"_ba, Qt::CaseInsensitive) == 0) {
            // Repeated Connection headers become one list. The comma at the end makes an empty
            // item, which matches neither token asked for below.
            connectionTokens += value + ',';
        }
    }

    const qsizetype bodyStart = headEnd + 4;
    // Without a Content-Length the body is empty, and what follows the head counts as the next
    // request.
    const qsizetype bodyLength = contentLength.value_or(0);
    if (buffer.size() - bodyStart < bodyLength) {
        parsed.status = Parsed::Incomplete;
        return parsed;
    }
    parsed.request.body = buffer.mid(bodyStart, bodyLength);
    // With 50 bytes before the blank line and a body of 10, this is 50 + 4 + 10 = 64; bytes after
    // that stay in the buffer for the next request.
    parsed.length = bodyStart + bodyLength;
    // HTTP/1.1 keeps a connection unless asked to close it, HTTP/1.0 closes it unless asked to
    // keep it.
    parsed.close = version == "HTTP/1.0"_ba ? !hasToken(connectionTokens, "keep-alive"_ba)
                                            : hasToken(connectionTokens, "close"_ba);
    parsed.status = Parsed::Complete;
    return parsed;
}

struct RouteMatch
{
    StandInService::Route route;
    QStringList parameters; // the path's variable segments, decoded, in order
};

// Compares method and decoded segments with the fixed shapes below. A GET of
// /api/v1/workspaces/ws-1/user/user-1/time-entries gives TimeEntries with the parameters ws-1 and
// user-1. Used both to label a recorded request and to choose its normal reply, where no match
// means 404.
std::optional<RouteMatch> matchRoute(const QByteArray &method, const QByteArray &path)
{
    using Route = StandInService::Route;
    // A query is not stripped: a path with one finds no route.
    static const QByteArray prefix = "/api/v1/"_ba;
    if (!path.startsWith(prefix) || path.contains('?') || path.contains('#'))
        return std::nullopt;

    // Each segment is decoded on its own, so an encoded '/' stays inside its segment.
    QStringList segments;
    const QList<QByteArray> rawSegments = path.mid(prefix.size()).split('/');
    for (const QByteArray &raw : rawSegments) {
        if (raw.isEmpty())
            return std::nullopt;
        segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)));
    }

    const bool get = method == "GET"_ba;
    if (segments == QStringList{u"user"_s} && get)
        return RouteMatch{Route::User, {}};
    // first() has something to return: a path that is just the prefix splits into one empty
    // segment, which the loop has already turned away.
    if (segments.first() != u"workspaces"_s)
        return std::nullopt;
    if (segments.size() == 1 && get)
        return RouteMatch{Route::Workspaces, {}};
    // value() gives an empty string when there is no second segment, as for a POST to
    // "workspaces", where an index would be out of range.
    const QString workspaceId = segments.value(1);
    if (segments.size() == 3 && segments[2] == u"projects"_s && get)
        return RouteMatch{Route::Projects, {workspaceId}};
    if (segments.size() == 5 && segments[2] == u"user"_s && segments[4] == u"time-entries"_s && get)
        return RouteMatch{Route::TimeEntries, {workspaceId, segments[3]}};
    if (segments.size() == 3 && segments[2] == u"time-entries"_s && method == "POST"_ba)
        return RouteMatch{Route::StartTimer, {workspaceId}};
    if (segments.size() == 4 && segments[2] == u"time-entries"_s && method == "PUT"_ba)
        return RouteMatch{Route::StopTimer, {workspaceId, segments[3]}};
    return std::nullopt;
}

// Absent for broken JSON and also for valid JSON of another kind, such as an array; the timer
// handlers answer both with 400.
std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The ISO 8601 duration between two instants, as the service reports it
// ("PT1H30M"); null while the entry runs or when either instant is unreadable.
QJsonValue durationBetween(const QJsonValue &start, const QJsonValue &end)
{
    // toString() of a JSON null is an empty string, which gives an invalid time; that is how an
    // entry without an end comes to have no duration. An end before the start gives null too.
    const QDateTime from = QDateTime::fromString(start.toString(), Qt::ISODate);
    const QDateTime to = QDateTime::fromString(end.toString(), Qt::ISODate);
    if (!from.isValid() || !to.isValid() || to < from)
        return QJsonValue::Null;
    return StandInService::durationText(from.secsTo(to));
}

// An HTTP-date in the form services send: "Sun, 06 Nov 1994 08:49:37 GMT".
constexpr QStringView httpDateFormat = u"ddd, dd MMM yyyy HH:mm:ss 'GMT'";

// The C locale keeps day and month names English whatever the system's language. GMT is fixed text
// in the format, so the time has to be turned into UTC first.
QByteArray httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), httpDateFormat).toLatin1();
}

// Invalid when the text is not an HTTP-date of that form.
QDateTime readHttpDate(const QByteArray &text)
{
    QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()), httpDateFormat.toString());
    // The format reads GMT as mere text, so the parsed time counts as local. This relabels it
    // without moving the clock: 08:49:37 stays 08:49:37, now in UTC.
    time.setTimeSpec(Qt::UTC);
    return time;
}

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

} // namespace

// Names are compared without regard to case, and the first of several equal headers wins.
std::optional<QByteArray> StandInService::RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

StandInService::StandInService(QObject *parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
    // QSslServer announces a socket this way once its handshake is done, so acceptConnections()
    // gets sockets that are already encrypted.
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &StandInService::acceptConnections);
}

StandInService::~StandInService()
{
    // Signals are cut before anything is closed, so that aborting a socket does not call back into
    // an object that is being destroyed.
    m_server->disconnect(this);
    m_server->close();
    const auto connections = std::exchange(m_connections, {});
    for (const std::shared_ptr<Connection> &connection : connections) {
        connection->open = false;
        if (QSslSocket *socket = connection->socket) {
            socket->disconnect(this);
            socket->abort();
        }
    }
    // Deletes the sockets with it (accepted ones and those still shaking hands),
    // and with them every pending delay and trickle.
    delete m_server;
}

bool StandInService::listen(quint16 port)
{
    if (!applyCertificate())
        return false;
    m_connectionsAccepted = 0;
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        qWarning("StandInService: cannot listen on port %u: %s", unsigned(port),
                 qUtf8Printable(m_server->errorString()));
        return false;
    }
    // With port 0 the system picks a free port. The number is kept because setRefusing(false) has
    // to come back on the same one.
    m_port = m_server->serverPort();
    m_refusing = false;
    return true;
}

bool StandInService::setRefusing(bool refusing)
{
    if (refusing == m_refusing)
        return true;
    // Set before the server closes, so that acceptConnections() turns away a handshake that still
    // completes.
    m_refusing = refusing;
    if (!refusing) {
        if (m_server->listen(QHostAddress::LocalHost, m_port))
            return true;
        qWarning("StandInService: cannot listen on port %u again: %s", unsigned(m_port),
                 qUtf8Printable(m_server->errorString()));
        return false;
    }
    // Nothing listens on the port now, so connecting is refused there.
    m_server->close();
    // A copy of the list: abort() can emit disconnected(), and dropConnection() then takes the
    // entry out of m_connections during the loop.
    const QList<std::shared_ptr<Connection>> connections = m_connections.values();
    for (const std::shared_ptr<Connection> &connection : connections) {
        connection->open = false;
        if (QSslSocket *socket = connection->socket)
            socket->abort();
    }
    // Those still shaking hands belong to the server until they are handed over.
    const QList<QSslSocket *> handshaking = m_server->findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly);
    for (QSslSocket *socket : handshaking) {
        // Sockets aborted above may still be children of the server while they wait for deletion;
        // they are skipped.
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    return true;
}

// Counts for later handshakes; open connections keep the certificate they began with. Before
// listen() the choice is just stored, as listen() applies it.
void StandInService::useCertificate(Certificate certificate)
{
    m_certificate = certificate;
    if (m_server->isListening())
        applyCertificate();
}

void StandInService::useUntrustedCertificate(bool untrusted)
{
    useCertificate(untrusted ? Certificate::UnrelatedCa : Certificate::Trusted);
}

bool StandInService::applyCertificate()
{
    QString name;
    switch (m_certificate) {
    case Certificate::Trusted:
        name = u"server"_s;
        break;
    case Certificate::UnrelatedCa:
        name = u"other-server"_s;
        break;
    case Certificate::OtherHost:
        name = u"wrong-host-server"_s;
        break;
    case Certificate::Expired:
        name = u"expired-server"_s;
        break;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath(name + u".pem"));
    QFile keyFile(certificatePath(name + u"-key.pem"));
    // Has to be an elliptic-curve key in PEM form. Another kind, or a file that does not open,
    // gives a null key, and the server keeps the configuration it had.
    const QSslKey key =
        keyFile.open(QIODevice::ReadOnly) ? QSslKey(&keyFile, QSsl::Ec, QSsl::Pem) : QSslKey();
    if (certificates.isEmpty() || key.isNull()) {
        qWarning("StandInService: cannot read %s.pem and %s-key.pem in %s", qUtf8Printable(name),
                 qUtf8Printable(name), TALLIVO_TEST_CERT_DIR);
        return false;
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificates.first());
    configuration.setPrivateKey(key);
    // Clients are not asked for a certificate; checking the server's is up to them.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    m_server->setSslConfiguration(configuration);
    return true;
}

quint16 StandInService::port() const
{
    return m_port;
}

QString StandInService::baseUrl() const
{
    return u"https://127.0.0.1:%1/api/v1"_s.arg(port());
}

QList<QSslCertificate> StandInService::caCertificates()
{
    return QSslCertificate::fromPath(caCertificateFile());
}

QString StandInService::caCertificateFile()
{
    return certificatePath(u"ca.pem"_s);
}

// The key is not part of a reply body, so cached replies stay valid and changed() is not needed.
void StandInService::setApiKey(const QString &apiKey)
{
    m_apiKey = apiKey;
}

void StandInService::setUser(const QJsonObject &user)
{
    m_user = user;
    changed();
}

QJsonObject StandInService::user() const
{
    return m_user;
}

void StandInService::setWorkspaces(const QJsonArray &workspaces)
{
    m_workspaces = workspaces;
    changed();
}

// Replaces the list of this one workspace. A workspace without a list is answered with an empty
// array, not with 404.
void StandInService::setProjects(const QString &workspaceId, const QJsonArray &projects)
{
    m_projects.insert(workspaceId, projects);
    changed();
}

void StandInService::setTimeEntries(const QJsonArray &entries)
{
    m_timeEntries = entries;
    changed();
}

QJsonArray StandInService::timeEntries() const
{
    return m_timeEntries;
}

// Has to go with a change to the data: otherwise an old body of time entries would be sent from
// the cache, and If-Modified-Since could be answered with 304 although there is something new.
void StandInService::changed()
{
    m_lastChange = QDateTime::currentDateTimeUtc();
    m_entriesReplies.clear();
}

void StandInService::loadSampleData()
{
    changed();
    m_apiKey = u"demo-api-key"_s;
    m_user = QJsonObject{
        {u"id"_s, u"user-1"_s},
        {u"email"_s, u"ada@example.com"_s},
        {u"name"_s, u"Ada Lovelace"_s},
        {u"activeWorkspace"_s, u"ws-1"_s},
        {u"defaultWorkspace"_s, u"ws-1"_s},
        {u"status"_s, u"ACTIVE"_s},
    };
    m_workspaces = QJsonArray{
        QJsonObject{{u"id"_s, u"ws-1"_s}, {u"name"_s, u"Analytical Engines"_s}},
        QJsonObject{{u"id"_s, u"ws-2"_s}, {u"name"_s, u"Side Projects"_s}},
    };

    const auto project = [](const QString &id, const QString &name, const QString &color, bool archived,
                            const QString &workspaceId) {
        return QJsonObject{{u"id"_s, id},
                           {u"name"_s, name},
                           {u"color"_s, color},
                           {u"archived"_s, archived},
                           {u"billable"_s, id == u"proj-1"},
                           {u"workspaceId"_s, workspaceId}};
    };
    // insert() below replaces just ws-1 and ws-2; lists a test had set for other workspaces would
    // stay.
    m_projects.clear();
    m_projects.insert(u"ws-1"_s,
                      QJsonArray{
                          project(u"proj-1"_s, u"Difference Engine"_s, u"#E91E63"_s, false, u"ws-1"_s),
                          project(u"proj-2"_s, u"Bernoulli Numbers"_s, u"#3F51B5"_s, false, u"ws-1"_s),
                          project(u"proj-3"_s, u"Note G"_s, u"#009688"_s, false, u"ws-1"_s),
                          project(u"proj-4"_s, u"Punched Cards"_s, u"#FF9800"_s, true, u"ws-1"_s),
                      });
    m_projects.insert(u"ws-2"_s,
                      QJsonArray{
                          project(u"proj-5"_s, u"Flying Machine"_s, u"#8BC34A"_s, false, u"ws-2"_s),
                      });

    // Today's entries at fixed local times from 08:00 to 13:40. Before 13:40
    // they move earlier by whole minutes so that all are over; in the small
    // hours they are squeezed into the time gone by, so they stay today's.
    const QDateTime startOfDay = QDate::currentDate().startOfDay();
    const qint64 elapsed = startOfDay.secsTo(QDateTime::currentDateTime());
    constexpr qint64 earliestStart = 8 * 60 * 60;
    constexpr qint64 latestEnd = (13 * 60 + 40) * 60;
    // At 10:00, elapsed is 36000 and latestEnd 49200, so the shift is (13200 / 60 + 1) * 60 =
    // 13260 seconds, or 3:41 hours, and the last entry ends at 09:59. The extra minute keeps the
    // end in the past.
    const qint64 shift = elapsed >= latestEnd ? 0 : ((latestEnd - elapsed) / 60 + 1) * 60;
    const auto at = [&](int hour, int minute) {
        const qint64 offset = qint64(hour * 60 + minute) * 60;
        // A shift of up to 8 hours leaves the 08:00 entry on today's side of midnight. Beyond that
        // times are scaled: at 01:00, elapsed is 3600, so 08:00 becomes 28800 * 3600 / 49200 =
        // 2107 seconds, 00:35:07, and 13:40 becomes 01:00.
        if (shift <= earliestStart)
            return startOfDay.addSecs(offset - shift);
        return startOfDay.addSecs(offset * elapsed / latestEnd);
    };
    // Without a description or project the field is left out altogether, not sent as null, so
    // clients meet entries of both shapes.
    const auto entry = [&](const QString &id, const std::optional<QString> &description,
                           const std::optional<QString> &projectId, bool billable, const QString &workspaceId,
                           const QDateTime &start, const QDateTime &end) {
        QJsonObject object{{u"id"_s, id}};
        if (description)
            object.insert(u"description"_s, *description);
        const QString startText = utcText(start);
        const QString endText = utcText(end);
        object.insert(u"timeInterval"_s, QJsonObject{{u"start"_s, startText},
                                                     {u"end"_s, endText},
                                                     {u"duration"_s, durationBetween(startText, endText)}});
        object.insert(u"billable"_s, billable);
        if (projectId)
            object.insert(u"projectId"_s, *projectId);
        object.insert(u"userId"_s, u"user-1"_s);
        object.insert(u"workspaceId"_s, workspaceId);
        return object;
    };
    // Newest first, the order startTimer() keeps up by putting new entries in front.
    m_timeEntries = QJsonArray{
        entry(u"entry-s4"_s, u"Reading group: the translator's notes"_s, std::nullopt, false, u"ws-1"_s,
              at(13, 0), at(13, 40)),
        entry(u"entry-s3"_s, u"Table of Bernoulli numbers"_s, u"proj-2"_s, true, u"ws-1"_s, at(10, 45),
              at(12, 15)),
        entry(u"entry-s2"_s, std::nullopt, u"proj-1"_s, true, u"ws-1"_s, at(9, 0), at(10, 30)),
        entry(u"entry-s1"_s, u"Sketches of wings"_s, u"proj-5"_s, false, u"ws-2"_s, at(8, 0), at(8, 30)),
    };
}

// Replaces an earlier script for the route and stays in force for each request to it until
// cleared. A request that matches no route cannot be scripted.
void StandInService::script(Route route, const Script &script)
{
    m_scripts.insert(route, script);
}

void StandInService::clearScript(Route route)
{
    m_scripts.remove(route);
}

void StandInService::clearScripts()
{
    m_scripts.clear();
}

void StandInService::acceptConnections()
{
    while (m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        // Its handshake ended after the service went down.
        if (m_refusing) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->number = ++m_connectionsAccepted;
        m_connections.insert(socket, connection);

        // The connection is looked up by its socket, so bytes that arrive after dropConnection()
        // find none and are ignored.
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            const std::shared_ptr<Connection> connection = m_connections.value(socket);
            if (!connection)
                return;
            connection->buffer += socket->readAll();
            readRequests(connection);
        });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] { dropConnection(socket); });
        // Catches a socket deleted without a disconnect, whose address a later socket might get.
        // The pointer serves just as a key here and is not followed.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });

        // The client may have left before the handlers were connected. Its disconnected() signal
        // will not come again, so the connection is dropped here.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            dropConnection(socket);
            continue;
        }
        // Bytes that came with the end of the handshake arrived before anyone listened.
        if (socket->bytesAvailable() > 0) {
            connection->buffer += socket->readAll();
            readRequests(connection);
        }
    }
}

void StandInService::readRequests(const std::shared_ptr<Connection> &connection)
{
    // A reply finished on the spot lands here again; the loop below carries on.
    if (connection->reading)
        return;
    connection->reading = true;
    const auto done = qScopeGuard([&connection] { connection->reading = false; });

    // Checked afresh after each request, because a slot or the reply may have closed the
    // connection. `answering` keeps replies in the order of the requests when a client sends
    // several at once.
    while (connection->open && !connection->answering && connection->socket) {
        Parsed parsed = parseRequest(connection->buffer);
        if (parsed.status == Parsed::Incomplete)
            return;
        connection->answering = true;
        if (parsed.status == Parsed::Malformed) {
            // After a malformed request nobody can tell where the next one starts, so the rest is
            // thrown away and the connection closes after the 400.
            connection->buffer.clear();
            connection->closeAfterReply = true;
            sendReply(connection, encodeReply(400, message(u"Malformed request"_s), false, true),
                      std::chrono::milliseconds{0});
            return;
        }
        connection->buffer.remove(0, parsed.length);
        connection->closeAfterReply = parsed.close;
        connection->headRequest = parsed.request.method == "HEAD"_ba;

        RecordedRequest &request = parsed.request;
        request.connection = connection->number;
        if (const std::optional<RouteMatch> match = matchRoute(request.method, request.path))
            request.route = match->route;
        // Recorded and announced before the script is looked up, so a slot called directly by the
        // signal can still script the reply to this very request.
        m_requests.append(request);
        Q_EMIT requestReceived(request);
        respond(connection, request);
    }
}

void StandInService::respond(const std::shared_ptr<Connection> &connection, const RecordedRequest &request)
{
    const auto scripted = request.route ? m_scripts.constFind(*request.route) : m_scripts.cend();
    if (scripted == m_scripts.cend()) {
        // Here the API key is checked and a 304 is possible. Scripted replies skip both, so a
        // script works whatever key was sent.
        const Reply reply = normalReply(request, true);
        sendReply(connection, validatedReply(request, reply, connection->headRequest, connection->closeAfterReply),
                  std::chrono::milliseconds{0});
        return;
    }

    // A copy, since the reply may be delayed and the script replaced or cleared by then.
    const Script script = *scripted;
    if (script.stall)
        return; // the connection stays busy until the client gives up

    auto proceed = [this, connection, request, script] {
        // After a delay the client may be gone, and then nothing is sent or changed.
        QSslSocket *socket = connection->socket;
        if (!socket || !connection->open)
            return;
        if (script.closeWithoutReply) {
            connection->open = false;
            socket->abort();
            return;
        }
        // The request takes effect, so a timer does start or stop, but the client gets no answer:
        // a reply lost on the way.
        if (script.applyThenClose) {
            (void)normalReply(request, false);
            connection->open = false;
            socket->abort();
            return;
        }
        Reply reply;
        if (script.body) {
            // With a scripted body the request is not carried out at all: a POST adds no entry.
            reply.status = script.status.value_or(200);
            reply.body = *script.body;
        } else if (script.status) {
            // The normal body, worked out without letting the request change the data.
            const QJsonArray entries = m_timeEntries;
            const int nextEntryNumber = m_nextEntryNumber;
            reply = normalReply(request, false);
            m_timeEntries = entries;
            m_nextEntryNumber = nextEntryNumber;
            reply.status = *script.status;
        } else {
            reply = normalReply(request, false);
        }
        if (script.generatedBodySize > 0)
            reply.body.clear();
        const bool sendsBody = !isBodyless(reply.status) && !connection->headRequest;
        const qint64 bodySize = script.generatedBodySize > 0 ? script.generatedBodySize : reply.body.size();
        // May differ from the real size on purpose. A larger number leaves the client waiting for
        // bytes that do not come; a negative one leaves the header out.
        const qint64 declaredLength = script.declaredLength.value_or(bodySize);
        // Without a length, only the end of the connection ends the body.
        if (declaredLength < 0)
            connection->closeAfterReply = true;
        QByteArray bytes =
            encodeHead(reply.status, declaredLength, connection->closeAfterReply, script.headers);

        // A generated body ignores bodyBytes, the trickle and `end`; it goes out whole and
        // finishes through replyDone().
        if (script.generatedBodySize > 0 && sendsBody) {
            socket->write(bytes);
            streamGeneratedBody(connection, script.generatedBodySize);
            return;
        }
        // bodyBytes shortens what is sent but not the length in the head, so the client sees a
        // body that breaks off.
        if (sendsBody)
            bytes += script.bodyBytes ? reply.body.left(*script.bodyBytes) : reply.body;
        sendReply(connection, bytes, script.trickleInterval, script.end);
    };

    // The socket is the context of the timer, so a delayed reply is dropped when the socket is
    // deleted.
    if (script.delay > std::chrono::milliseconds{0})
        QTimer::singleShot(script.delay, connection->socket.data(), proceed);
    else
        proceed();
}

void StandInService::sendReply(const std::shared_ptr<Connection> &connection, const QByteArray &bytes,
                               std::chrono::milliseconds trickle, ReplyEnd end)
{
    QSslSocket *socket = connection->socket;
    if (!socket || !connection->open)
        return;
    // `bytes` holds the head as well, so a trickle slows down the whole reply: 200 bytes at 10 ms
    // each take about two seconds.
    if (trickle <= std::chrono::milliseconds{0} || bytes.isEmpty()) {
        socket->write(bytes);
        endReply(connection, end);
        return;
    }

    // The timer belongs to the socket, so it ends with it.
    auto *timer = new QTimer(socket);
    timer->setInterval(trickle);
    connect(timer, &QTimer::timeout, socket,
            [this, connection, timer, bytes, end, sent = qsizetype(0)]() mutable {
                QSslSocket *socket = connection->socket;
                if (!socket || !connection->open) {
                    timer->stop();
                    return;
                }
                socket->write(bytes.mid(sent, 1));
                if (++sent < bytes.size())
                    return;
                // Stopped before endReply(), which may go straight on to the next request and
                // start another timer on this socket.
                timer->stop();
                timer->deleteLater();
                endReply(connection, end);
            });
    timer->start();
}

void StandInService::streamGeneratedBody(const std::shared_ptr<Connection> &connection, qint64 size)
{
    QSslSocket *socket = connection->socket;
    // Called again whenever the socket has passed bytes on; tops the backlog up
    // until the whole body is out. It belongs to the socket, so it ends with it.
    auto pump = std::make_shared<std::function<void()>>();
    // Shared, so that calls from either signal go on from the same place. The pump does not
    // capture itself, which would keep it alive for good.
    auto sent = std::make_shared<qint64>(0);
    // A receiver of its own, so that the end can cut these two signal connections and leave the
    // service's own handlers on the socket alone.
    auto *context = new QObject(socket);
    *pump = [this, connection, size, sent, context] {
        QSslSocket *socket = connection->socket;
        if (!socket || !connection->open)
            return;
        // Plain bytes and encrypted ones both count as waiting. Of a 1 MiB body, 16 pieces, the
        // first call queues about four; later calls add more as the queues shrink.
        while (*sent < size && socket->bytesToWrite() + socket->encryptedBytesToWrite() < generatedBacklog) {
            const qint64 length = std::min(generatedPiece, size - *sent);
            socket->write(generatedBytes(size, *sent, length));
            *sent += length;
            m_generatedBytesSent += length;
            Q_EMIT generatedBodyProgress(*sent, size);
            // A slot on the progress signal may have closed the connection.
            if (!connection->open || !connection->socket)
                return;
        }
        if (*sent < size)
            return;
        // No more pumping: a write signal still to come must not end the reply again.
        disconnect(socket, nullptr, context, nullptr);
        context->deleteLater();
        ++m_generatedBodiesCompleted;
        replyDone(connection);
    };
    connect(socket, &QSslSocket::encryptedBytesWritten, context, [pump] { (*pump)(); });
    connect(socket, &QSslSocket::bytesWritten, context, [pump] { (*pump)(); });
    (*pump)();
}

void StandInService::endReply(const std::shared_ptr<Connection> &connection, ReplyEnd end)
{
    switch (end) {
    case ReplyEnd::Complete:
        replyDone(connection);
        return;
    case ReplyEnd::Stall:
        return; // the connection stays busy until the client gives up
    // Closes even if the client wanted to keep the connection. After a body cut short, this tells
    // the client that no more will come.
    case ReplyEnd::Close:
        connection->answering = false;
        if (connection->open && connection->socket) {
            // Later bytes on this connection are ignored; the socket goes once what was written is out.
            connection->open = false;
            connection->socket->disconnectFromHost();
        }
        return;
    }
}

void StandInService::replyDone(const std::shared_ptr<Connection> &connection)
{
    connection->answering = false;
    connection->headRequest = false;
    if (!connection->open || !connection->socket)
        return;
    if (connection->closeAfterReply) {
        // Later bytes on this connection are ignored; the socket goes once the reply is out.
        connection->open = false;
        connection->socket->disconnectFromHost();
        return;
    }
    // Requests that came in during the reply already sit in the buffer, and no readyRead() may
    // follow to announce them.
    readRequests(connection);
}

// Callbacks may still hold the connection; `open` tells them to stop. The socket is deleted later
// because this can run inside one of its own signals.
void StandInService::dropConnection(QSslSocket *socket)
{
    if (const std::shared_ptr<Connection> connection = m_connections.take(socket))
        connection->open = false;
    socket->deleteLater();
}

QByteArray StandInService::validatedReply(const RecordedRequest &request, const Reply &reply, bool headRequest,
                                          bool close)
{
    const bool read = request.method == "GET"_ba || request.method == "HEAD"_ba;
    if (!m_validators || !read || reply.status != 200)
        return encodeReply(reply.status, reply.body, headRequest, close);
    // Made from the body alone, so data changed and then changed back has its old tag again. The
    // quotes are part of the tag and are compared too.
    const QByteArray etag =
        '"' + QCryptographicHash::hash(reply.body, QCryptographicHash::Sha1).toHex().left(24) + '"';
    // HTTP dates have whole seconds. Unless the milliseconds go, data changed at 12:00:05.300
    // would look newer than the 12:00:05 the client was given and sends back.
    const QDateTime lastChange = m_lastChange.addMSecs(-m_lastChange.time().msec());
    const HeaderLines validators{{"ETag"_ba, etag}, {"Last-Modified"_ba, httpDate(lastChange)}};
    bool notModified = false;
    // Tags come first, and the date counts only without them: two changes within one second share
    // a date, but their different bodies have different tags.
    if (const std::optional<QByteArray> tags = request.header("If-None-Match"_ba)) {
        // Compared weakly, as for a GET: a "W/" prefix does not count.
        for (const QByteArray &tag : tags->split(',')) {
            const QByteArray trimmed = tag.trimmed();
            notModified = notModified || trimmed == "*" || trimmed == etag || trimmed == "W/" + etag;
        }
    } else if (const std::optional<QByteArray> since = request.header("If-Modified-Since"_ba)) {
        const QDateTime sinceTime = readHttpDate(*since);
        notModified = sinceTime.isValid() && lastChange <= sinceTime;
    }
    if (notModified) {
        ++m_notModifiedSent;
        return encodeHead(304, -1, close, validators);
    }
    QByteArray bytes = encodeHead(200, reply.body.size(), close, validators);
    if (!headRequest)
        bytes += reply.body;
    return bytes;
}

// Carries the request out as well as answering it: startTimer() and stopTimer() change the
// entries, so a caller that wants just the body has to put them back.
StandInService::Reply StandInService::normalReply(const RecordedRequest &request, bool checkKey)
{
    const std::optional<RouteMatch> match = matchRoute(request.method, request.path);
    if (!match)
        return {404, message(u"Not found"_s)};
    // A missing header counts as a wrong key. The route was checked before, so an unknown path
    // gives 404 whatever the key.
    if (checkKey && request.header("X-Api-Key"_ba) != std::optional<QByteArray>(m_apiKey.toUtf8()))
        return {401, message(u"Unauthorized"_s)};

    switch (match->route) {
    case Route::User:
        return {200, json(m_user)};
    case Route::Workspaces:
        return {200, json(m_workspaces)};
    case Route::Projects:
        return {200, json(m_projects.value(match->parameters[0]))};
    case Route::TimeEntries: {
        // Bodies are kept by path until changed() clears them, which saves filtering and encoding
        // all entries for each repeated request.
        const auto built = m_entriesReplies.constFind(request.path);
        if (built != m_entriesReplies.cend())
            return {200, *built};
        const QString &workspaceId = match->parameters[0];
        const QString &userId = match->parameters[1];
        QJsonArray entries;
        for (const QJsonValue &entry : std::as_const(m_timeEntries)) {
            // Both ids have to match. An unknown workspace or user therefore gets an empty array
            // with status 200.
            if (entry[u"workspaceId"_s] == QJsonValue(workspaceId) &&
                entry[u"userId"_s] == QJsonValue(userId))
                entries.append(entry);
        }
        const QByteArray body = json(entries);
        m_entriesReplies.insert(request.path, body);
        return {200, body};
    }
    case Route::StartTimer:
        return startTimer(match->parameters[0], request.body);
    case Route::StopTimer:
        return stopTimer(match->parameters[0], match->parameters[1], request.body);
    }
    return {404, message(u"Not found"_s)};
}

StandInService::Reply StandInService::startTimer(const QString &workspaceId, const QByteArray &body)
{
    const std::optional<QJsonObject> fields = parseObject(body);
    if (!fields)
        return {400, message(u"The body must be a JSON object"_s)};

    const auto taken = [this](const QString &id) {
        return std::any_of(m_timeEntries.cbegin(), m_timeEntries.cend(),
                           [&id](const QJsonValue &entry) { return entry[u"id"_s] == QJsonValue(id); });
    };
    QString id;
    // Skips ids that a test's own entries already use: with the counter at 1 and entry-1 taken,
    // the new entry is entry-2.
    do {
        id = u"entry-%1"_s.arg(m_nextEntryNumber++);
    } while (taken(id));

    QJsonObject entry{{u"id"_s, id}};
    if (fields->contains(u"description"_s))
        entry.insert(u"description"_s, fields->value(u"description"_s));
    const QJsonValue start = fields->contains(u"start"_s) ? fields->value(u"start"_s) : QJsonValue::Null;
    // A body without an end gives a null end and so a null duration, which is how a running timer
    // looks.
    const QJsonValue end = fields->contains(u"end"_s) ? fields->value(u"end"_s) : QJsonValue::Null;
    entry.insert(
        u"timeInterval"_s,
        QJsonObject{{u"start"_s, start}, {u"end"_s, end}, {u"duration"_s, durationBetween(start, end)}});
    entry.insert(u"billable"_s, fields->contains(u"billable"_s) ? fields->value(u"billable"_s) : false);
    if (fields->contains(u"projectId"_s))
        entry.insert(u"projectId"_s, fields->value(u"projectId"_s));
    entry.insert(u"userId"_s, m_user.value(u"id"_s));
    entry.insert(u"workspaceId"_s, workspaceId);

    m_timeEntries.prepend(entry);
    changed();
    return {201, json(entry)};
}

StandInService::Reply StandInService::stopTimer(const QString &workspaceId, const QString &entryId,
                                                const QByteArray &body)
{
    const std::optional<QJsonObject> fields = parseObject(body);
    if (!fields)
        return {400, message(u"The body must be a JSON object"_s)};

    // The workspace has to match too, so an entry asked for under another workspace is not found.
    qsizetype index = 0;
    while (index < m_timeEntries.size()) {
        const QJsonObject candidate = m_timeEntries.at(index).toObject();
        if (candidate.value(u"id"_s) == QJsonValue(entryId) &&
            candidate.value(u"workspaceId"_s) == QJsonValue(workspaceId))
            break;
        ++index;
    }
    if (index == m_timeEntries.size())
        return {404, message(u"Time entry not found"_s)};

    // Fields the body leaves out keep their values, except the project: an
    // entry updated without one has none.
    QJsonObject entry = m_timeEntries.at(index).toObject();
    QJsonObject interval = entry.value(u"timeInterval"_s).toObject();
    for (const QString &field : {u"start"_s, u"end"_s}) {
        if (fields->contains(field))
            interval.insert(field, fields->value(field));
    }
    // Worked out after merging, so a body with just an end will do: a stored start of 09:00 and an
    // end of 10:30 give PT1H30M.
    interval.insert(u"duration"_s, durationBetween(interval.value(u"start"_s), interval.value(u"end"_s)));
    // JSON objects are copied by value, so the interval has to go back into the entry, and the
    // entry back into the list further down.
    entry.insert(u"timeInterval"_s, interval);
    for (const QString &field : {u"billable"_s, u"description"_s}) {
        if (fields->contains(field))
            entry.insert(field, fields->value(field));
    }
    if (fields->contains(u"projectId"_s))
        entry.insert(u"projectId"_s, fields->value(u"projectId"_s));
    else
        entry.remove(u"projectId"_s);

    m_timeEntries.replace(index, entry);
    changed();
    return {200, json(entry)};
}

// Parts that are zero are left out: 5400 gives PT1H30M and 3605 gives PT1H5S, while 0 gives PT0S,
// since one part is needed. Hours do not turn into days, so 90000 gives PT25H. Expects no negative
// number; durationBetween() sees to that.
QString StandInService::durationText(qint64 seconds)
{
    QString text = u"PT"_s;
    if (seconds >= 3600)
        text += QString::number(seconds / 3600) + u'H';
    if (seconds % 3600 >= 60)
        text += QString::number(seconds % 3600 / 60) + u'M';
    if (seconds % 60 != 0 || seconds == 0)
        text += QString::number(seconds % 60) + u'S';
    return text;
}
