/*
 * Turns literal text into rich text that displays the same characters.
 */
#include "PlainText.h"

using namespace Qt::Literals::StringLiterals;

QString PlainText::toolTip(const QString &text)
{
    if (text.isEmpty())
        return {};
    return u"<p style=\"white-space:pre-wrap\">"_s + text.toHtmlEscaped() + u"</p>"_s;
}
