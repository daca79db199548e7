#pragma once

#include "Failure.h"

#include <QStringList>

// A reply that does not hold the records it should. The description names the
// record, the key and what was wrong, and where the record sat in the reply, e.g.
// The server's reply could not be read: key "color" of a project is missing
// (in "project" of a time entry, in item 3 of the list).
class DecodingError : public Failure
{
public:
    // problem: what is wrong, e.g. `key "id" of a user is missing`.
    explicit DecodingError(QString problem, QStringList trail = {});

    // The same error seen from an enclosing record or list; where is e.g.
    // `in "project" of a time entry` or `in item 3 of the list`.
    [[nodiscard]] DecodingError within(const QString &where) const;

    [[nodiscard]] QString problem() const { return m_problem; }

private:
    QString m_problem;
    QStringList m_trail; // innermost first
};
