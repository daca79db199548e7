/*
 * Decodes a workspace's JSON object, failing on the first required key that does not read.
 */
#include "Workspace.h"

#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

Workspace Workspace::fromJson(const QJsonObject &object)
{
    const JsonRecordReader reader(object, u"a workspace"_s);
    return Workspace{
        .id = reader.requiredString(u"id"_s),
        .name = reader.requiredString(u"name"_s),
    };
}
