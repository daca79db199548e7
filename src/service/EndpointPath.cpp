/*
 * Collects path segments through chained calls and joins them at the end; a bad identifier is
 * remembered, not reported, until text() is called.
 */
#include "EndpointPath.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

EndpointPath &EndpointPath::fixed(const QString &piece)
{
    m_segments.append(piece);
    return *this;
}

EndpointPath &EndpointPath::id(const QString &identifier)
{
    // No later call sets the flag back, so one bad identifier spoils the whole path.
    if (identifier.isEmpty() || identifier == u"." || identifier == u"..")
        m_valid = false;
    // Encodes everything but the unreserved characters A–Z a–z 0–9 - . _ ~
    m_segments.append(QString::fromLatin1(QUrl::toPercentEncoding(identifier)));
    return *this;
}

std::optional<QString> EndpointPath::text() const
{
    if (!m_valid)
        return std::nullopt;
    // Identifiers are already encoded here, so "a/b" stays one segment, "a%2Fb"; fixed pieces go
    // in as given.
    return u'/' + m_segments.join(u'/');
}
