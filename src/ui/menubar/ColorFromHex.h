#pragma once

#include <QColor>
#include <QStringView>

// A project's colour text as an opaque sRGB colour: blanks around it and every
// "#" are dropped, then a hexadecimal number is read from the start (after
// blanks, with an optional 0x) up to the first non-digit; its low 24 bits are
// red, green and blue. Text without a digit gives gray. Never fails.
[[nodiscard]] QColor colorFromHex(QStringView text);
