#pragma once

#include <QWidget>

class AppState;
class MenuBarController;
class QLabel;
class QPushButton;

// The question about time away, at the top of the panel until it is answered:
// "Away since 12:04 (48 min)" with Stop at 12:04 and Keep.
class AwayRow : public QWidget
{
    Q_OBJECT

public:
    AwayRow(const AppState &state, MenuBarController &controller, QWidget *parent = nullptr);

    // Shown while the store holds a question.
    void render();

private:
    const AppState &m_state;
    QLabel *const m_question;
    QPushButton *const m_stop;
    QPushButton *const m_keep;
};
