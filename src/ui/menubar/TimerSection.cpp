/*
 * Shows the timer's state as a spinner, an error line, an idle form or a running display, and
 * turns the user's input into controller calls. The constructor builds all four parts once and
 * connects them; render() then shows the part that fits the store's timer state and fills it. The
 * typed description and the picked project are held by the controller, and the idle form is filled
 * from there. No signal of the store is connected here, so render() has to be called after the
 * store changes.
 */
#include "TimerSection.h"

#include "ColorFromHex.h"
#include "MenuBarController.h"
#include "PanelStyle.h"
#include "model/AppState.h"
#include "model/Formatters.h"
#include "resources/Icons.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/ElidedComboBox.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PlainText.h"
#include "ui/common/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using Style::TextStyle;

namespace {
// The spinner at 0.8 of a regular 20-pixel one.
constexpr int spinnerDiameter = 16;
// The colour dots before the project names in the picker.
constexpr int projectDotDiameter = 8;

// Makes a button that takes the full width its layout offers. The icon is white to match the label
// colour makeProminent() sets.
QPushButton *wideButton(const QString &objectName, const QString &symbol, const QString &text,
                        const QColor &tint, QWidget *parent)
{
    auto *button = new QPushButton(Icons::icon(symbol, Qt::white), text, parent);
    button->setObjectName(objectName);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    PanelStyle::makeProminent(button, tint);
    return button;
}
} // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// containers m_errorRow, m_idleForm, m_runningDisplay and m_runningProject must therefore be
// declared before the widgets that take them as parent, which would otherwise receive an
// uninitialised pointer.
TimerSection::TimerSection(AppState &state, MenuBarController &controller, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_controller(controller)
    , m_spinner(new BusyIndicator(spinnerDiameter, this))
    , m_errorRow(new QWidget(this))
    , m_errorMessage(Style::plainLabel(u"errorMessage"_s, TextStyle::Caption, true, m_errorRow))
    , m_idleForm(new QWidget(this))
    , m_descriptionField(new QLineEdit(m_idleForm))
    , m_projectPicker(new ElidedComboBox(m_idleForm))
    , m_startButton(
          wideButton(u"startButton"_s, u"play.fill"_s, u"Start Timer"_s, Style::green(), m_idleForm))
    , m_runningDisplay(new QWidget(this))
    , m_elapsedTime(new QLabel(m_runningDisplay))
    , m_runningDescription(new ElidedLabel(m_runningDisplay))
    , m_runningProject(new QWidget(m_runningDisplay))
    , m_runningProjectDot(PanelStyle::dotLabel(u"runningProjectDot"_s, 6, m_runningProject))
    , m_runningProjectName(new ElidedLabel(m_runningProject))
    , m_stopButton(wideButton(u"stopButton"_s, u"stop.fill"_s, u"Stop"_s, Style::red(), m_runningDisplay))
{
    setObjectName(u"timerSection"_s);
    m_spinner->setObjectName(u"spinner"_s);

    // The warning line: symbol, then the message wrapping over as many lines as it needs.
    m_errorRow->setObjectName(u"errorRow"_s);
    auto *warning = new QLabel(m_errorRow);
    warning->setTextFormat(Qt::PlainText);
    warning->setObjectName(u"errorSymbol"_s);
    warning->setPixmap(
        Icons::pixmap(u"exclamationmark.triangle"_s, QSize(16, 16), devicePixelRatioF(), Style::orange()));
    m_errorMessage->setWordWrap(true);
    // Lets the user select the message with the mouse, to copy it.
    m_errorMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(warning, 0, Qt::AlignVCenter);
    errorLayout->addWidget(m_errorMessage, 1);

    // The idle form.
    m_idleForm->setObjectName(u"idleForm"_s);
    m_descriptionField->setObjectName(u"descriptionField"_s);
    m_descriptionField->setPlaceholderText(u"What are you working on?"_s);
    m_descriptionField->setAccessibleName(u"What are you working on?"_s);
    m_descriptionField->setFont(PanelStyle::fixedFont(12));
    m_descriptionField->setClearButtonEnabled(false);
    m_projectPicker->setObjectName(u"projectPicker"_s);
    m_projectPicker->setAccessibleName(u"Project"_s);
    m_projectPicker->setIconSize(QSize(projectDotDiameter, projectDotDiameter));
    m_projectPicker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *idleLayout = new QVBoxLayout(m_idleForm);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    idleLayout->setSpacing(10);
    idleLayout->addWidget(m_descriptionField);
    idleLayout->addWidget(m_projectPicker);
    idleLayout->addWidget(m_startButton);

    // The running display.
    m_runningDisplay->setObjectName(u"runningDisplay"_s);
    m_elapsedTime->setObjectName(u"elapsedTime"_s);
    m_elapsedTime->setTextFormat(Qt::PlainText);
    // Digits of equal width keep the time from shifting sideways as it counts.
    m_elapsedTime->setFont(PanelStyle::fixedFont(32, QFont::Medium, true));
    m_elapsedTime->setAlignment(Qt::AlignCenter);
    m_runningDescription->setObjectName(u"runningDescription"_s);
    m_runningDescription->setAlignment(Qt::AlignHCenter);
    m_runningDescription->setFont(Style::font(TextStyle::Caption));
    Style::setTextColour(m_runningDescription, Style::secondary());
    m_runningProject->setObjectName(u"runningProject"_s);
    m_runningProjectName->setObjectName(u"runningProjectName"_s);
    m_runningProjectName->setFont(Style::font(TextStyle::Caption2));
    Style::setTextColour(m_runningProjectName, Style::secondary());
    auto *projectLayout = new QHBoxLayout(m_runningProject);
    projectLayout->setContentsMargins(0, 0, 0, 0);
    projectLayout->setSpacing(4);
    // Equal stretches before and after keep the dot and the name centred as one group.
    projectLayout->addStretch(1);
    projectLayout->addWidget(m_runningProjectDot, 0, Qt::AlignVCenter);
    projectLayout->addWidget(m_runningProjectName, 0, Qt::AlignVCenter);
    projectLayout->addStretch(1);
    auto *runningLayout = new QVBoxLayout(m_runningDisplay);
    runningLayout->setContentsMargins(0, 0, 0, 0);
    runningLayout->setSpacing(8);
    runningLayout->addWidget(m_elapsedTime);
    runningLayout->addWidget(m_runningDescription);
    runningLayout->addWidget(m_runningProject);
    runningLayout->addWidget(m_stopButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // A hidden widget takes no room in a box layout, so of these four only the part render() shows
    // adds to the section's height.
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_errorRow);
    layout->addWidget(m_idleForm);
    layout->addWidget(m_runningDisplay);

    // textEdited fires for the user's edits but not for setText(), so filling the field from the
    // controller does not send the text back to it.
    connect(m_descriptionField, &QLineEdit::textEdited, &m_controller, &MenuBarController::setDescription);
    connect(&m_controller, &MenuBarController::descriptionChanged, this, [this](const QString &text) {
        // While the user types, the controller's text comes back equal and is left alone. Setting
        // it again would move the cursor to the end, so typing in the middle of a word would jump.
        if (m_descriptionField->text() != text)
            m_descriptionField->setText(text);
    });
    // activated fires when the user picks an item, not on setCurrentIndex(). That lets
    // renderProjects() show a fallback without overwriting the controller's choice.
    connect(m_projectPicker, &QComboBox::activated, this, [this](int index) {
        // "No Project" is added without data, so its value is invalid and clears the selection;
        // the other items carry their project's id.
        const QVariant value = m_projectPicker->itemData(index);
        m_controller.setSelectedProjectId(value.isValid() ? std::optional<QString>(value.toString())
                                                          : std::nullopt);
    });
    connect(m_startButton, &QPushButton::clicked, &m_controller, &MenuBarController::startTimer);
    // Open, type, Return: as Start Timer, with the picked project.
    connect(m_descriptionField, &QLineEdit::returnPressed, &m_controller, &MenuBarController::startTimer);
    connect(m_stopButton, &QPushButton::clicked, &m_controller, &MenuBarController::stopTimer);
}

// Puts the cursor in the description while the timer is idle; in other states it does nothing.
// isVisibleTo(window()) asks whether the form would show once the window does, so this also works
// before the panel is on screen.
void TimerSection::focusDescriptionIfIdle()
{
    if (m_state.timerState().kind() == TimerState::Kind::Idle && m_idleForm->isVisibleTo(window()))
        m_descriptionField->setFocus(Qt::PopupFocusReason);
}

void TimerSection::render()
{
    const TimerState &timer = m_state.timerState();
    // Must be read before the setVisible() calls below, which change it. isHidden() is about the
    // form itself: closing the panel does not make it true.
    const bool idleFormWasShown = !m_idleForm->isHidden();
    m_spinner->setVisible(timer.kind() == TimerState::Kind::Loading);
    m_errorRow->setVisible(timer.kind() == TimerState::Kind::Error);
    m_idleForm->setVisible(timer.kind() == TimerState::Kind::Idle);
    m_runningDisplay->setVisible(timer.kind() == TimerState::Kind::Running);
    // The panel opened before the timer's state was known: once it turns out
    // idle, typing goes to the description, unless the user has moved the
    // focus on meanwhile.
    if (!idleFormWasShown && window()->isVisible()) {
        // The focus counts as free when no widget holds it, when the window itself does, or when
        // its holder is hidden, directly or through a parent. The state may still be other than
        // idle here; focusDescriptionIfIdle() checks that.
        const QWidget *focused = window()->focusWidget();
        if (!focused || focused == window() || focused->isHidden() || !focused->isVisibleTo(window()))
            focusDescriptionIfIdle();
    }

    switch (timer.kind()) {
    case TimerState::Kind::Loading:
        break;
    case TimerState::Kind::Error:
        m_errorMessage->setText(timer.message());
        break;
    case TimerState::Kind::Idle:
        // Also picks up a text the controller held before this section was connected to
        // descriptionChanged.
        if (m_descriptionField->text() != m_controller.description())
            m_descriptionField->setText(m_controller.description());
        // The picker is brought up to date only while idle, so projects that change during a
        // running timer appear at the next idle render.
        renderProjects();
        break;
    case TimerState::Kind::Running: {
        const TimeEntry &entry = timer.entry();
        // A start a little ahead of this computer's clock reads 0:00, not a
        // negative time, as the tray label does.
        m_elapsedTime->setText(Formatters::timerDisplay(std::max<qint64>(entry.elapsedSeconds(), 0)));
        // An absent and an empty description are treated alike: the label is hidden and leaves no
        // blank line.
        const bool hasDescription = entry.description && !entry.description->isEmpty();
        m_runningDescription->setVisible(hasDescription);
        m_runningDescription->setText(hasDescription ? *entry.description : QString());
        // The entry's own embedded project; its projectId is not looked up.
        m_runningProject->setVisible(entry.project.has_value());
        if (entry.project) {
            PanelStyle::setDotColour(m_runningProjectDot, colorFromHex(entry.project->color));
            m_runningProjectName->setText(entry.project->name);
        }
        break;
    }
    }
}

// Works in two steps: the items are rebuilt if the choices changed, then the controller's
// selection is applied on every call, since it can change while the choices stay the same. With
// archived projects alone, the picker shows just "No Project".
void TimerSection::renderProjects()
{
    const QList<Project> &projects = m_state.projects();
    // Present whenever there are projects, archived ones counted.
    m_projectPicker->setVisible(!projects.isEmpty());

    // Rebuilt only when the choices changed, so an open menu is not disturbed.
    QStringList wanted;
    // One string per offered project, joining id, name and colour, so that a rename, a new colour
    // or a new order also counts as a change.
    for (const Project &project : projects) {
        if (!project.archived)
            wanted.append(project.id + u'\n' + project.name + u'\n' + project.color);
    }
    // The count matters on the first call without any offered project: the unset property reads as
    // an empty list and equals `wanted`, yet "No Project" still has to be added.
    if (m_projectPicker->property("choices").toStringList() != wanted || m_projectPicker->count() == 0) {
        m_projectPicker->clear();
        const qreal ratio = devicePixelRatioF();
        // An empty dot, so that "No Project" lines up with the project names.
        m_projectPicker->addItem(QIcon(PanelStyle::dot(Qt::transparent, projectDotDiameter, ratio)),
                                 u"No Project"_s);
        for (const Project &project : projects) {
            if (project.archived)
                continue;
            const QIcon dot(PanelStyle::dot(colorFromHex(project.color), projectDotDiameter, ratio));
            // The id is stored as the item's user data, which the activated handler reads and
            // findData() searches below.
            m_projectPicker->addItem(dot, project.name, project.id);
            // The whole name, for an entry the list elides.
            m_projectPicker->setItemData(m_projectPicker->count() - 1, PlainText::toolTip(project.name),
                                         Qt::ToolTipRole);
        }
        m_projectPicker->setProperty("choices", wanted);
    }

    const std::optional<QString> selected = m_controller.selectedProjectId();
    // Item 0 is "No Project", so no selection maps to 0. With projects A and B offered, B is item
    // 2; once B is archived, the rebuilt list lacks it, findData() gives -1 and item 0 is shown.
    const int index = selected ? m_projectPicker->findData(*selected) : 0;
    // An id that is no longer offered (say, archived since) shows "No Project"
    // until the user picks again; the stored choice stays as it is.
    m_projectPicker->setCurrentIndex(index >= 0 ? index : 0);
}
