#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

struct _XDisplay;

// The time since the last keyboard or pointer input of an X server, from its
// screen-saver extension (libXss), over a connection of its own.
class X11IdleTime
{
public:
    // Nothing when the display cannot be opened or lacks the extension.
    [[nodiscard]] static std::unique_ptr<X11IdleTime> open(const QByteArray &displayName);
    ~X11IdleTime();
    X11IdleTime(const X11IdleTime &) = delete;
    X11IdleTime &operator=(const X11IdleTime &) = delete;

    // Milliseconds since the last input; nothing when the server did not tell.
    [[nodiscard]] std::optional<qint64> idleMs() const;

private:
    explicit X11IdleTime(_XDisplay *display);
    _XDisplay *m_display;
};
