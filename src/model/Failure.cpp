/*
 * Carries a failure's text both as QString and as UTF-8, and turns a thrown exception back into
 * text.
 */
#include "Failure.h"

// m_what is built from the member, because the parameter has already been moved from.
Failure::Failure(QString description)
    : m_description(std::move(description))
    , m_what(m_description.toUtf8())
{}

const char *Failure::what() const noexcept
{
    return m_what.constData();
}

QString describeFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &known) {
        return known.description();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
