#include "FinishedReply.h"

#include "TallivoError.h"
#include "TransferError.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

QString limitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + u" seconds"_s;
    return QString::number(limit.count()) + u" ms"_s;
}

// Errors QNetworkReply reports for a reply that arrived with an HTTP status; the
// status decides those. Every other error means the transfer itself failed.
bool isTransferFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError &&
           (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolUnknownError ||
            error == QNetworkReply::ProtocolFailure);
}

// The longest wait a Retry-After is taken to mean; a longer one is no wait
// anyone means, and would run past what a caller can add to a clock.
constexpr qint64 longestWait = std::numeric_limits<qint32>::max();

// 1 to 12 for "Jan" to "Dec", as HTTP-dates write them; 0 for anything else.
int monthNumber(QStringView name)
{
    static constexpr std::array<QStringView, 12> months{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    const auto found = std::find(months.cbegin(), months.cend(), name);
    return found == months.cend() ? 0 : int(found - months.cbegin()) + 1;
}

// An HTTP-date in any of the three forms a reply may use, in UTC; absent when
// the text is none of them or names no real day and time. The day of the week
// is not checked against the date.
std::optional<QDateTime> readHttpDate(const QString &text, const QDateTime &now)
{
    // The form services send: "Sun, 06 Nov 1994 08:49:37 GMT".
    static const QRegularExpression fixedForm(
        uR"(^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\d{2}) ([A-Z][a-z]{2}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT$)"_s);
    // The old RFC 850 form with a two-digit year: "Sunday, 06-Nov-94 08:49:37 GMT".
    static const QRegularExpression rfc850Form(
        uR"(^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\d{2})-([A-Z][a-z]{2})-(\d{2}) )"
        uR"((\d{2}):(\d{2}):(\d{2}) GMT$)"_s);
    // C's asctime() form, the day padded with a blank: "Sun Nov  6 08:49:37 1994".
    static const QRegularExpression asctimeForm(
        uR"(^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) ([A-Z][a-z]{2}) ([ \d]\d) (\d{2}):(\d{2}):(\d{2}) (\d{4})$)"_s);

    int year = 0;
    int month = 0;
    int day = 0;
    int timeAt = 0; // the capture of the hour
    QRegularExpressionMatch match = fixedForm.match(text);
    if (match.hasMatch()) {
        day = match.capturedView(1).toInt();
        month = monthNumber(match.capturedView(2));
        year = match.capturedView(3).toInt();
        timeAt = 4;
    } else if (match = rfc850Form.match(text); match.hasMatch()) {
        day = match.capturedView(1).toInt();
        month = monthNumber(match.capturedView(2));
        // A year that would lie more than 50 years ahead is the last one
        // before now that ends in the same two digits.
        const int century = now.date().year() / 100 * 100;
        year = century + match.capturedView(3).toInt();
        if (year > now.date().year() + 50)
            year -= 100;
        timeAt = 4;
    } else if (match = asctimeForm.match(text); match.hasMatch()) {
        month = monthNumber(match.capturedView(1));
        day = match.capturedView(2).trimmed().toInt();
        year = match.capturedView(6).toInt();
        timeAt = 3;
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day); // invalid for month 0 too
    const QTime time(match.capturedView(timeAt).toInt(), match.capturedView(timeAt + 1).toInt(),
                     match.capturedView(timeAt + 2).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

template <typename E>
std::exception_ptr failed(E error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace

std::exception_ptr FinishedReply::failure(const Limits &limits) const
{
    using Reason = TransferError::Reason;
    if (tooLarge) {
        return failed(TransferError(Reason::TooLarge, error,
                                    u"The service's reply is too large (over "_s +
                                        QString::number(limits.maxBytes / (1024 * 1024)) +
                                        u" MB); it was not read"_s));
    }
    if (totalLimitReached) {
        return failed(TransferError(Reason::TotalTimeout, error,
                                    u"The request took longer than "_s + limitText(limits.totalTimeout) +
                                        u" and was stopped"_s));
    }
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        // Our own aborts are the total limit (above) and cancellation; a
        // transfer that went quiet is stopped by the network layer itself.
        if (cancelled)
            return failed(TransferError::cancelled());
        return failed(TransferError(Reason::IdleTimeout, error,
                                    u"The service sent no data for "_s + limitText(limits.idleTimeout) +
                                        u"; the request was stopped"_s));
    }
    // Qt reports a connection that closed before any reply as a closed
    // connection, or, when it could not send the body again, as a refused resend.
    if (error == QNetworkReply::ContentReSendError || (error == QNetworkReply::RemoteHostClosedError && !status))
        return failed(TransferError(Reason::Network, error, u"The connection closed before the service answered"_s));
    // The status came, then the connection closed before the body was all there.
    if (error == QNetworkReply::RemoteHostClosedError) {
        return failed(
            TransferError(Reason::Network, error, u"The connection closed before the service's reply was complete"_s));
    }
    if (isTransferFailure(error))
        return failed(TransferError(Reason::Network, error, errorText));

    if (!status)
        return failed(TallivoError::invalidResponse());
    if (*status >= 200 && *status <= 299)
        return nullptr;
    if (*status == 401)
        return failed(TallivoError::invalidApiKey());
    return failed(TallivoError::serverError(*status, retryAfter));
}

std::optional<std::chrono::seconds> FinishedReply::readRetryAfter(const QByteArray &value,
                                                                  const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Leading zeros are allowed; too many digits for a number is too long a wait.
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        if (!ok || seconds > longestWait)
            return std::nullopt;
        return std::chrono::seconds(seconds);
    }
    const std::optional<QDateTime> at = readHttpDate(QString::fromLatin1(text), now);
    if (!at)
        return std::nullopt;
    const qint64 seconds = std::max<qint64>(now.secsTo(*at), 0);
    if (seconds > longestWait)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}
