// Arbitrary text as an instant: reading never crashes, an instant that reads
// is the one Qt's own reading of the date-time finds (the calendar arithmetic
// is ours), and it writes back as text that reads as the same instant.

#include "model/Instant.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    const std::optional<QDateTime> instant = Instant::parse(text);
    if (!instant)
        return 0;
    if (!instant->isValid())
        std::abort();
    const QDateTime byQt = QDateTime::fromString(text, Qt::ISODate);
    if (!byQt.isValid() || byQt.toMSecsSinceEpoch() != instant->toMSecsSinceEpoch())
        std::abort();
    // Written in UTC with whole seconds; what reads has whole seconds too.
    const std::optional<QDateTime> again = Instant::parse(Instant::format(*instant));
    if (!again || *again != *instant)
        std::abort();
    return 0;
}
