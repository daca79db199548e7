// Runs the HTTPS stand-in service with its sample data on 127.0.0.1 until
// killed. Prints the base URL and the CA certificate a client must trust, then
// one line per request on the standard error.

#include "StandInService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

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
    parser.addOption(portOption);
    parser.addOption(apiKeyOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "tallivo-standin: not a port: %s\n", qUtf8Printable(parser.value(portOption)));
        return 2;
    }

    StandInService service;
    service.loadSampleData();
    if (parser.isSet(apiKeyOption))
        service.setApiKey(parser.value(apiKeyOption));
    if (!service.listen(quint16(port)))
        return 1;

    QObject::connect(
        &service, &StandInService::requestReceived, [](const StandInService::RecordedRequest &request) {
            const char *route =
                request.route ? QMetaEnum::fromType<StandInService::Route>().valueToKey(int(*request.route))
                              : "-";
            std::fprintf(stderr, "%s %s (%s)\n", request.method.constData(), request.path.constData(), route);
        });

    QTextStream out(stdout);
    out << "Base URL: " << service.baseUrl() << '\n'
        << "CA certificate: " << StandInService::caCertificateFile() << Qt::endl;

    return QCoreApplication::exec();
}
