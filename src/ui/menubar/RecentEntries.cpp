/*
 * Shows today's first finished entries as rows and rebuilds them only when the list differs from
 * the one on show. render() picks the entries from the store, compares them with m_shown and, on a
 * difference, deletes the old rows and makes new ones through entryRow(). Each row's button keeps
 * its own copy of the entry and hands it to the controller on a click.
 */
#include "RecentEntries.h"

#include "ColorFromHex.h"
#include "MenuBarController.h"
#include "PanelStyle.h"
#include "model/AppState.h"
#include "model/Formatters.h"
#include "resources/Icons.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PlainText.h"
#include "ui/common/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using Style::TextStyle;

namespace {
constexpr int continueIconSize = 12;
} // namespace

QWidget *RecentEntries::entryRow(const TimeEntry &entry)
{
    auto *row = new QWidget(this);
    row->setObjectName(u"entryRow"_s);
    row->setProperty("entryId", entry.id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);

    // Without a project there is no dot, and the description starts at the left margin.
    if (entry.project) {
        QLabel *dot = PanelStyle::dotLabel(u"entryDot"_s, 6, row);
        PanelStyle::setDotColour(dot, colorFromHex(entry.project->color));
        layout->addWidget(dot, 0, Qt::AlignVCenter);
    }
    auto *description = new ElidedLabel(row);
    description->setObjectName(u"entryDescription"_s);
    description->setFont(Style::font(TextStyle::Caption));
    // The placeholder stands in for an absent description; one that is present but empty stays
    // empty.
    description->setText(entry.description.value_or(u"No description"_s));
    layout->addWidget(description, 1);

    // The UI fonts we ship with use digits of equal width, so durations line up.
    QLabel *duration = Style::plainLabel(u"entryDuration"_s, TextStyle::Caption, true, row);
    duration->setText(Formatters::duration(entry.elapsedSeconds()));
    layout->addWidget(duration, 0, Qt::AlignRight | Qt::AlignVCenter);

    // Reached by Tab like the other buttons, and named for a screen reader by
    // what it continues; the description is plain text there too.
    auto *resume = new QToolButton(row);
    resume->setObjectName(u"continueButton"_s);
    resume->setIcon(Icons::icon(u"play.fill"_s, Style::green()));
    resume->setIconSize(QSize(continueIconSize, continueIconSize));
    resume->setAutoRaise(true);
    resume->setFocusPolicy(Qt::StrongFocus);
    const QString name = u"Continue "_s + entry.description.value_or(u"No description"_s);
    resume->setAccessibleName(name);
    resume->setToolTip(PlainText::toolTip(name));
    layout->addWidget(resume, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The entry is captured by value, because the reference points into m_shown, which a later
    // render() replaces.
    connect(resume, &QToolButton::clicked, this, [this, entry] { m_controller.continueEntry(entry); });
    return row;
}

RecentEntries::RecentEntries(AppState &state, MenuBarController &controller, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_controller(controller)
    , m_rows(new QVBoxLayout)
{
    setObjectName(u"recentEntries"_s);
    QLabel *header = Style::plainLabel(u"recentHeader"_s, TextStyle::Caption, true, this);
    header->setText(u"Recent"_s);
    header->setContentsMargins(12, 8, 12, 4);
    m_rows->setSpacing(0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addLayout(m_rows);
}

void RecentEntries::render()
{
    // The store is rewritten every second while a timer runs; the rows rarely
    // change, so they are rebuilt only when what they show did.
    QList<TimeEntry> shown;
    // Keeps the store's order. An entry without an end is still running and does not count towards
    // the limit: running, A, B, C, D gives A, B, C.
    for (const TimeEntry &entry : m_state.todayEntries()) {
        if (shown.size() == maximumRows)
            break;
        if (entry.timeInterval.end)
            shown.append(entry);
    }
    if (shown == m_shown)
        return;
    m_shown = std::move(shown);

    // takeAt() passes the item to the caller, and deleting a layout item leaves its widget alive,
    // so both are deleted here. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // as_const keeps the loop from detaching, and so copying, a shared list.
    for (const TimeEntry &entry : std::as_const(m_shown))
        m_rows->addWidget(entryRow(entry));
}
