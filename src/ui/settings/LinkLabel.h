#pragma once

#include <QUrl>

#include <functional>

class QLabel;
class QString;
class QWidget;

// Hands a link to the browser.
using UrlOpener = std::function<void(const QUrl &)>;

// A label showing `text` as one link that hands `target` to `open` when
// clicked or activated with the keyboard; the target is its tooltip. Both are
// escaped: the targets are build settings, but markup has no business in them.
[[nodiscard]] QLabel *linkLabel(const QString &text, const QUrl &target, const QString &objectName,
                                UrlOpener open, QWidget *parent);
