// Runs the HTTPS stand-in service with its sample data on 127.0.0.1 until
// killed. Prints the base URL and the CA certificate a client must trust, then
// one line per request on the standard error.
//
// For the benchmarks it can serve many of today's entries (--entries), or a
// long history (--history: a timer running for an hour, three entries of
// today and N of the days before, 25 a day), send no validators and so never
// answer 304 (--no-validators), and put a proxy in front that adds a
// round-trip time (--rtt-ms); --timestamps starts every line on the standard
// error with the wall-clock time in nanoseconds and adds the proxy's
// connections and chunks.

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
#include <optional>

using namespace Qt::StringLiterals;

namespace {

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

// An entry of the sample user in the first workspace with a long
// description, about 440 bytes of JSON; running when it has no end.
QJsonObject benchEntry(const QString &id, int number, const QDateTime &start, std::optional<QDateTime> end)
{
    static const QStringList projects{u"proj-1"_s, u"proj-2"_s, u"proj-3"_s};
    static const QString filler =
        u"Notes on the engine's store and mill, the cards that feed them and the "
        "operations they chain; cross-checked against the translator's tables "
        "before the next sitting. Bring the corrected loop for the Bernoulli table."_s;
    QJsonObject entry{{u"id"_s, id}, {u"description"_s, QString(u"Session %1. "_s.arg(number) + filler)}};
    entry.insert(
        u"timeInterval"_s,
        QJsonObject{{u"start"_s, utcText(start)},
                    {u"end"_s, end ? QJsonValue(utcText(*end)) : QJsonValue()},
                    {u"duration"_s,
                     end ? QJsonValue(StandInService::durationText(start.secsTo(*end))) : QJsonValue()}});
    entry.insert(u"billable"_s, number % 2 == 0);
    entry.insert(u"projectId"_s, projects[number % projects.size()]);
    entry.insert(u"userId"_s, u"user-1"_s);
    entry.insert(u"workspaceId"_s, u"ws-1"_s);
    return entry;
}

// count finished entries, all started and ended today before `before`
// (spread over the part of the day gone by then), newest first as the service
// lists them.
QJsonArray todayEntries(int count, const QDateTime &before = QDateTime::currentDateTime())
{
    const QDateTime startOfDay = QDate::currentDate().startOfDay();
    const qint64 elapsed = std::max<qint64>(startOfDay.secsTo(before) - 2, 1);
    QJsonArray entries;
    for (int index = count; index >= 1; --index) {
        const qint64 start = elapsed * (index - 1) / count;
        const qint64 end = std::max(start, elapsed * index / count - 1);
        entries.append(benchEntry(u"entry-b%1"_s.arg(index, 6, 10, QChar(u'0')), index,
                                  startOfDay.addSecs(start), startOfDay.addSecs(end)));
    }
    return entries;
}

// A user's long history, newest first as the service lists it: a timer
// started an hour ago and still running, three finished entries of today
// (before the timer's start, or squeezed into the minutes gone by in the
// first hour of the day), then `count` finished entries of the days before,
// 25 a day from 08:00, 20 minutes each, going back from yesterday.
QJsonArray historyEntries(int count)
{
    constexpr int perDay = 25;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime runningStart = now.addSecs(-3600);
    const QDate today = QDate::currentDate();
    QJsonArray entries{benchEntry(u"entry-running"_s, 0, runningStart, std::nullopt)};
    const QDateTime todayBefore = runningStart.date() == today ? runningStart : now;
    for (const QJsonValue &entry : todayEntries(3, todayBefore))
        entries.append(entry);
    for (int index = 0; index < count; ++index) {
        const QDate day = today.addDays(-1 - index / perDay);
        const int slot = perDay - 1 - index % perDay; // the day's last entry first
        const QDateTime start = day.startOfDay().addSecs(8 * 3600 + slot * 24 * 60);
        entries.append(benchEntry(u"entry-h%1"_s.arg(index + 1, 7, 10, QChar(u'0')), index + 1, start,
                                  start.addSecs(20 * 60)));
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
    const QCommandLineOption historyOption(
        u"history"_s,
        u"Serve the sample user a long history instead of the sample entries: a timer running for an hour, "
        "three finished entries of today and N of the days before (25 a day), newest first."_s,
        u"N"_s);
    const QCommandLineOption noValidatorsOption(
        u"no-validators"_s,
        u"Send no ETag or Last-Modified, and never answer 304: every read gets the whole reply."_s);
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
    parser.addOption(historyOption);
    parser.addOption(noValidatorsOption);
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
    int history = -1;
    if (parser.isSet(historyOption)) {
        bool ok = false;
        history = parser.value(historyOption).toInt(&ok);
        if (!ok || history < 0) {
            std::fprintf(stderr, "tallivo-standin: not a number of entries: %s\n",
                         qUtf8Printable(parser.value(historyOption)));
            return 2;
        }
        if (entries >= 0) {
            std::fprintf(stderr, "tallivo-standin: --entries and --history go one at a time\n");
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
    if (parser.isSet(noValidatorsOption))
        service.setValidators(false);
    if (entries >= 0 || history >= 0) {
        // The other workspace's sample entry stays; the sample user's in ws-1 are replaced.
        QJsonArray all = entries >= 0 ? todayEntries(entries) : historyEntries(history);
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
