#include "Project.h"

#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

Project Project::fromJson(const QJsonObject &object, JsonRecordReader::Mode mode)
{
    const JsonRecordReader reader(object, u"a project"_s, mode);
    return Project{
        .id = reader.requiredString(u"id"_s),
        .name = reader.requiredString(u"name"_s),
        .color = reader.requiredString(u"color"_s),
        .archived = reader.requiredBool(u"archived"_s),
        .billable = reader.requiredBool(u"billable"_s),
        .workspaceId = reader.requiredString(u"workspaceId"_s),
    };
}
