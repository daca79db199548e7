#pragma once

#include "model/TimeEntry.h"

#include <QList>
#include <QWidget>

class AppState;
class MenuBarController;
class QVBoxLayout;

// The "Recent" list: the first three of today's finished entries, each with its
// project's dot, its description, its duration and a button that continues it
// (a new entry like it, starting now).
class RecentEntries : public QWidget
{
    Q_OBJECT

public:
    RecentEntries(AppState &state, MenuBarController &controller, QWidget *parent = nullptr);

    void render();

    static constexpr int maximumRows = 3;

private:
    [[nodiscard]] QWidget *entryRow(const TimeEntry &entry);

    AppState &m_state;
    MenuBarController &m_controller;
    QVBoxLayout *const m_rows;
    QList<TimeEntry> m_shown{TimeEntry{}}; // differs from any real list at first
};
