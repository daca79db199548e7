#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every failure the program reports to the user. The description is the
// one text the user sees (the panel's error line, the Settings window's red line).
class Failure : public std::exception
{
public:
    explicit Failure(QString description);

    [[nodiscard]] QString description() const { return m_description; }
    [[nodiscard]] const char *what() const noexcept override;

private:
    QString m_description;
    QByteArray m_what;
};

// The description of whatever was thrown: ours carry one, anything else gets a
// generic text rather than being lost.
[[nodiscard]] QString describeFailure(const std::exception_ptr &failure);
