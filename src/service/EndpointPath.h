#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Builds an endpoint path below the API's base address from fixed pieces and
// identifiers. Each identifier becomes exactly one percent-encoded path segment,
// so "/", "?", "#" or "%" inside it can neither change the path nor add a query.
// Identifiers that cannot be one segment ("", "." and "..", which URL handling
// collapses or resolves) make the path impossible: the result is absent.
class EndpointPath
{
public:
    // "/workspaces/" + id + "/projects" is EndpointPath().fixed(u"workspaces").id(id).fixed(u"projects")
    EndpointPath &fixed(const QString &piece);
    EndpointPath &id(const QString &identifier);

    // The path beginning with "/", or absent when an identifier cannot be a segment.
    [[nodiscard]] std::optional<QString> text() const;

private:
    QStringList m_segments;
    bool m_valid = true;
};
