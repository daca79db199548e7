// Runs the HTTPS stand-in service with its sample data on 127.0.0.1 until
// killed. Prints the base URL and the CA certificate a client must trust, then
// one line per request on the standard error.
//
// For the benchmarks it can serve many of today's entries (--entries) and put
// a proxy in front that adds a round-trip time (--rtt-ms); --timestamps starts
// every line on the standard error with the wall-clock time in nanoseconds and
// adds the proxy's connections and chunks.

#include "RoundTripProxy.h"
#include "StandInService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

// count finished entries of the sample user in the first workspace, all
// started and ended today before now, newest first as the service lists them.
// Each is about 440 bytes of JSON, like an entry with a long description.
QJsonArray todayEntries(int count)
{
    static const QStringList projects{u"proj-1"_s, u"proj-2"_s, u"proj-3"_s};
    const QDateTime startOfDay = QDate::currentDate().startOfDay();
    const qint64 elapsed = std::max<qint64>(startOfDay.secsTo(QDateTime::currentDateTime()) - 2, 1);
    const QString filler = u"Notes on the engine's store and mill, the cards that feed them and the "
                           "operations they chain; cross-checked against the translator's tables "
                           "before the next sitting. Bring the corrected loop for the Bernoulli table."_s;
    QJsonArray entries;
    for (int index = count; index >= 1; --index) {
        const qint64 start = elapsed * (index - 1) / count;
        const qint64 end = std::max(start, elapsed * index / count - 1);
        QJsonObject entry{{u"id"_s, u"entry-b%1"_s.arg(index, 6, 10, QChar(u'0'))},
                          {u"description"_s, QString(u"Session %1. "_s.arg(index) + filler)}};
        entry.insert(u"timeInterval"_s,
                     QJsonObject{{u"start"_s, utcText(startOfDay.addSecs(start))},
                                 {u"end"_s, utcText(startOfDay.addSecs(end))},
                                 {u"duration"_s, StandInService::durationText(end - start)}});
        entry.insert(u"billable"_s, index % 2 == 0);
        entry.insert(u"projectId"_s, projects[index % projects.size()]);
        entry.insert(u"userId"_s, u"user-1"_s);
        entry.insert(u"workspaceId"_s, u"ws-1"_s);
        entries.append(entry);
    }
    return entries;
}

qint64 wallClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tallivo-standin"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Serves the time-tracking REST API (version 1) over HTTPS on 127.0.0.1 with sample data."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"N"_s,
                                        u"0"_s);
    const QCommandLineOption apiKeyOption(u"api-key"_s, u"Key requests must carry (default: demo-api-key)."_s,
                                          u"K"_s);
    const QCommandLineOption entriesOption(
        u"entries"_s, u"Serve N finished entries of today for the sample user instead of the sample ones."_s,
        u"N"_s);
    const QCommandLineOption rttOption(
        u"rtt-ms"_s,
        u"Listen on --port with a proxy that delays each direction by MS/2 (and a new connection's "
        "first bytes by one MS more, as a TCP handshake); the service itself takes a free port."_s,
        u"MS"_s);
    const QCommandLineOption timestampsOption(
        u"timestamps"_s, u"Start each line on the standard error with the wall-clock time in ns."_s);
    parser.addOption(portOption);
    parser.addOption(apiKeyOption);
    parser.addOption(entriesOption);
    parser.addOption(rttOption);
    parser.addOption(timestampsOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "tallivo-standin: not a port: %s\n", qUtf8Printable(parser.value(portOption)));
        return 2;
    }

    int entries = -1;
    if (parser.isSet(entriesOption)) {
        bool ok = false;
        entries = parser.value(entriesOption).toInt(&ok);
        if (!ok || entries < 0) {
            std::fprintf(stderr, "tallivo-standin: not a number of entries: %s\n",
                         qUtf8Printable(parser.value(entriesOption)));
            return 2;
        }
    }
    int roundTripMs = -1;
    if (parser.isSet(rttOption)) {
        bool ok = false;
        roundTripMs = parser.value(rttOption).toInt(&ok);
        if (!ok || roundTripMs < 0) {
            std::fprintf(stderr, "tallivo-standin: not a round-trip time: %s\n",
                         qUtf8Printable(parser.value(rttOption)));
            return 2;
        }
    }
    const bool timestamps = parser.isSet(timestampsOption);
    const auto stamp = [timestamps] {
        if (timestamps)
            std::fprintf(stderr, "%lld ", static_cast<long long>(wallClockNs()));
    };

    StandInService service;
    service.loadSampleData();
    if (parser.isSet(apiKeyOption))
        service.setApiKey(parser.value(apiKeyOption));
    if (entries >= 0) {
        // The other workspace's sample entry stays; the sample user's in ws-1 are replaced.
        QJsonArray all = todayEntries(entries);
        for (const QJsonValue &entry : service.timeEntries()) {
            if (entry[u"workspaceId"_s] != QJsonValue(u"ws-1"_s))
                all.append(entry);
        }
        service.setTimeEntries(all);
    }
    if (!service.listen(roundTripMs >= 0 ? 0 : quint16(port)))
        return 1;

    std::unique_ptr<RoundTripProxy> proxy;
    if (roundTripMs >= 0) {
        proxy = std::make_unique<RoundTripProxy>(service.port(), std::chrono::milliseconds(roundTripMs));
        if (!proxy->listen(quint16(port)))
            return 1;
        if (timestamps) {
            QObject::connect(proxy.get(), &RoundTripProxy::accepted, [&stamp](int connection) {
                stamp();
                std::fprintf(stderr, "proxy-accept %d\n", connection);
            });
            QObject::connect(proxy.get(), &RoundTripProxy::forwarded,
                             [&stamp](int connection, bool towardsService, qint64 bytes) {
                                 stamp();
                                 std::fprintf(stderr, "%s %d %lld\n",
                                              towardsService ? "proxy-up" : "proxy-down", connection,
                                              static_cast<long long>(bytes));
                             });
            QObject::connect(proxy.get(), &RoundTripProxy::closed, [&stamp](int connection) {
                stamp();
                std::fprintf(stderr, "proxy-close %d\n", connection);
            });
        }
    }

    QObject::connect(
        &service, &StandInService::requestReceived, [&stamp](const StandInService::RecordedRequest &request) {
            const char *route =
                request.route ? QMetaEnum::fromType<StandInService::Route>().valueToKey(int(*request.route))
                              : "-";
            stamp();
            std::fprintf(stderr, "%s %s (%s)\n", request.method.constData(), request.path.constData(), route);
        });

    QTextStream out(stdout);
    out << "Base URL: " << (proxy ? u"https://127.0.0.1:%1/api/v1"_s.arg(proxy->port()) : service.baseUrl())
        << '\n'
        << "CA certificate: " << StandInService::caCertificateFile() << Qt::endl;

    return QCoreApplication::exec();
}
