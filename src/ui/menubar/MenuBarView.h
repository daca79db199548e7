#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class ChangeCoalescer;
class ElidedLabel;
class MenuBarController;
class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class RecentEntries;
class AwayRow;
class TimerSection;
class TodaySummary;

// The panel that opens from the tray item: frameless, 300 wide (a popup on X11,
// a window titled "TallivoMenu" on Wayland), with
// the header (Refresh, Settings), then either the notice that asks for an API
// key or the timer section, today's summary, the recent entries and the footer
// (the user's name, Quit). Above the timer section, while the store has them:
// that the user's actions wait to be sent (with Drop, which forgets the oldest
// of them), what became of an action sent late, and why what shows may be
// behind the service; each wraps within the width. It re-renders from the store once per event-loop
// turn after the store changed. Showing it starts the controller's refresh
// loop, hiding it (click outside or focus lost, Escape, a second click on the
// item) stops it.
class MenuBarView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int panelWidth = 300;

    MenuBarView(AppState &state, MenuBarController &controller, std::function<void()> openSettings,
                QWidget *parent = nullptr);
    ~MenuBarView() override;

    // Opens the panel next to the point, away from the bar the tray item sits
    // on and inside the screen's work area, or closes it when it is open or was
    // closed by this very click. A null point (no host gave one) opens it at
    // the last point a host gave, else at the top right of the primary screen.
    void toggleAt(const QPoint &screenPoint);
    void popUpAt(const QPoint &screenPoint);

    // Brings every part up to date with the store now (normally done on the
    // next event-loop turn after a change).
    void render();

    // Does ahead what the first opening would otherwise do before the refresh
    // loop starts: polishes the widgets with the style, lays them out and
    // makes the window with the windowing system (which renders the window's
    // icon). Nothing shows; later calls do nothing.
    void prepare();

Q_SIGNALS:
    // The panel was shown or hidden.
    void shownChanged(bool shown);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The store's notes above the timer section: shown while it has some.
    void renderNotes();
    // Moves the panel, `panel` big, next to the last point a host gave.
    void place(const QSize &panel);

    AppState &m_state;
    MenuBarController &m_controller;
    std::function<void()> m_openSettings;
    ChangeCoalescer *const m_changes;

    QAbstractButton *const m_refreshButton;
    QAbstractButton *const m_settingsButton;
    QWidget *const m_notConfiguredView;
    QPushButton *const m_openSettingsButton;
    QWidget *const m_configuredView;
    QWidget *const m_notesBox;
    QWidget *const m_unsentRow;
    QLabel *const m_unsentText;
    QToolButton *const m_dropUnsentButton;
    QLabel *const m_actionNotice;
    QLabel *const m_staleNote;
    AwayRow *const m_awayRow;
    TimerSection *const m_timerSection;
    TodaySummary *const m_todaySummary;
    QFrame *const m_recentDivider;
    RecentEntries *const m_recentEntries;
    ElidedLabel *const m_userName;
    QToolButton *const m_quitButton;

    QElapsedTimer m_sinceHidden;
    // A loss of focus that lasts: some compositors take the focus away for a
    // moment and give it back (sway, when a virtual keyboard appears).
    QTimer *m_focusLost = nullptr;
    std::optional<QPoint> m_lastPoint; // the last point a host gave
};
