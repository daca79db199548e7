/*
 * Decodes the user's JSON object in one step, with every field required.
 */
#include "TallivoUser.h"

#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

TallivoUser TallivoUser::fromJson(const QJsonObject &object)
{
    const JsonRecordReader reader(object, u"a user"_s);
    // Braced initializers run in the order written, so with several bad keys the first one here is
    // the one reported.
    return TallivoUser{
        .id = reader.requiredString(u"id"_s),
        .email = reader.requiredString(u"email"_s),
        .name = reader.requiredString(u"name"_s),
        .activeWorkspace = reader.requiredString(u"activeWorkspace"_s),
        .defaultWorkspace = reader.requiredString(u"defaultWorkspace"_s),
        .status = reader.requiredString(u"status"_s),
    };
}
