/*
 * Puts two captioned figures side by side and fills them from the store. The constructor sets just
 * the captions; both figures get their text in render(), and nothing here listens to the store, so
 * whoever owns the widget calls render() after a change.
 */
#include "TodaySummary.h"

#include "model/AppState.h"
#include "model/Formatters.h"
#include "ui/common/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using Style::TextStyle;

namespace {
// Changes a copy of the label's font, so the size that Title3 gave it stays and just the weight
// differs.
QLabel *figure(const QString &objectName, QWidget *parent)
{
    QLabel *label = Style::plainLabel(objectName, TextStyle::Title3, false, parent);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

QVBoxLayout *column(const QString &caption, QLabel *value, Qt::Alignment alignment, QWidget *parent)
{
    QLabel *title = Style::plainLabel(QString(), TextStyle::Caption, true, parent);
    title->setText(caption);
    auto *layout = new QVBoxLayout;
    layout->setSpacing(2);
    layout->addWidget(title, 0, alignment);
    layout->addWidget(value, 0, alignment);
    return layout;
}
} // namespace

TodaySummary::TodaySummary(AppState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_total(figure(u"todayTotal"_s, this))
    , m_count(figure(u"entryCount"_s, this))
{
    setObjectName(u"todaySummary"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addLayout(column(u"Today"_s, m_total, Qt::AlignLeft, this));
    layout->addStretch(1);
    layout->addLayout(column(u"Entries"_s, m_count, Qt::AlignRight, this));
}

void TodaySummary::render()
{
    m_total->setText(Formatters::duration(m_state.todayTotalSeconds()));
    qint64 finished = 0;
    for (const TimeEntry &entry : m_state.todayEntries()) {
        // An entry without an end still runs and is not counted: three entries, one of them open,
        // show 2.
        if (entry.timeInterval.end)
            ++finished;
    }
    m_count->setText(QString::number(finished));
}
