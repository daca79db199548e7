// Arbitrary text as an identifier in a path: the path is either impossible, or
// the identifier is exactly one segment of it, decoding back to itself, with no
// query and no fragment, whatever the text holds.

#include "service/EndpointPath.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString identifier =
        QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    const std::optional<QString> path =
        EndpointPath().fixed(u"workspaces"_s).id(identifier).fixed(u"projects"_s).text();
    if (!path)
        return 0;
    const QUrl url(u"https://api.example/api/v1"_s + *path, QUrl::StrictMode);
    if (!url.isValid() || url.hasQuery() || url.hasFragment() || url.host() != u"api.example"_s)
        std::abort();
    const QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    if (segments.size() != 6 || segments.at(3) != u"workspaces"_s || segments.at(5) != u"projects"_s)
        std::abort();
    if (QUrl::fromPercentEncoding(segments.at(4).toUtf8()) != identifier)
        std::abort();
    return 0;
}
