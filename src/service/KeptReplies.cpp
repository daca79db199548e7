/*
 * Keeps past results in a list, one per address, all for the key whose digest is stored; find()
 * and keep() both switch keys first, so a result is found only under its own key.
 */
#include "KeptReplies.h"

#include <QCryptographicHash>

#include <algorithm>

QByteArray KeptReplies::digest(const QString &apiKey)
{
    return QCryptographicHash::hash(apiKey.toUtf8(), QCryptographicHash::Sha256);
}

void KeptReplies::useKey(const QString &apiKey)
{
    const QByteArray key = digest(apiKey);
    if (key == m_keyDigest)
        return;
    m_entries.clear();
    m_keyDigest = key;
}

std::optional<KeptReplies::Kept> KeptReplies::find(const QString &address, const QString &apiKey, qint64 context)
{
    useKey(apiKey);
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const Entry &entry) { return entry.address == address; });
    if (found == m_entries.cend() || found->context != context)
        return std::nullopt;
    return found->kept;
}

void KeptReplies::keep(const QString &address, const QString &apiKey, qint64 context, Kept kept)
{
    useKey(apiKey);
    // Dropped even when the new reply has no validators, so an older result does not outlive it.
    m_entries.removeIf([&](const Entry &entry) { return entry.address == address; });
    if (kept.etag.isEmpty() && kept.lastModified.isEmpty())
        return;
    // A ninth address pushes out the one kept longest ago; find() does not renew an entry.
    if (m_entries.size() >= capacity)
        m_entries.removeFirst();
    m_entries.append({address, context, std::move(kept)});
}

void KeptReplies::forget()
{
    m_entries.clear();
    m_keyDigest.clear();
}
