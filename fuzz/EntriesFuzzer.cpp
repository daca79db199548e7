// Arbitrary bytes as the time-entries reply, read every way the client can read
// it: simdjson's fast reading may decline, but when it reads the reply it must
// give exactly what Qt's thorough reading gives; the thorough reading must end
// in the records or a readable DecodingError; and the reply read as it arrives,
// in pieces of any size, must end in the same records or the same failure,
// word for word.

#include "model/DecodingError.h"
#include "model/DayAndRunning.h"
#include "model/EntryListStream.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // A fixed day, so that the seeds' entries fall on it.
    const QDateTime now(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);

    std::optional<DayAndRunning> thorough;
    QString failure;
    try {
        thorough = DayAndRunning::decodeThorough(reply, now);
    } catch (const DecodingError &error) {
        failure = error.description();
        if (failure.isEmpty())
            std::abort(); // a failure the user could not read
    }
    // The pieces' size from the first byte: 1 to 256.
    const qsizetype piece = size > 0 ? qsizetype(data[0]) + 1 : 1;
    try {
        EntryListStream stream(now);
        for (qsizetype at = 0; at < reply.size(); at += piece)
            stream.feed(QByteArrayView(reply).sliced(at, std::min(piece, reply.size() - at)));
        const DayAndRunning streamed = stream.finish();
        if (!thorough || streamed != *thorough)
            std::abort(); // read as it arrives, the reply reads otherwise
    } catch (const DecodingError &error) {
        if (thorough || error.description() != failure)
            std::abort(); // or fails otherwise
    }
    const std::optional<DayAndRunning> fast = DayAndRunning::decodeFast(reply, now);
    if (fast && (!thorough || *fast != *thorough))
        std::abort(); // the two readings disagree
    return 0;
}
