#pragma once

#include <QWidget>

class AppState;
class QLabel;

// Today's total time and the number of today's finished entries.
class TodaySummary : public QWidget
{
    Q_OBJECT

public:
    explicit TodaySummary(AppState &state, QWidget *parent = nullptr);

    void render();

private:
    AppState &m_state;
    QLabel *const m_total;
    QLabel *const m_count;
};
