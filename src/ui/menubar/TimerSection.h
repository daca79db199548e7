#pragma once

#include <QWidget>

class AppState;
class BusyIndicator;
class ElidedLabel;
class MenuBarController;
class ElidedComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The panel's top section: a spinner while loading, the warning line after a
// failure, the form to start a timer while idle, and the running time with a
// Stop button while a timer runs. It shows the store and the controller's two
// fields; its buttons call the controller.
class TimerSection : public QWidget
{
    Q_OBJECT

public:
    TimerSection(AppState &state, MenuBarController &controller, QWidget *parent = nullptr);

    // Shows what the store and the controller hold now.
    void render();
    // Gives the description field the keyboard focus when no timer runs.
    void focusDescriptionIfIdle();

private:
    void renderProjects();

    AppState &m_state;
    MenuBarController &m_controller;

    BusyIndicator *const m_spinner;
    QWidget *const m_errorRow;
    QLabel *const m_errorMessage;
    QWidget *const m_idleForm;
    QLineEdit *const m_descriptionField;
    ElidedComboBox *const m_projectPicker;
    QPushButton *const m_startButton;
    QWidget *const m_runningDisplay;
    QLabel *const m_elapsedTime;
    ElidedLabel *const m_runningDescription;
    QWidget *const m_runningProject;
    QLabel *const m_runningProjectDot;
    ElidedLabel *const m_runningProjectName;
    QPushButton *const m_stopButton;
};
