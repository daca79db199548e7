#include "StatusIcons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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
