/*
 * Builds a fixed column of symbol, texts and links, then colours it in a separate step. The
 * constructor creates the widgets and notes which labels use the secondary colour; applyColours()
 * paints those labels and draws the symbol. It runs again on showing and on a palette change,
 * since both the colours and the symbol's pixmap are snapshots that do not follow the palette or
 * the screen by themselves.
 */
#include "AboutTab.h"

#include "config/BuildSettings.h"
#include "resources/Icons.h"
#include "ui/common/Style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using Style::TextStyle;

namespace {
constexpr int symbolSize = 48;
}

AboutTab::AboutTab(UrlOpener openUrl, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"aboutTab"_s);

    m_symbol = Style::plainLabel(u"aboutSymbol"_s, this);
    // The size is fixed here because the pixmap comes later, from applyColours().
    m_symbol->setFixedSize(symbolSize, symbolSize);

    QLabel *title = Style::plainLabel(u"aboutTitle"_s, TextStyle::Title, false, this);
    title->setText(u"TallivoMenu"_s);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    QLabel *version = Style::plainLabel(u"aboutVersion"_s, TextStyle::Caption, true, this);
    version->setText(u"Version 1.0"_s);

    QLabel *description = Style::plainLabel(u"aboutDescription"_s, this);
    description->setText(u"A native menubar app for quick time tracking with Tallivo."_s);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    description->setContentsMargins(40, 0, 40, 0);

    const QFont caption = Style::font(TextStyle::Caption);
    QLabel *home = linkLabel(u"Tallivo"_s, QUrl(QString::fromUtf16(BuildSettings::homeUrl)), u"homeLink"_s,
                             openUrl, this);
    home->setFont(caption);
    QLabel *dot = Style::plainLabel(u"aboutLinkSeparator"_s, TextStyle::Caption, true, this);
    dot->setText(u"."_s);
    QLabel *docs = linkLabel(u"API Docs"_s, QUrl(QString::fromUtf16(BuildSettings::apiDocsUrl)),
                             u"apiDocsLink"_s, openUrl, this);
    docs->setFont(caption);
    // The three sit like words of one line of text: a blank apart.
    auto *links = new QHBoxLayout;
    // Measured in the caption font, which the links and the separator share.
    links->setSpacing(QFontMetrics(caption).horizontalAdvance(u' '));
    links->addWidget(home, 0, Qt::AlignVCenter);
    links->addWidget(dot, 0, Qt::AlignVCenter);
    links->addWidget(docs, 0, Qt::AlignVCenter);

    // applyColours() walks this list, so a new label in the secondary colour must be added here or
    // it keeps its old colour after a palette change.
    m_secondaryLabels = {version, description, dot};

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(16);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addWidget(description);
    layout->addStretch(1);
    layout->addLayout(links);
    // addLayout() takes no alignment, so the row is centred afterwards.
    layout->setAlignment(links, Qt::AlignHCenter);

    applyColours();
}

// Needs m_symbol and the list of labels, so the constructor calls it last. The pixmap has the
// accent colour and the pixel ratio baked in: at a ratio of 2 the 48 by 48 symbol is requested
// with 96 by 96 device pixels.
void AboutTab::applyColours()
{
    for (QLabel *label : std::as_const(m_secondaryLabels))
        Style::setTextColour(label, Style::secondary());
    m_symbol->setPixmap(Icons::icon(u"clock.fill"_s, Style::accent())
                            .pixmap(QSize(symbolSize, symbolSize), devicePixelRatioF()));
}

void AboutTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyColours(); // the screen's pixel ratio is known now
}

void AboutTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}
