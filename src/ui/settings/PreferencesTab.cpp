/*
 * Maps each control to one setting and writes a change through as soon as the user makes it.
 * Changes to the preferences come back through Preferences::changed, which runs render(); the
 * autostart switch has no such signal here, so its handler calls render() itself. render() reads
 * the values afresh and sets the controls with their signals blocked, so showing a value does not
 * write it again.
 */
#include "PreferencesTab.h"

#include "storage/Autostart.h"
#include "storage/Preferences.h"
#include "ui/common/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using Style::TextStyle;

PreferencesTab::PreferencesTab(Preferences &preferences, const Autostart &autostart, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_autostart(autostart)
    , m_away(new QComboBox(this))
    , m_awayNote(Style::plainLabel(u"awayNote"_s, TextStyle::Caption, true, this))
    , m_reminder(new QComboBox(this))
    , m_startAtLogin(new QCheckBox(u"Start TallivoMenu when I log in"_s, this))
    , m_background(new QCheckBox(u"Keep the clock up to date while the panel is closed"_s, this))
    , m_problem(Style::plainLabel(u"preferencesProblem"_s, TextStyle::Caption, false, this))
{
    setObjectName(u"preferencesTab"_s);
    m_away->setObjectName(u"awayChoice"_s);
    // The number travels as the item's data, and the handlers and render() work with that rather
    // than the text. 0 stands for "Never"; 5 would read "After 5 minutes".
    for (const int minutes : Preferences::awayMinutesChoices)
        m_away->addItem(minutes == 0 ? u"Never"_s : u"After %1 minutes"_s.arg(minutes), minutes);
    m_away->setAccessibleName(u"Ask about time away"_s);
    m_awayNote->setWordWrap(true);
    m_awayNote->hide();
    m_reminder->setObjectName(u"reminderChoice"_s);
    for (const int hours : Preferences::reminderHoursChoices)
        m_reminder->addItem(hours == 0 ? u"Never"_s : u"After %1 hours"_s.arg(hours), hours);
    m_reminder->setAccessibleName(u"Remind me of a running timer"_s);
    m_startAtLogin->setObjectName(u"startAtLogin"_s);
    m_background->setObjectName(u"backgroundCycle"_s);
    m_background->setToolTip(u"About once a minute, three small requests to the service"_s);
    m_problem->setWordWrap(true);
    Style::setTextColour(m_problem, Style::red());

    auto *form = new QFormLayout;
    form->addRow(u"Ask about time away:"_s, m_away);
    form->addRow(QString(), m_awayNote);
    form->addRow(u"Remind me of a running timer:"_s, m_reminder);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_startAtLogin);
    layout->addWidget(m_background);
    layout->addWidget(m_problem);
    layout->addStretch(1);

    // activated comes from the user's pick, not from setCurrentIndex(), unlike the toggled signal
    // of the check boxes, which setChecked() emits too.
    connect(m_away, &QComboBox::activated, this,
            [this](int index) { m_preferences.setAwayMinutes(m_away->itemData(index).toInt()); });
    connect(m_reminder, &QComboBox::activated, this,
            [this](int index) { m_preferences.setReminderHours(m_reminder->itemData(index).toInt()); });
    connect(m_background, &QCheckBox::toggled, &m_preferences, &Preferences::setBackgroundCycle);
    connect(m_startAtLogin, &QCheckBox::toggled, this, [this](bool on) {
        // Success gives no text and so clears the message of an earlier failure. render() then
        // sets the box to what isEnabled() reports, which after a refusal may differ from what was
        // clicked.
        m_autostartProblem = m_autostart.setEnabled(on).value_or(QString());
        render();
    });
    connect(&m_preferences, &Preferences::changed, this, &PreferencesTab::render);
    render();
}

void PreferencesTab::render()
{
    const QSignalBlocker away(m_away);
    const QSignalBlocker reminder(m_reminder);
    // A value that is not among the choices gives index -1, and the box shows blank.
    m_away->setCurrentIndex(m_away->findData(m_preferences.awayMinutes()));
    // Without this, unticking the box after a failed setEnabled(true) would emit toggled(false),
    // call setEnabled(false) and replace the failure's message.
    const QSignalBlocker startAtLogin(m_startAtLogin);
    const QSignalBlocker background(m_background);
    m_reminder->setCurrentIndex(m_reminder->findData(m_preferences.reminderHours()));
    m_startAtLogin->setChecked(m_autostart.isEnabled());
    m_background->setChecked(m_preferences.backgroundCycle());
    // One line serves two sources; the autostart message hides the preferences' own until a later
    // toggle succeeds.
    const QString problem = m_autostartProblem.isEmpty() ? m_preferences.problem() : m_autostartProblem;
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
}

// render() does not touch the note, so it stays until the next call here.
void PreferencesTab::setAwayUnavailable(const QString &why)
{
    m_awayNote->setText(why);
    m_awayNote->setVisible(!why.isEmpty());
}

void PreferencesTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The entry may have been changed outside meanwhile.
    render();
}
