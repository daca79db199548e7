/*
 * The message is composed once, at construction, so wrapping an error builds a new one and leaves
 * the original unchanged.
 */
#include "DecodingError.h"

using namespace Qt::Literals::StringLiterals;

namespace {
QString describe(const QString &problem, const QStringList &trail)
{
    QString text = u"The server's reply could not be read: "_s + problem;
    if (!trail.isEmpty())
        text += u" ("_s + trail.join(u", "_s) + u')';
    return text;
}
} // namespace

// The base is initialised before the members, so describe() reads both parameters before they are
// moved from.
DecodingError::DecodingError(QString problem, QStringList trail)
    : Failure(describe(problem, trail))
    , m_problem(std::move(problem))
    , m_trail(std::move(trail))
{}

DecodingError DecodingError::within(const QString &where) const
{
    QStringList trail = m_trail;
    trail.append(where);
    return DecodingError(m_problem, trail);
}
