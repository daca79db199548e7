/*
 * Builds the request body that ends a running entry by copying the entry's own fields next to the
 * new end, then writes it as JSON.
 */
#include "StopRequest.h"

#include "TimeEntry.h"

using namespace Qt::Literals::StringLiterals;

StopRequest StopRequest::stopping(const TimeEntry &running, const QString &end)
{
    return StopRequest{
        .start = running.timeInterval.start,
        .end = end,
        .billable = running.billable,
        .description = running.description.value_or(QString()),
        .projectId = running.projectId,
    };
}

QJsonObject StopRequest::toJson() const
{
    QJsonObject object{
        {u"start"_s, start},
        {u"end"_s, end},
        {u"billable"_s, billable},
        {u"description"_s, description},
    };
    // Tests presence, not content: an empty but present id is still written.
    if (projectId)
        object.insert(u"projectId"_s, *projectId);
    return object;
}
