#include "StatusIcons.h"

#include "resources/Icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

struct StateIcon
{
    QStringView symbolName;
    QStringView iconName;
};

constexpr std::array stateIcons{
    StateIcon{u"clock.fill", u"tallivo-menu-running-symbolic"},
    StateIcon{u"clock", u"tallivo-menu-idle-symbolic"},
    StateIcon{u"clock.badge.questionmark", u"tallivo-menu-loading-symbolic"},
    StateIcon{u"clock.badge.exclamationmark", u"tallivo-menu-error-symbolic"},
};

} // namespace

QString StatusIcons::iconName(const QString &symbolName)
{
    const auto *found = std::find_if(stateIcons.begin(), stateIcons.end(),
                                     [&](const StateIcon &icon) { return icon.symbolName == symbolName; });
    return found == stateIcons.end() ? QString() : found->iconName.toString();
}

QStringList StatusIcons::iconNames()
{
    QStringList names;
    for (const StateIcon &icon : stateIcons)
        names.append(icon.iconName.toString());
    return names;
}

QString StatusIcons::iconFile(const QString &folder, const QString &iconName)
{
    return QDir(folder).filePath(u"hicolor/scalable/status/"_s + iconName + u".svg"_s);
}

QString StatusIcons::findThemeFolder(const QStringList &candidates)
{
    for (const QString &folder : candidates) {
        if (folder.isEmpty())
            continue;
        const QStringList names = iconNames();
        const bool complete = std::all_of(names.begin(), names.end(), [&](const QString &name) {
            return QFileInfo(iconFile(folder, name)).isFile();
        });
        if (complete)
            return QDir(folder).absolutePath();
    }
    return {};
}

QStringList StatusIcons::themeFolderCandidates()
{
    return {
        QDir(QCoreApplication::applicationDirPath()).filePath(u"../share/icons"_s),
        // Compiled in: the build tree lays its icons out as an installation does.
        QStringLiteral(TALLIVO_BUILD_TREE_ICON_FOLDER),
    };
}

QImage StatusIcons::image(const QString &symbolName, int size)
{
    // Hosts that take these pixels draw them as they are, on a panel whose
    // colour we cannot know: dark panels are the common case (and white symbols
    // the norm there), but light ones exist, and the application palette
    // describes our windows, not the panel. So the white symbol sits on a dark
    // clock face: a 75 % black disc under the clock, and a thin outline of the
    // same (1 px per 22 px) around the badge. On a dark panel the face melts
    // into the panel and the symbol reads as a plain white one; on a light
    // panel the face carries it. Running (a white face with dark hands) and
    // idle (a white ring around a dark face) stay apart on both.
    const QString name = iconName(symbolName);
    if (name.isEmpty() || !Icons::exists(name))
        return {};
    const int outline = std::max(1, size / 22);
    const int inner = size - 2 * outline;
    const QPixmap glyph = Icons::pixmap(name, QSize(inner, inner), 1.0, Qt::white);
    const QPixmap shape = Icons::pixmap(name, QSize(inner, inner), 1.0, Qt::black);
    if (glyph.isNull() || shape.isNull())
        return {};

    // The backdrop, opaque: the shape spread by `outline` pixels in every
    // direction, and the disc of the clock (radius 7 around the middle of the
    // symbols' 16-unit square) spread as much.
    QImage backdrop(size, size, QImage::Format_ARGB32_Premultiplied);
    backdrop.fill(Qt::transparent);
    {
        QPainter painter(&backdrop);
        for (int dy = -outline; dy <= outline; ++dy) {
            for (int dx = -outline; dx <= outline; ++dx) {
                if (dx * dx + dy * dy <= outline * outline + outline)
                    painter.drawPixmap(outline + dx, outline + dy, shape);
            }
        }
        const qreal unit = inner / 16.0;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QPointF(outline + 8 * unit, outline + 8 * unit), 7 * unit + outline,
                            7 * unit + outline);
    }

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(0.75);
        painter.drawImage(0, 0, backdrop);
        painter.setOpacity(1.0);
        painter.drawPixmap(outline, outline, glyph);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}
