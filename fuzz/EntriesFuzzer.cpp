// Arbitrary bytes as the time-entries reply, read both ways the client can read
// it: simdjson's fast reading may decline, but when it reads the reply it must
// give exactly what Qt's thorough reading gives, and the thorough reading must
// end in the records or a readable DecodingError.

#include "model/DecodingError.h"
#include "model/TimeEntry.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // A fixed day, so that the seeds' entries fall on it.
    const QDateTime now(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);

    std::optional<DayAndRunning> thorough;
    try {
        thorough = DayAndRunning::decodeThorough(reply, now);
    } catch (const DecodingError &error) {
        if (error.description().isEmpty())
            std::abort(); // a failure the user could not read
    }
    const std::optional<DayAndRunning> fast = DayAndRunning::decodeFast(reply, now);
    if (fast && (!thorough || *fast != *thorough))
        std::abort(); // the two readings disagree
    return 0;
}
