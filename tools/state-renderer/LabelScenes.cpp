#include "LabelScenes.h"

#include "app/TimerTick.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/TrayItem.h"
#include "model/AppState.h"
#include "model/Instant.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace {
// How a panel host draws an item with a label: the icon, 4 pixels, the text.
QImage panelStrip(const MenuBarLabel &label, const QColor &background, const QColor &foreground)
{
    constexpr int height = 28;
    constexpr int icon = 22;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(14);
    const int textWidth = label.text().isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(label.text()) + 4;
    QImage strip(12 + icon + textWidth + 12, height, QImage::Format_ARGB32_Premultiplied);
    strip.fill(background);
    QPainter painter(&strip);
    painter.drawImage(QPoint(12, (height - icon) / 2), TrayItem::iconImage(label.symbolName(), icon));
    if (textWidth > 0) {
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(QRect(12 + icon + 4, 0, textWidth, height), Qt::AlignVCenter | Qt::AlignLeft,
                         label.text());
    }
    return strip;
}
} // namespace

void renderLabelScenes(const QString &outputDirectory)
{
    struct Scene
    {
        QString name;
        TimerState state;
    };
    TimeEntry running;
    running.id = u"e-1"_s;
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
        MenuBarLabel label(state, tick);
        state.setTimerState(scene.state);
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();

        const QImage dark = panelStrip(label, QColor(0x2b, 0x2b, 0x2b), Qt::white);
        const QImage light = panelStrip(label, QColor(0xf2, 0xf2, 0xf2), Qt::black);
        QImage both(dark.width(), dark.height() * 2, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&both);
        painter.drawImage(0, 0, dark);
        painter.drawImage(0, dark.height(), light);
        painter.end();
        const QString file = QDir(outputDirectory).filePath(u"label-"_s + scene.name + u".png"_s);
        if (!both.save(file))
            qWarning("could not write %s", qPrintable(file));
    }
}
