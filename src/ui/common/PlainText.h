#pragma once

#include <QString>

// Text from the service or the user, shown as it stands wherever Qt might take
// it for markup.
namespace PlainText {

// A tooltip that shows the text literally. Qt reads a tooltip as markup when it
// looks like some (a tag, "&lt;"), so the text is escaped and wrapped in a
// paragraph that keeps its blanks and line breaks. Empty for empty text: no
// tooltip.
[[nodiscard]] QString toolTip(const QString &text);

} // namespace PlainText
