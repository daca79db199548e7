#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <any>
#include <optional>

// What the last replies to GET requests were, for asking the service whether
// they still hold: each address's validators (ETag, Last-Modified) with the
// result its body was decoded into. A "304 Not Modified" then costs no body
// and no decoding. In memory only, for one key at a time: a request with
// another key forgets them all; the key itself is kept only as a digest.
//
// Used on the client's thread only.
class KeptReplies
{
public:
    struct Kept
    {
        QByteArray etag;         // as the reply sent it, quotes and all; empty when none came
        QByteArray lastModified; // likewise
        std::any result;         // what the body was decoded into
    };

    // What is kept for the address, for this key and context (what else the
    // result depended on, e.g. the local day whose entries it holds).
    [[nodiscard]] std::optional<Kept> find(const QString &address, const QString &apiKey, qint64 context);
    // Keeps a reply's validators and result, when it sent any validator.
    void keep(const QString &address, const QString &apiKey, qint64 context, Kept kept);
    void forget();

    // The addresses a program asks for are a handful; a change of workspace
    // leaves the old ones to age out.
    static constexpr qsizetype capacity = 8;

private:
    struct Entry
    {
        QString address;
        qint64 context = 0;
        Kept kept;
    };
    [[nodiscard]] static QByteArray digest(const QString &apiKey);
    // Forgets everything when the key is not the one kept for.
    void useKey(const QString &apiKey);

    QByteArray m_keyDigest;
    QList<Entry> m_entries; // the most recently kept last
};
