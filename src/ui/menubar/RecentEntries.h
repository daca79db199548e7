#pragma once

#include "model/TimeEntry.h"

#include <QList>
#include <QWidget>

class AppState;
class QVBoxLayout;

// The "Recent" list: the first three of today's finished entries, each with its
// project's dot, its description and its duration.
class RecentEntries : public QWidget
{
    Q_OBJECT

public:
    explicit RecentEntries(AppState &state, QWidget *parent = nullptr);

    void render();

    static constexpr int maximumRows = 3;

private:
    AppState &m_state;
    QVBoxLayout *const m_rows;
    QList<TimeEntry> m_shown{TimeEntry{}}; // differs from any real list at first
};
