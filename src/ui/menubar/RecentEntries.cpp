#include "RecentEntries.h"

#include "ColorFromHex.h"
#include "PanelStyle.h"
#include "model/AppState.h"
#include "model/Formatters.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using Style::TextStyle;

namespace {
QWidget *entryRow(const TimeEntry &entry, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(u"entryRow"_s);
    row->setProperty("entryId", entry.id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);

    if (entry.project) {
        QLabel *dot = PanelStyle::dotLabel(u"entryDot"_s, 6, row);
        PanelStyle::setDotColour(dot, colorFromHex(entry.project->color));
        layout->addWidget(dot, 0, Qt::AlignVCenter);
    }
    auto *description = new ElidedLabel(row);
    description->setObjectName(u"entryDescription"_s);
    description->setFont(Style::font(TextStyle::Caption));
    description->setText(entry.description.value_or(u"No description"_s));
    layout->addWidget(description, 1);

    // The UI fonts we ship with use digits of equal width, so durations line up.
    QLabel *duration = Style::plainLabel(u"entryDuration"_s, TextStyle::Caption, true, row);
    duration->setText(Formatters::duration(entry.elapsedSeconds()));
    layout->addWidget(duration, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}
} // namespace

RecentEntries::RecentEntries(AppState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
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
    for (const TimeEntry &entry : m_state.todayEntries()) {
        if (shown.size() == maximumRows)
            break;
        if (entry.timeInterval.end)
            shown.append(entry);
    }
    if (shown == m_shown)
        return;
    m_shown = std::move(shown);

    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const TimeEntry &entry : std::as_const(m_shown))
        m_rows->addWidget(entryRow(entry, this));
}
