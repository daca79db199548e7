/*
 * Scans the key one character at a time for control characters, so an empty key passes, and words
 * the refusal.
 */
#include "ApiKeyRule.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

bool ApiKeyRule::isSendable(const QString &apiKey)
{
    return std::none_of(apiKey.cbegin(), apiKey.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

QString ApiKeyRule::unsendableMessage()
{
    return u"The API key contains a line break or another control character"_s;
}
