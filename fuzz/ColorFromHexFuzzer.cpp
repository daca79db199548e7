// Arbitrary text as a project's colour: always an opaque colour, never a crash.

#include "ui/menubar/ColorFromHex.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    const QColor colour = colorFromHex(text);
    if (!colour.isValid() || colour.alpha() != 255)
        std::abort();
    return 0;
}
