#pragma once

#include <QWidget>

class Autostart;
class Preferences;
class QCheckBox;
class QComboBox;
class QLabel;

// The Preferences tab: the forgotten-timer reminder, starting at login, and
// whether the clock follows the service while the panel is closed. Each
// control changes the preferences (or the autostart entry) at once; a file
// that did not read, or an entry that could not be written, shows as a line.
class PreferencesTab : public QWidget
{
    Q_OBJECT

public:
    PreferencesTab(Preferences &preferences, const Autostart &autostart, QWidget *parent = nullptr);

    // Why time away cannot be noticed here; empty when it can (or is not
    // known yet).
    void setAwayUnavailable(const QString &why);

    // Shows the preferences, and whether the autostart entry is there now.
    void render();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Preferences &m_preferences;
    const Autostart &m_autostart;
    QComboBox *const m_away;
    QLabel *const m_awayNote;
    QComboBox *const m_reminder;
    QCheckBox *const m_startAtLogin;
    QCheckBox *const m_background;
    QLabel *const m_problem;
    QString m_autostartProblem;
};
