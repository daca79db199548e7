#include "MenuBarLabel.h"

#include "app/TimerTick.h"
#include "model/AppState.h"
#include "model/ChangeCoalescer.h"
#include "model/Formatters.h"
#include "model/Instant.h"

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Content
{
    QString symbolName;
    QString text;
    QString minutesText;
};

// Whole seconds from the start to the tick, truncated toward zero and clamped at
// zero; 0 when the start does not read.
qint64 elapsedSeconds(const TimeEntry &entry, const QDateTime &tick)
{
    const std::optional<QDateTime> start = Instant::parse(entry.timeInterval.start);
    if (!start)
        return 0;
    // Integer division truncates toward zero; a start after the tick counts 0.
    return std::max<qint64>(start->msecsTo(tick) / 1000, 0);
}

QString minutesDisplay(qint64 seconds)
{
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::asprintf("%lld min", minutes);
    return QString::asprintf("%lld h %02lld min", minutes / 60, minutes % 60);
}

Content contentOf(const TimerState &state, const QDateTime &tick)
{
    switch (state.kind()) {
    case TimerState::Kind::Running: {
        const qint64 seconds = elapsedSeconds(state.entry(), tick);
        return {u"clock.fill"_s, Formatters::timerDisplay(seconds), minutesDisplay(seconds)};
    }
    case TimerState::Kind::Error:
        return {u"clock.badge.exclamationmark"_s, {}, {}};
    case TimerState::Kind::Idle:
        return {u"clock"_s, {}, {}};
    case TimerState::Kind::Loading:
        break;
    }
    return {u"clock.badge.questionmark"_s, {}, {}};
}

} // namespace

MenuBarLabel::MenuBarLabel(const AppState &appState, const TimerTick &timerTick, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_timerTick(timerTick)
    , m_coalescer(new ChangeCoalescer(this))
{
    m_coalescer->observe(&appState, &AppState::objectWillChange);
    m_coalescer->observe(&timerTick, &TimerTick::objectWillChange);
    connect(m_coalescer, &ChangeCoalescer::changed, this, &MenuBarLabel::refresh);

    Content content = contentOf(m_appState.timerState(), m_timerTick.tick());
    m_symbolName = std::move(content.symbolName);
    m_text = std::move(content.text);
    m_minutesText = std::move(content.minutesText);
}

QString MenuBarLabel::elapsedTime(const TimeEntry &entry, const QDateTime &tick)
{
    return Formatters::timerDisplay(elapsedSeconds(entry, tick));
}

QString MenuBarLabel::elapsedMinutes(const TimeEntry &entry, const QDateTime &tick)
{
    return minutesDisplay(elapsedSeconds(entry, tick));
}

void MenuBarLabel::refresh()
{
    Content content = contentOf(m_appState.timerState(), m_timerTick.tick());
    if (content.symbolName == m_symbolName && content.text == m_text)
        return;
    m_symbolName = std::move(content.symbolName);
    m_text = std::move(content.text);
    m_minutesText = std::move(content.minutesText);
    Q_EMIT changed();
}
