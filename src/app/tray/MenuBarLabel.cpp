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
    qint64 elapsedSeconds = -1;
};

Content contentOf(const TimerState &state, const QDateTime &tick)
{
    switch (state.kind()) {
    case TimerState::Kind::Running: {
        const qint64 seconds = MenuBarLabel::elapsedSeconds(state.entry(), tick);
        return {u"clock.fill"_s, Formatters::timerDisplay(seconds), seconds};
    }
    case TimerState::Kind::Error:
        return {u"clock.badge.exclamationmark"_s, {}};
    case TimerState::Kind::Idle:
        return {u"clock"_s, {}};
    case TimerState::Kind::Loading:
        break;
    }
    return {u"clock.badge.questionmark"_s, {}};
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
    m_elapsedSeconds = content.elapsedSeconds;
}

QString MenuBarLabel::elapsedTime(const TimeEntry &entry, const QDateTime &tick)
{
    return Formatters::timerDisplay(elapsedSeconds(entry, tick));
}

qint64 MenuBarLabel::elapsedSeconds(const TimeEntry &entry, const QDateTime &tick)
{
    const std::optional<qint64> start = Instant::parseMSecs(entry.timeInterval.start);
    if (!start)
        return 0;
    // Integer division truncates toward zero; a start after the tick counts 0.
    return std::max<qint64>((tick.toMSecsSinceEpoch() - *start) / 1000, 0);
}

void MenuBarLabel::refresh()
{
    Content content = contentOf(m_appState.timerState(), m_timerTick.tick());
    if (content.symbolName == m_symbolName && content.text == m_text)
        return;
    m_symbolName = std::move(content.symbolName);
    m_text = std::move(content.text);
    m_elapsedSeconds = content.elapsedSeconds;
    Q_EMIT changed();
}
