#include "ColorFromHex.h"

#include "ui/common/Style.h"

#include <QString>

#include <optional>

namespace {
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads like a scanner of hexadecimal long longs: leading blanks skipped, an
// optional 0x or 0X, then the longest run of hex digits. A run longer than 64
// bits keeps its last 64 bits (only the low 24 matter).
std::optional<quint64> scanHex(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (text.mid(i).startsWith(u"0x", Qt::CaseInsensitive) && i + 2 < text.size() &&
        hexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    quint64 value = 0;
    bool anyDigit = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            break;
        value = (value << 4) | quint64(digit);
        anyDigit = true;
    }
    if (!anyDigit)
        return std::nullopt;
    return value;
}
} // namespace

QColor colorFromHex(QStringView text)
{
    QString cleaned = text.trimmed().toString();
    cleaned.remove(u'#');
    const std::optional<quint64> value = scanHex(cleaned);
    if (!value)
        return Style::gray();
    return QColor::fromRgb(int((*value >> 16) & 0xFF), int((*value >> 8) & 0xFF), int(*value & 0xFF));
}
