#include "service/FailureClass.h"
#include "model/DecodingError.h"
#include "service/FinishedReply.h"
#include "service/TallivoError.h"
#include "service/TransferError.h"
#include "storage/KeychainError.h"

#include <QTest>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(FailureClass)

namespace {
const FinishedReply::Limits limits{.maxBytes = 16 * 1024 * 1024, .idleTimeout = 15s, .totalTimeout = 60s};

// What the client throws for a reply that ended this way.
std::exception_ptr ended(const FinishedReply &reply)
{
    return reply.failure(limits);
}

template <typename E>
std::exception_ptr thrown(E error)
{
    return std::make_exception_ptr(std::move(error));
}
} // namespace

// What a failed request means for sending it again: whether a later try may go
// through, whether the service may already have done the work, and how long it
// asked to be left alone. The transfer failures are made by the client's own
// judgement of a finished reply, so that the two agree.
class FailureClassTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldTellWhatAFailureMeansForAnotherTry_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<FailureClass>("expected");
        QTest::addColumn<bool>("unknown");    // the service may have done the work
        QTest::addColumn<int>("waitSeconds"); // -1: no wait asked for
        using E = QNetworkReply::NetworkError;
        const auto retry = FailureClass::Retry;
        const auto final = FailureClass::Final;

        // The request went out, and no status came back.
        QTest::newRow("cancelled") << ended({.error = E::OperationCanceledError, .cancelled = true})
                                   << FailureClass::Cancelled << true << -1;
        QTest::newRow("went quiet") << ended({.error = E::OperationCanceledError}) << retry << true << -1;
        QTest::newRow("went quiet, as a time-out")
            << ended({.error = E::TimeoutError}) << retry << true << -1;
        QTest::newRow("total limit") << ended({.error = E::OperationCanceledError, .totalLimitReached = true})
                                     << retry << true << -1;
        QTest::newRow("closed before any reply")
            << ended({.error = E::RemoteHostClosedError}) << retry << true << -1;
        QTest::newRow("closed, a write not sent again")
            << ended({.error = E::ContentReSendError}) << retry << true << -1;
        QTest::newRow("closed after the status")
            << ended({.error = E::RemoteHostClosedError, .status = 200}) << retry << true << -1;
        QTest::newRow("garbled reply")
            << ended({.error = E::ProtocolFailure, .status = 200}) << retry << true << -1;
        QTest::newRow("network gone meanwhile")
            << ended({.error = E::TemporaryNetworkFailureError}) << retry << true << -1;
        QTest::newRow("not HTTP") << ended({}) << retry << true << -1;
        QTest::newRow("too large to read")
            << ended({.error = E::OperationCanceledError, .status = 200, .tooLarge = true}) << final << true
            << -1;

        // Nothing went out.
        QTest::newRow("refused") << ended({.error = E::ConnectionRefusedError}) << retry << false << -1;
        QTest::newRow("unknown host") << ended({.error = E::HostNotFoundError}) << retry << false << -1;
        QTest::newRow("TLS refused") << ended({.error = E::SslHandshakeFailedError}) << retry << false << -1;
        QTest::newRow("keyring did not answer")
            << thrown(KeychainError::unanswered()) << retry << false << -1;
        QTest::newRow("keyring refused") << thrown(KeychainError::noKeyring(2)) << final << false << -1;
        QTest::newRow("no key") << thrown(TallivoError::notConfigured()) << final << false << -1;
        QTest::newRow("key unsendable") << thrown(TallivoError::unsendableApiKey()) << final << false << -1;
        QTest::newRow("address not formed") << thrown(TallivoError::invalidAddress()) << final << false << -1;
        QTest::newRow("nothing runs to stop")
            << thrown(TallivoError::noRunningTimer()) << final << false << -1;

        // The service answered with a status.
        QTest::newRow("503 asking for 120 s")
            << ended({.error = E::ServiceUnavailableError, .status = 503, .retryAfter = 120s}) << retry
            << false << 120;
        QTest::newRow("429 asking for 0 s")
            << ended({.error = E::UnknownContentError, .status = 429, .retryAfter = 0s}) << retry << false
            << 0;
        QTest::newRow("500") << ended({.error = E::InternalServerError, .status = 500}) << retry << false
                             << -1;
        QTest::newRow("408") << ended({.error = E::UnknownContentError, .status = 408}) << retry << false
                             << -1;
        // A gateway cannot say whether the service behind it did the work.
        QTest::newRow("502") << ended({.error = E::UnknownServerError, .status = 502}) << retry << true << -1;
        QTest::newRow("504") << ended({.error = E::UnknownServerError, .status = 504}) << retry << true << -1;
        QTest::newRow("401") << ended({.error = E::AuthenticationRequiredError, .status = 401}) << final
                             << false << -1;
        QTest::newRow("403") << ended({.error = E::ContentAccessDenied, .status = 403}) << final << false
                             << -1;
        // A wait that comes with a final status is no reason to try again.
        QTest::newRow("400 asking for 30 s")
            << ended({.error = E::ProtocolInvalidOperationError, .status = 400, .retryAfter = 30s}) << final
            << false << -1;
        QTest::newRow("404") << ended({.error = E::ContentNotFoundError, .status = 404}) << final << false
                             << -1;
        QTest::newRow("302, not followed") << ended({.status = 302}) << final << false << -1;
        // A 2xx came: the work is done, only the answer is unreadable.
        QTest::newRow("2xx whose body did not decode")
            << thrown(DecodingError(u"the reply is not a JSON object"_s)) << final << false << -1;
        QTest::newRow("not one of ours")
            << std::make_exception_ptr(std::runtime_error("odd")) << final << false << -1;
    }

    void shouldTellWhatAFailureMeansForAnotherTry()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(FailureClass, expected);
        QFETCH(bool, unknown);
        QFETCH(int, waitSeconds);
        QVERIFY(failure);

        QCOMPARE(classifyFailure(failure), expected);
        QCOMPARE(outcomeUnknown(failure), unknown);
        const std::optional<std::chrono::seconds> wait = retryAfter(failure);
        QCOMPARE(wait.has_value(), waitSeconds >= 0);
        if (wait)
            QCOMPARE(wait->count(), waitSeconds);
    }

    // The wait rides on the error; what the user reads stays the status.
    void shouldCarryTheWaitWithoutChangingTheText()
    {
        const TallivoError error = TallivoError::serverError(503, 120s);
        QCOMPARE(error.description(), u"Server error: 503"_s);
        QCOMPARE(error.retryAfter(), std::optional(120s));
        QCOMPARE(TallivoError::serverError(503).retryAfter(), std::nullopt);
        QCOMPARE(TallivoError::invalidAddress().description(), TallivoError::invalidResponse().description());
    }
};

QTEST_APPLESS_MAIN(FailureClassTest)
#include "FailureClassTest.moc"
