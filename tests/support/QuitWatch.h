#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// Watches the application, while it lives, for the event that
// QCoreApplication::quit() sends it.
class QuitWatch : public QObject
{
public:
    QuitWatch() { qApp->installEventFilter(this); }
    ~QuitWatch() override { qApp->removeEventFilter(this); }
    bool quitAsked = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            quitAsked = true;
        return false;
    }
};
