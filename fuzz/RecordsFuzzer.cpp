// Arbitrary bytes as a reply of the service: the first byte picks the record
// and whether one object or a list is expected, the rest is the body. Decoding
// must end in a record or a readable DecodingError, never in anything else.

#include "model/DecodingError.h"
#include "model/JsonRecordReader.h"
#include "model/Project.h"
#include "model/TallivoUser.h"
#include "model/TimeEntry.h"
#include "model/Workspace.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {
template <typename Record>
void decode(const QByteArray &body, bool list)
{
    try {
        if (list)
            (void)JsonReply::decodeList<Record>(body);
        else
            (void)JsonReply::decodeObject<Record>(body);
    } catch (const DecodingError &error) {
        if (error.description().isEmpty())
            std::abort(); // a failure the user could not read
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const bool list = (data[0] & 1) != 0;
    switch ((data[0] >> 1) % 4) {
    case 0:
        decode<TallivoUser>(body, list);
        break;
    case 1:
        decode<Workspace>(body, list);
        break;
    case 2:
        decode<Project>(body, list);
        break;
    default:
        decode<TimeEntry>(body, list);
        break;
    }
    return 0;
}
