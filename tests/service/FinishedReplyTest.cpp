/*
 * Feeds hand-built reply records to the client's failure judgement and compares the outcome with a
 * one-line text. Each data row sets only the fields that matter to it: the network error, the
 * status, the flags and the error text. The test function asks the record for its failure under
 * fixed limits, and a helper turns the resulting exception pointer into a string holding the kind,
 * reason, numeric code and description. One string comparison thus checks them all.
 */
#include "service/FinishedReply.h"
#include "service/TallivoError.h"
#include "service/TransferError.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FinishedReply)
Q_DECLARE_METATYPE(TransferError::Reason)

namespace {
// The expected texts quote these values: 16 * 1024 * 1024 bytes reads as "16 MB", 15s as "15
// seconds", and 1500ms, not a whole number of seconds, stays "1500 ms".
const FinishedReply::Limits limits{.maxBytes = 16 * 1024 * 1024, .idleTimeout = 15s, .totalTimeout = 1500ms};

// What a failure is, in one line: its kind and its description.
QString whatFailed(const std::exception_ptr &failure)
{
    // A null pointer stands for success and must be caught here, because rethrowing a null
    // exception_ptr is undefined behaviour.
    if (!failure)
        return u"success"_s;
    try {
        std::rethrow_exception(failure);
    } catch (const TransferError &error) {
        // Indexed by the numeric value of the reason, so the order must follow the enum: 0 is
        // network, 4 is too large. An index past the end gives an empty name, not a crash.
        static const QStringList reasons{u"network"_s, u"idle"_s, u"total"_s, u"cancelled"_s, u"too large"_s};
        // The description goes in last, so a percent marker inside it cannot be filled by a later
        // argument.
        return u"transfer (%1, code %2): %3"_s.arg(reasons.value(int(error.reason())))
            .arg(int(error.code()))
            .arg(error.description());
    } catch (const TallivoError &error) {
        return u"service: "_s + error.description();
    } catch (...) {
        // No row expects this text, so an exception of another type fails the comparison.
        return u"other"_s;
    }
}
} // namespace

// How the client judges a finished reply, without a server: the order of the
// checks decides what the user reads when several apply.
class FinishedReplyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldTellWhatTheReplyStandsFor_data()
    {
        QTest::addColumn<FinishedReply>("reply");
        QTest::addColumn<QString>("expected");
        using E = QNetworkReply::NetworkError;

        QTest::newRow("200") << FinishedReply{.status = 200} << u"success"_s;
        QTest::newRow("204") << FinishedReply{.status = 204} << u"success"_s;
        QTest::newRow("401") << FinishedReply{.error = E::AuthenticationRequiredError, .status = 401}
                             << u"service: Invalid API key"_s;
        QTest::newRow("500") << FinishedReply{.error = E::InternalServerError, .status = 500}
                             << u"service: Server error: 500"_s;
        // No error is set here, so the status alone has to make it a failure.
        QTest::newRow("302 is no success") << FinishedReply{.status = 302} << u"service: Server error: 302"_s;
        QTest::newRow("no status") << FinishedReply{} << u"service: Invalid response from server"_s;
        // Every flag is set at once, yet only the size may be reported.
        QTest::newRow("too large, over everything else")
            << FinishedReply{.error = E::OperationCanceledError, .status = 200, .tooLarge = true,
                             .totalLimitReached = true, .cancelled = true}
            << u"transfer (too large, code 5): The service's reply is too large (over 16 MB); it was not read"_s;
        QTest::newRow("total limit, before the abort it caused")
            << FinishedReply{.error = E::OperationCanceledError, .totalLimitReached = true}
            << u"transfer (total, code 5): The request took longer than 1500 ms and was stopped"_s;
        QTest::newRow("cancelled") << FinishedReply{.error = E::OperationCanceledError, .cancelled = true}
                                   << u"transfer (cancelled, code 5): The request was cancelled"_s;
        // The same code 5 as the rows above, but with neither flag set: an abort nobody claimed
        // counts as the idle limit.
        QTest::newRow("went quiet")
            << FinishedReply{.error = E::OperationCanceledError}
            << u"transfer (idle, code 5): The service sent no data for 15 seconds; the request was stopped"_s;
        QTest::newRow("went quiet, as a time-out")
            << FinishedReply{.error = E::TimeoutError}
            << u"transfer (idle, code 4): The service sent no data for 15 seconds; the request was stopped"_s;
        QTest::newRow("closed before any reply")
            << FinishedReply{.error = E::RemoteHostClosedError}
            << u"transfer (network, code 2): The connection closed before the service answered"_s;
        QTest::newRow("a POST not sent again")
            << FinishedReply{.error = E::ContentReSendError}
            << u"transfer (network, code 205): The connection closed before the service answered"_s;
        // The same error as "closed before any reply"; the status that had arrived changes the
        // wording.
        QTest::newRow("closed after the status")
            << FinishedReply{.error = E::RemoteHostClosedError, .status = 200}
            << u"transfer (network, code 2): The connection closed before the service's reply was complete"_s;
        QTest::newRow("TLS refused, in the network layer's words")
            << FinishedReply{.error = E::SslHandshakeFailedError, .errorText = u"SSL handshake failed"_s}
            << u"transfer (network, code 6): SSL handshake failed"_s;
        QTest::newRow("unknown host") << FinishedReply{.error = E::HostNotFoundError, .errorText = u"not found"_s}
                                      << u"transfer (network, code 3): not found"_s;
        // A 200 does not outweigh the network error, and the error text is passed on as it stands.
        QTest::newRow("a protocol failure with a status")
            << FinishedReply{.error = E::ProtocolFailure, .status = 200, .errorText = u"garbled"_s}
            << u"transfer (network, code 399): garbled"_s;
    }

    void shouldTellWhatTheReplyStandsFor()
    {
        QFETCH(FinishedReply, reply);
        QFETCH(QString, expected);
        QCOMPARE(whatFailed(reply.failure(limits)), expected);
    }
};

// No application object is created; judging a filled-in record needs no event loop.
QTEST_APPLESS_MAIN(FinishedReplyTest)
#include "FinishedReplyTest.moc"
