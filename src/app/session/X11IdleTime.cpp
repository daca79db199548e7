/*
 * Asks an X server how long its user has been idle; open hands out an object only once the
 * extension is confirmed, so idleMs queries without checking for it again.
 */
#include "X11IdleTime.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

std::unique_ptr<X11IdleTime> X11IdleTime::open(const QByteArray &displayName)
{
    if (displayName.isEmpty())
        return nullptr;
    Display *display = XOpenDisplay(displayName.constData());
    if (!display)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        // No object owns the connection yet, so it is closed by hand; afterwards the destructor
        // does that.
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11IdleTime>(new X11IdleTime(display));
}

X11IdleTime::X11IdleTime(_XDisplay *display)
    : m_display(display)
{}

X11IdleTime::~X11IdleTime()
{
    XCloseDisplay(m_display);
}

std::optional<qint64> X11IdleTime::idleMs() const
{
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    const Status status = XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info);
    const qint64 idle = qint64(info->idle);
    XFree(info);
    if (!status)
        return std::nullopt;
    return idle;
}
