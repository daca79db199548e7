#include "MenuBarView.h"

#include "MenuBarController.h"
#include "PanelPlacement.h"
#include "PanelStyle.h"
#include "AwayRow.h"
#include "RecentEntries.h"
#include "TimerSection.h"
#include "TodaySummary.h"
#include "config/Logging.h"
#include "model/AppState.h"
#include "model/ChangeCoalescer.h"
#include "resources/Icons.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Style.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using Style::TextStyle;

namespace {
// X11 places a popup where we move it, grabs the keyboard for it and closes
// it on a click outside. A Wayland compositor places windows itself, and a
// popup without a parent window is not a thing there: the panel is a
// frameless window that closes when it loses the focus.
Qt::WindowFlags windowFlagsForPlatform()
{
    if (QGuiApplication::platformName().startsWith(u"wayland"_s))
        return Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    return Qt::Popup | Qt::FramelessWindowHint;
}

// A click on the tray item first closes the open popup (a click outside it),
// then arrives as an activation: within this time of closing it means "close".
constexpr qint64 closingClickMs = 300;
// How long the panel may be without the focus before it closes.
constexpr int focusLossGraceMs = 150;

QHBoxLayout *row(QWidget *parent, int horizontal, int vertical)
{
    auto *layout = new QHBoxLayout(parent);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    return layout;
}
} // namespace

MenuBarView::MenuBarView(AppState &state, MenuBarController &controller, std::function<void()> openSettings,
                         QWidget *parent)
    : QWidget(parent, windowFlagsForPlatform())
    , m_state(state)
    , m_controller(controller)
    , m_openSettings(std::move(openSettings))
    , m_changes(new ChangeCoalescer(this))
    , m_refreshButton(Style::symbolButton(u"refreshButton"_s, u"arrow.clockwise"_s, u"Refresh"_s, this))
    , m_settingsButton(Style::symbolButton(u"settingsButton"_s, u"gearshape"_s, u"Settings"_s, this))
    , m_notConfiguredView(new QWidget(this))
    , m_openSettingsButton(new QPushButton(u"Open Settings"_s, m_notConfiguredView))
    , m_configuredView(new QWidget(this))
    , m_notesBox(new QWidget(m_configuredView))
    , m_unsentRow(new QWidget(m_notesBox))
    , m_unsentText(Style::plainLabel(u"unsentText"_s, TextStyle::Caption, true, m_unsentRow))
    , m_dropUnsentButton(new QToolButton(m_unsentRow))
    , m_actionNotice(Style::plainLabel(u"actionNotice"_s, TextStyle::Caption, false, m_notesBox))
    , m_staleNote(Style::plainLabel(u"staleNote"_s, TextStyle::Caption, true, m_notesBox))
    , m_awayRow(new AwayRow(state, controller, m_configuredView))
    , m_timerSection(new TimerSection(state, controller, m_configuredView))
    , m_todaySummary(new TodaySummary(state, m_configuredView))
    , m_recentDivider(PanelStyle::divider(m_configuredView))
    , m_recentEntries(new RecentEntries(state, controller, m_configuredView))
    , m_userName(new ElidedLabel(m_configuredView))
    , m_quitButton(new QToolButton(m_configuredView))
    , m_focusLost(new QTimer(this))
{
    setObjectName(u"menuBarView"_s);
    m_focusLost->setSingleShot(true);
    m_focusLost->setInterval(focusLossGraceMs);
    connect(m_focusLost, &QTimer::timeout, this, [this] {
        if (isVisible() && !isActiveWindow())
            hide();
    });
    // What a compositor's placement rule matches, with the desktop file's name
    // as the application id.
    setWindowTitle(u"TallivoMenu"_s);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAccessibleName(u"TallivoMenu"_s);

    // Header, shown in every state.
    auto *header = new QWidget(this);
    header->setObjectName(u"header"_s);
    // The header and the two views below it fix the panel's width, whatever the
    // service's texts; the height follows the content (wrapped lines included).
    header->setFixedWidth(panelWidth);
    QHBoxLayout *headerLayout = row(header, 12, 10);
    QLabel *title = Style::plainLabel(u"headerTitle"_s, TextStyle::Headline, false, header);
    title->setText(u"TallivoMenu"_s);
    headerLayout->addWidget(title);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_refreshButton);
    headerLayout->addWidget(m_settingsButton);

    // The notice asking for an API key.
    m_notConfiguredView->setObjectName(u"notConfiguredView"_s);
    m_notConfiguredView->setFixedWidth(panelWidth);
    auto *noticeLayout = new QVBoxLayout(m_notConfiguredView);
    noticeLayout->setContentsMargins(20, 20, 20, 20);
    noticeLayout->setSpacing(12);
    auto *key = new QLabel(m_notConfiguredView);
    key->setTextFormat(Qt::PlainText);
    key->setObjectName(u"keySymbol"_s);
    key->setPixmap(Icons::pixmap(u"key.fill"_s, QSize(26, 26), devicePixelRatioF(), Style::secondary()));
    QLabel *required = Style::plainLabel(u"noticeTitle"_s, TextStyle::Headline, false, m_notConfiguredView);
    required->setText(u"API Key Required"_s);
    QLabel *explanation = Style::plainLabel(u"noticeText"_s, TextStyle::Caption, true, m_notConfiguredView);
    explanation->setText(u"Open Settings to configure your Tallivo API key."_s);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignHCenter);
    m_openSettingsButton->setObjectName(u"openSettingsButton"_s);
    PanelStyle::makeProminent(m_openSettingsButton, Style::accent());
    noticeLayout->addWidget(key, 0, Qt::AlignHCenter);
    noticeLayout->addWidget(required, 0, Qt::AlignHCenter);
    noticeLayout->addWidget(explanation);
    noticeLayout->addWidget(m_openSettingsButton, 0, Qt::AlignHCenter);

    // The configured sections.
    m_configuredView->setObjectName(u"configuredView"_s);
    m_configuredView->setFixedWidth(panelWidth);

    // The store's notes, each wrapping over as many lines as it needs, and a
    // divider under them.
    m_notesBox->setObjectName(u"notesBox"_s);
    m_unsentRow->setObjectName(u"unsentRow"_s);
    m_unsentText->setText(AppState::unsentText());
    m_unsentText->setWordWrap(true);
    m_dropUnsentButton->setObjectName(u"dropUnsentButton"_s);
    m_dropUnsentButton->setText(u"Drop"_s);
    m_dropUnsentButton->setAccessibleName(u"Drop the action not sent yet"_s);
    m_dropUnsentButton->setFont(Style::font(TextStyle::Caption));
    auto *unsentLayout = row(m_unsentRow, 0, 0);
    unsentLayout->addWidget(m_unsentText, 1);
    unsentLayout->addWidget(m_dropUnsentButton, 0, Qt::AlignVCenter);
    for (QLabel *note : {m_actionNotice, m_staleNote}) {
        note->setWordWrap(true);
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto *notes = new QWidget(m_notesBox);
    auto *notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(12, 10, 12, 10);
    notesLayout->setSpacing(6);
    notesLayout->addWidget(m_unsentRow);
    notesLayout->addWidget(m_actionNotice);
    notesLayout->addWidget(m_staleNote);
    auto *notesBoxLayout = new QVBoxLayout(m_notesBox);
    notesBoxLayout->setContentsMargins(0, 0, 0, 0);
    notesBoxLayout->setSpacing(0);
    notesBoxLayout->addWidget(notes);
    notesBoxLayout->addWidget(PanelStyle::divider(m_notesBox));
    auto *timerBox = new QWidget(m_configuredView);
    auto *timerBoxLayout = new QVBoxLayout(timerBox);
    timerBoxLayout->setContentsMargins(12, 12, 12, 12);
    timerBoxLayout->addWidget(m_timerSection);

    auto *footer = new QWidget(m_configuredView);
    footer->setObjectName(u"footer"_s);
    QHBoxLayout *footerLayout = row(footer, 12, 8);
    m_userName->setObjectName(u"userName"_s);
    m_userName->setFont(Style::font(TextStyle::Caption2));
    Style::setTextColour(m_userName, Style::secondary());
    m_quitButton->setObjectName(u"quitButton"_s);
    m_quitButton->setText(u"Quit"_s);
    m_quitButton->setAutoRaise(true);
    m_quitButton->setFont(Style::font(TextStyle::Caption));
    Style::setTextColour(m_quitButton, Style::secondary());
    footerLayout->addWidget(m_userName);
    footerLayout->addStretch(1);
    footerLayout->addWidget(m_quitButton);

    auto *configuredLayout = new QVBoxLayout(m_configuredView);
    configuredLayout->setContentsMargins(0, 0, 0, 0);
    configuredLayout->setSpacing(0);
    configuredLayout->addWidget(m_notesBox);
    configuredLayout->addWidget(m_awayRow);
    configuredLayout->addWidget(timerBox);
    configuredLayout->addWidget(PanelStyle::divider(m_configuredView));
    configuredLayout->addWidget(m_todaySummary);
    configuredLayout->addWidget(m_recentDivider);
    configuredLayout->addWidget(m_recentEntries);
    configuredLayout->addWidget(PanelStyle::divider(m_configuredView));
    configuredLayout->addWidget(footer);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(header);
    layout->addWidget(PanelStyle::divider(this));
    layout->addWidget(m_notConfiguredView);
    layout->addWidget(m_configuredView);

    connect(m_refreshButton, &QAbstractButton::clicked, &m_controller, &MenuBarController::refresh);
    const auto openSettingsNow = [this] {
        if (m_openSettings)
            m_openSettings();
    };
    connect(m_settingsButton, &QAbstractButton::clicked, this, openSettingsNow);
    connect(m_openSettingsButton, &QPushButton::clicked, this, openSettingsNow);
    // The oldest first: the others wait behind it.
    connect(m_dropUnsentButton, &QAbstractButton::clicked, this, [this] {
        if (!m_state.unsentActions().isEmpty())
            m_controller.dropUnsent(m_state.unsentActions().first());
    });
    // Ends the program at once; a timer running on the service keeps running.
    connect(m_quitButton, &QAbstractButton::clicked, this, [] { QCoreApplication::quit(); });

    m_changes->observe(&m_state, &AppState::objectWillChange);
    connect(m_changes, &ChangeCoalescer::changed, this, &MenuBarView::render);
    render();
}

MenuBarView::~MenuBarView() = default;

void MenuBarView::render()
{
    const bool configured = m_state.isConfigured();
    m_notConfiguredView->setVisible(!configured);
    m_configuredView->setVisible(configured);
    if (configured) {
        renderNotes();
        m_awayRow->render();
        m_timerSection->render();
        m_todaySummary->render();
        const bool anyEntries = !m_state.todayEntries().isEmpty();
        m_recentDivider->setVisible(anyEntries);
        m_recentEntries->setVisible(anyEntries);
        if (anyEntries)
            m_recentEntries->render();
        m_userName->setVisible(m_state.user().has_value());
        m_userName->setText(m_state.user() ? m_state.user()->name : QString());
    }
    // The layout keeps the panel as tall as its content needs at the fixed width.
    layout()->activate();
}

void MenuBarView::renderNotes()
{
    const bool unsent = !m_state.unsentActions().isEmpty();
    m_unsentRow->setVisible(unsent);
    m_actionNotice->setText(m_state.notice());
    m_actionNotice->setVisible(!m_state.notice().isEmpty());
    m_staleNote->setText(m_state.staleNote());
    m_staleNote->setVisible(!m_state.staleNote().isEmpty());
    m_notesBox->setVisible(unsent || !m_state.notice().isEmpty() || !m_state.staleNote().isEmpty());
}

void MenuBarView::toggleAt(const QPoint &screenPoint)
{
    if (isVisible()) {
        hide();
        return;
    }
    if (m_sinceHidden.isValid() && m_sinceHidden.elapsed() < closingClickMs)
        return;
    popUpAt(screenPoint);
}

void MenuBarView::prepare()
{
    if (testAttribute(Qt::WA_WState_Created))
        return;
    render();
    ensurePolished();
    (void)sizeHint();
    create();
}

void MenuBarView::popUpAt(const QPoint &screenPoint)
{
    // (0, 0) is what hosts send when they know no point (a keyboard activation).
    if (!screenPoint.isNull())
        m_lastPoint = screenPoint;
    render();
    place(sizeHint().expandedTo(QSize(panelWidth, 0)));
    show();
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
    m_timerSection->focusDescriptionIfIdle();
}

void MenuBarView::place(const QSize &panel)
{
    QScreen *screen = m_lastPoint ? QGuiApplication::screenAt(*m_lastPoint) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Where the compositor places windows (Wayland), a move is ignored.
    if (!screen)
        return;
    const QPoint topLeft =
        PanelPlacement::topLeft(screen->geometry(), screen->availableGeometry(), panel, m_lastPoint);
    qCDebug(lcUi) << "panel" << panel << "placed at" << topLeft << "for the point" << m_lastPoint.value_or(QPoint())
                  << "on the screen" << screen->geometry() << "with the work area" << screen->availableGeometry();
    move(topLeft);
}

void MenuBarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The content changed its height while shown (the first load, an error
    // line): placed again from the same point, the panel keeps its edge next
    // to the bar and grows away from it, never over the bar or off the screen.
    if (isVisible())
        place(event->size());
}

void MenuBarView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A window that is not a popup closes when another one takes the focus,
    // as a popup closes on a click outside it.
    if (event->type() != QEvent::ActivationChange || windowType() == Qt::Popup)
        return;
    if (isVisible() && !isActiveWindow())
        m_focusLost->start();
    else
        m_focusLost->stop();
}

void MenuBarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    qCInfo(lcUi) << "panel shown";
    m_controller.panelShown();
    Q_EMIT shownChanged(true);
}

void MenuBarView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_sinceHidden.start();
    qCInfo(lcUi) << "panel hidden";
    m_controller.panelHidden();
    Q_EMIT shownChanged(false);
}
