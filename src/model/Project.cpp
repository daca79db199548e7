/*
 * Turns a decoded record into a project and finds the project a person means by an id or a name.
 * The JSON route only wraps its object in a reader and hands it to the shared template, so the key
 * names are kept in one place.
 */
#include "Project.h"

#include "FastRecordReader.h"
#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

Project Project::fromJson(const QJsonObject &object, JsonRecordReader::Mode mode)
{
    return read(JsonRecordReader(object, u"a project"_s, mode));
}

template <typename Reader>
Project Project::read(const Reader &reader)
{
    return Project{
        .id = reader.requiredString(u"id"_s),
        .name = reader.requiredString(u"name"_s),
        .color = reader.requiredString(u"color"_s),
        .archived = reader.requiredBool(u"archived"_s),
        .billable = reader.requiredBool(u"billable"_s),
        .workspaceId = reader.requiredString(u"workspaceId"_s),
    };
}

// The template's body is visible only in this source file, so a reader type used elsewhere must be
// instantiated here or linking fails.
template Project Project::read(const JsonRecordReader &);
template Project Project::read(const FastRecordReader &);

std::optional<QString> Project::idNamed(const QList<Project> &projects, const QString &nameOrId)
{
    // Ids get a full pass of their own first, so a project whose name equals another project's id
    // cannot win over it.
    for (const Project &project : projects) {
        if (project.id == nameOrId)
            return project.id;
    }
    // Holds the first archived match while the search goes on: with an archived "Web" listed
    // before an active "web", "WEB" gives the active one's id.
    std::optional<QString> archived;
    for (const Project &project : projects) {
        if (project.name.compare(nameOrId, Qt::CaseInsensitive) != 0)
            continue;
        if (!project.archived)
            return project.id;
        if (!archived)
            archived = project.id;
    }
    return archived;
}
