#include "TimeInterval.h"

#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

TimeInterval TimeInterval::fromJson(const QJsonObject &object, JsonRecordReader::Mode mode)
{
    const JsonRecordReader reader(object, u"a time interval"_s, mode);
    return TimeInterval{
        .start = reader.requiredString(u"start"_s),
        .end = reader.optionalString(u"end"_s),
        .duration = reader.optionalString(u"duration"_s),
    };
}
