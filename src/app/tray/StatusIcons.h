#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// The tray's state symbols as icons of the desktop's icon theme: one symbolic
// icon per timer state, installed as
// <folder>/hicolor/scalable/status/tallivo-menu-<state>-symbolic.svg. Hosts
// look them up by name in the folder the item names (IconThemePath) and paint
// them in the panel's own text colour, as they do with every "-symbolic" icon.
//
// The same files are compiled into the program (":/icons/<icon name>.svg"), so
// the item's images for hosts that draw pixels only show the same shapes.
namespace StatusIcons {

// The icon of a MenuBarLabel symbol: "clock.fill" -> tallivo-menu-running-symbolic,
// "clock" -> ...-idle-, "clock.badge.questionmark" -> ...-loading-,
// "clock.badge.exclamationmark" -> ...-error-symbolic. Empty for any other name.
[[nodiscard]] QString iconName(const QString &symbolName);

// Every state's icon name.
[[nodiscard]] QStringList iconNames();

// Where the icon `iconName` lies below the theme folder `folder`.
[[nodiscard]] QString iconFile(const QString &folder, const QString &iconName);

// The first of `candidates` that holds every state's icon; empty when none does.
[[nodiscard]] QString findThemeFolder(const QStringList &candidates);

// The symbol as pixels, for hosts that draw only those: `size` x `size`,
// ARGB32 (not premultiplied), white on a dark clock face. Null when the symbol
// has no icon.
[[nodiscard]] QImage image(const QString &symbolName, int size);

// Where the program looks, in this order: the installation the program runs
// from (<program folder>/../share/icons), then the build tree's icon folder.
[[nodiscard]] QStringList themeFolderCandidates();

} // namespace StatusIcons
