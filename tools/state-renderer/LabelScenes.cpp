/*
 * Draws the tray label and its symbols offscreen and saves them as PNG files. For each timer state
 * a fresh state, tick and label are built, the state is set, pending events are run, and the
 * label's symbol and text are painted on a dark and a light strip. The symbol tables need no timer
 * state: they paint a fixed list of symbols through the two icon helpers, one going by name and
 * one by pixels. Both kinds of picture stack or join a dark and a light half, so one file shows
 * both panels.
 */
#include "LabelScenes.h"

#include "app/TimerTick.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/StatusIcons.h"
#include "app/tray/TrayItem.h"
#include "model/AppState.h"
#include "model/Instant.h"
#include "resources/Icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace {

// The dark panel is paired with white text and the light one with black by the callers; a changed
// shade must keep its text readable.
const QColor darkPanel(0x2b, 0x2b, 0x2b);
const QColor lightPanel(0xf2, 0xf2, 0xf2);

// A symbolic icon as a host paints it: its shape in the panel's text colour.
QPixmap symbolicIcon(const QString &symbolName, int size, const QColor &foreground)
{
    return Icons::pixmap(StatusIcons::iconName(symbolName), QSize(size, size), 1.0, foreground);
}

// What a host that draws pixels only shows at `size`: the image published
// for 22 pixels, scaled.
QImage pixelIcon(const QString &symbolName, int size)
{
    // Takes no text colour, so the same pixels land on the dark and the light panel. With a 22
    // pixel image, a request for 22 returns it untouched and one for 16 goes through the smooth
    // scaling.
    const QImage image = StatusIcons::image(symbolName, TrayItem::iconSizes[0]);
    return size == image.width() ? image
                                 : image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// How a panel host draws an item with a label: the icon (by name, in the
// panel's text colour), 4 pixels, the text.
QImage panelStrip(const MenuBarLabel &label, const QColor &background, const QColor &foreground)
{
    constexpr int height = 28;
    constexpr int icon = 22;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(14);
    // Includes the 4 pixel gap, and is 0 without text so that no gap is left behind. A text 50
    // pixels wide gives 54 and a strip of 12 + 22 + 54 + 12 = 100; the text runs from 38 to 88,
    // which leaves the 12 pixel margin on the right.
    const int textWidth = label.text().isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(label.text()) + 4;
    QImage strip(12 + icon + textWidth + 12, height, QImage::Format_ARGB32_Premultiplied);
    strip.fill(background);
    QPainter painter(&strip);
    painter.drawPixmap(QPoint(12, (height - icon) / 2), symbolicIcon(label.symbolName(), icon, foreground));
    if (textWidth > 0) {
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(QRect(12 + icon + 4, 0, textWidth, height), Qt::AlignVCenter | Qt::AlignLeft,
                         label.text());
    }
    return strip;
}
// Each state's symbol at 16 and 22 pixels on one panel: by name (recoloured
// by the host) and as the published pixels.
QImage symbolTable(const QColor &background, const QColor &foreground)
{
    // Runs parallel to the column titles below: the symbol at an index is drawn under the title at
    // that index. The table's width comes from the titles, so a symbol added without a title would
    // fall outside the image.
    const QStringList symbols{u"clock.fill"_s, u"clock"_s, u"clock.badge.questionmark"_s,
                              u"clock.badge.exclamationmark"_s};
    const QStringList columns{u"running"_s, u"idle"_s, u"loading"_s, u"error"_s};
    struct Row
    {
        QString title;
        // Chooses the helper that draws the row: true for the recoloured symbol, false for the
        // published pixels.
        bool byName;
        int size;
    };
    const QList<Row> rows{{u"by name, 16 px"_s, true, 16},
                          {u"by name, 22 px"_s, true, 22},
                          {u"pixels, 16 px"_s, false, 16},
                          {u"pixels, 22 px"_s, false, 22}};
    constexpr int titleWidth = 104;
    constexpr int cellWidth = 58;
    constexpr int rowHeight = 30;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);

    // One extra row holds the column titles. Four columns and four rows give 104 + 4 * 58 = 336 by
    // 5 * 30 = 150 pixels.
    QImage table(titleWidth + cellWidth * int(columns.size()), rowHeight * int(rows.size() + 1),
                 QImage::Format_ARGB32_Premultiplied);
    table.fill(background);
    QPainter painter(&table);
    painter.setFont(font);
    painter.setPen(foreground);
    for (qsizetype column = 0; column < columns.size(); ++column)
        painter.drawText(QRect(titleWidth + int(column) * cellWidth, 0, cellWidth, rowHeight),
                         Qt::AlignCenter, columns.at(column));
    for (qsizetype row = 0; row < rows.size(); ++row) {
        const Row &line = rows.at(row);
        // Skips the title row: row 0 starts at 30 and row 3 at 120.
        const int top = int(row + 1) * rowHeight;
        painter.drawText(QRect(8, top, titleWidth - 8, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         line.title);
        for (qsizetype column = 0; column < symbols.size(); ++column) {
            // Centres the icon in its cell: a 16 pixel icon is inset by 21 and 7 pixels, a 22
            // pixel one by 18 and 4.
            const QPoint at(titleWidth + int(column) * cellWidth + (cellWidth - line.size) / 2,
                            top + (rowHeight - line.size) / 2);
            if (line.byName)
                painter.drawPixmap(at, symbolicIcon(symbols.at(column), line.size, foreground));
            else
                painter.drawImage(at, pixelIcon(symbols.at(column), line.size));
        }
    }
    return table;
}

// The tables for a dark and a light panel side by side, at 1x, and the same
// magnified four times (pixel for pixel) for a closer look.
void renderSymbolTables(const QString &outputDirectory)
{
    const QImage dark = symbolTable(darkPanel, Qt::white);
    const QImage light = symbolTable(lightPanel, Qt::black);
    // Starts with undefined pixels and isn't filled, so the two tables must cover it completely.
    // They do, as both are built with the same fixed measures.
    QImage both(dark.width() + light.width(), dark.height(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&both);
    painter.drawImage(0, 0, dark);
    painter.drawImage(dark.width(), 0, light);
    painter.end();
    const QDir directory(outputDirectory);
    const QString file = directory.filePath(u"tray-symbols.png"_s);
    if (!both.save(file))
        qWarning("could not write %s", qPrintable(file));
    // The fast transformation turns each pixel into a plain 4 by 4 block; a smooth one would blur
    // the edges this picture is meant to show.
    const QImage zoomed = both.scaled(both.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QString zoomedFile = directory.filePath(u"tray-symbols-4x.png"_s);
    if (!zoomed.save(zoomedFile))
        qWarning("could not write %s", qPrintable(zoomedFile));
}

} // namespace

// The output directory must already exist, since saving doesn't create it. A file that can't be
// written only causes a warning, and the remaining pictures are still made.
void renderLabelScenes(const QString &outputDirectory)
{
    struct Scene
    {
        QString name;
        TimerState state;
    };
    TimeEntry running;
    running.id = u"e-1"_s;
    // Starts 3725 seconds ago, which is 1 hour, 2 minutes and 5 seconds, so the running label has
    // hours, minutes and seconds to show. Counting back from now keeps the elapsed time about the
    // same on every run.
    running.timeInterval.start = Instant::format(QDateTime::currentDateTimeUtc().addSecs(-3725));
    const QList<Scene> scenes{
        {u"loading"_s, TimerState::loading()},
        {u"idle"_s, TimerState::idle()},
        {u"error"_s, TimerState::error(u"Server error: 500"_s)},
        {u"running"_s, TimerState::running(running)},
    };

    for (const Scene &scene : scenes) {
        AppState state;
        TimerTick tick;
        // Built before the state is set, so the label has to follow a change as it would in use.
        // It is declared after the state and the tick it is given, and is therefore destroyed
        // before them.
        MenuBarLabel label(state, tick);
        state.setTimerState(scene.state);
        // No event loop runs here, so whatever the change has queued is delivered only by these
        // calls, before the label is read.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();

        const QImage dark = panelStrip(label, darkPanel, Qt::white);
        const QImage light = panelStrip(label, lightPanel, Qt::black);
        // Takes its width from the dark strip alone, which relies on the label giving the same
        // text for both strips.
        QImage both(dark.width(), dark.height() * 2, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&both);
        painter.drawImage(0, 0, dark);
        painter.drawImage(0, dark.height(), light);
        painter.end();
        const QString file = QDir(outputDirectory).filePath(u"label-"_s + scene.name + u".png"_s);
        if (!both.save(file))
            qWarning("could not write %s", qPrintable(file));
    }
    renderSymbolTables(outputDirectory);
}
