/*
 * Builds a label that holds one HTML link and passes its activation to the given function.
 */
#include "LinkLabel.h"

#include <QLabel>

using namespace Qt::StringLiterals;

QLabel *linkLabel(const QString &text, const QUrl &target, const QString &objectName, UrlOpener open,
                  QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    // The URL is percent-encoded first and HTML-escaped second, so an & in a query becomes &amp;
    // inside the attribute.
    label->setText(u"<a href=\""_s + target.toString(QUrl::FullyEncoded).toHtmlEscaped() + u"\">"_s +
                   text.toHtmlEscaped() + u"</a>"_s);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // If QLabel opened links itself, it would not emit linkActivated and `open` would not run.
    label->setOpenExternalLinks(false);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    label->setToolTip(target.toDisplayString());
    // The label's own target, not whatever text the signal carries.
    QObject::connect(label, &QLabel::linkActivated, label, [open = std::move(open), target] {
        if (open)
            open(target);
    });
    return label;
}
