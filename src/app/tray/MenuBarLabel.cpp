/*
 * Turns the store's timer state and the ticker's tick into the symbol, text and tooltip lines that
 * the tray shows. The constructor and refresh() take the same path: contentOf() maps the state,
 * notesOf() gathers the store's notes, and the results are kept in the members that the getters
 * and toolTipText() read. Later updates come only through the coalescer, which calls refresh().
 */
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
    // -1 marks that no timer runs, as 0 is a valid time for one that has just started.
    qint64 elapsedSeconds = -1;
    QString stateText; // the state in words, while no timer runs
};

// Only the Running case uses the tick, so in the other states a tick yields equal content and
// refresh() stays silent.
Content contentOf(const TimerState &state, const QDateTime &tick)
{
    switch (state.kind()) {
    case TimerState::Kind::Running: {
        const qint64 seconds = MenuBarLabel::elapsedSeconds(state.entry(), tick);
        return {u"clock.fill"_s, Formatters::timerDisplay(seconds), seconds, {}};
    }
    case TimerState::Kind::Error:
        // The message goes in the tooltip: with the panel closed a failed
        // refresh has nowhere else to say what went wrong.
        return {u"clock.badge.exclamationmark"_s, {}, -1, state.message()};
    case TimerState::Kind::Idle:
        return {u"clock"_s, {}, -1, u"No timer running"_s};
    case TimerState::Kind::Loading:
        break;
    }
    return {u"clock.badge.questionmark"_s, {}, -1, u"Loading…"_s};
}

// The tooltip's lines below the state: what the store tells besides.
QStringList notesOf(const AppState &appState)
{
    QStringList notes;
    if (!appState.unsentActions().isEmpty())
        notes.append(AppState::unsentText());
    // One line each, whatever the texts hold.
    for (const QString &note : {appState.staleNote(), appState.notice()}) {
        // simplified() turns "a\n b" into "a b"; a note of nothing but white space becomes empty
        // and gets no line.
        const QString line = note.simplified();
        if (!line.isEmpty())
            notes.append(line);
    }
    return notes;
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

    // Filled here without changed(), so that the getters hold real values as soon as the label is
    // made.
    Content content = contentOf(m_appState.timerState(), m_timerTick.tick());
    m_symbolName = std::move(content.symbolName);
    m_text = std::move(content.text);
    m_elapsedSeconds = content.elapsedSeconds;
    m_stateText = std::move(content.stateText);
    m_notes = notesOf(m_appState);
}

QString MenuBarLabel::toolTipText() const
{
    // An empty text means that no timer runs; the seconds are then -1 and must not be formatted.
    QStringList lines{m_text.isEmpty() ? m_stateText : Formatters::durationToMinute(m_elapsedSeconds)};
    lines += m_notes;
    return lines.join(u'\n');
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
    QStringList notes = notesOf(m_appState);
    // The seconds are not compared, since the text is made from them.
    if (content.symbolName == m_symbolName && content.text == m_text && content.stateText == m_stateText &&
        notes == m_notes)
        return;
    // All members are set before changed() goes out, because TrayItem reads the symbol, text and
    // tooltip back while handling it.
    m_symbolName = std::move(content.symbolName);
    m_text = std::move(content.text);
    m_elapsedSeconds = content.elapsedSeconds;
    m_stateText = std::move(content.stateText);
    m_notes = std::move(notes);
    Q_EMIT changed();
}
