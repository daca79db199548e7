/*
 * Decodes an interval, requiring only the start; the texts are not parsed as instants here, so a
 * malformed one passes.
 */
#include "TimeInterval.h"

#include "FastRecordReader.h"
#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

TimeInterval TimeInterval::fromJson(const QJsonObject &object, JsonRecordReader::Mode mode)
{
    return read(JsonRecordReader(object, u"a time interval"_s, mode));
}

template <typename Reader>
TimeInterval TimeInterval::read(const Reader &reader)
{
    return TimeInterval{
        .start = reader.requiredString(u"start"_s),
        .end = reader.optionalString(u"end"_s),
        .duration = reader.optionalString(u"duration"_s),
    };
}

// Both readers are instantiated here because other source files see only the template's
// declaration.
template TimeInterval TimeInterval::read(const JsonRecordReader &);
template TimeInterval TimeInterval::read(const FastRecordReader &);
