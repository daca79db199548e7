/*
 * Writes the start body as JSON, adding each optional key only when its value is present, even if
 * empty.
 */
#include "TimeEntryRequest.h"

using namespace Qt::Literals::StringLiterals;

QJsonObject TimeEntryRequest::toJson() const
{
    QJsonObject object{{u"start"_s, start}, {u"billable"_s, billable}};
    if (end)
        object.insert(u"end"_s, *end);
    if (description)
        object.insert(u"description"_s, *description);
    if (projectId)
        object.insert(u"projectId"_s, *projectId);
    return object;
}
