#include "TrayMenu.h"

#include "MenuBarLabel.h"
#include "app/TimerTick.h"
#include "model/AppState.h"
#include "model/ChangeCoalescer.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A description as one menu line: line breaks and runs of blanks become one
// space, and a long one is cut (never inside a surrogate pair) and ends in "…".
QString oneLine(const QString &description)
{
    QString line = description.simplified();
    if (line.size() <= TrayMenu::maxDescriptionLength)
        return line;
    qsizetype cut = TrayMenu::maxDescriptionLength - 1;
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut).trimmed() + u'…';
}

} // namespace

TrayMenu::TrayMenu(const AppState &appState, const TimerTick &timerTick, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_timerTick(timerTick)
    , m_coalescer(new ChangeCoalescer(this))
    , m_running(runningOf())
    , m_runningTime(currentRunningTime())
{
    // The ticker is not observed: the time line follows it only on request.
    m_coalescer->observe(&appState, &AppState::objectWillChange);
    connect(m_coalescer, &ChangeCoalescer::changed, this, &TrayMenu::refresh);
}

QList<TrayMenu::Entry> TrayMenu::entries() const
{
    QList<Entry> entries{{EntryId::OpenPanel, EntryKind::Command, u"Open TallivoMenu"_s}};
    if (m_running) {
        const QString line = m_running->description.isEmpty()
                                 ? m_runningTime
                                 : m_runningTime + u" — "_s + m_running->description;
        entries.append({EntryId::TimerSeparator, EntryKind::Separator, {}});
        entries.append({EntryId::RunningTime, EntryKind::Text, line});
        entries.append({EntryId::StopTimer, EntryKind::Command, u"Stop Timer"_s});
    }
    entries.append({EntryId::SettingsSeparator, EntryKind::Separator, {}});
    entries.append({EntryId::OpenSettings, EntryKind::Command, u"Settings…"_s});
    entries.append({EntryId::Quit, EntryKind::Command, u"Quit"_s});
    return entries;
}

std::optional<TrayMenu::Entry> TrayMenu::entry(EntryId id) const
{
    for (const Entry &entry : entries()) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

bool TrayMenu::refreshRunningTime()
{
    if (!m_running)
        return false;
    QString time = currentRunningTime();
    if (time == m_runningTime)
        return false;
    m_runningTime = std::move(time);
    return true;
}

void TrayMenu::trigger(EntryId id)
{
    const std::optional<Entry> chosen = entry(id);
    if (!chosen || chosen->kind != EntryKind::Command)
        return;
    switch (id) {
    case EntryId::OpenPanel:
        Q_EMIT openPanelRequested();
        break;
    case EntryId::StopTimer:
        Q_EMIT stopTimerRequested();
        break;
    case EntryId::OpenSettings:
        Q_EMIT openSettingsRequested();
        break;
    case EntryId::Quit:
        Q_EMIT quitRequested();
        break;
    case EntryId::TimerSeparator:
    case EntryId::RunningTime:
    case EntryId::SettingsSeparator:
        break;
    }
}

void TrayMenu::refresh()
{
    std::optional<Running> running = runningOf();
    // The panel's refresh loop stores the same running entry every second:
    // that is no change.
    if (running == m_running)
        return;
    m_running = std::move(running);
    m_runningTime = currentRunningTime();
    Q_EMIT changed();
}

std::optional<TrayMenu::Running> TrayMenu::runningOf() const
{
    const TimerState &state = m_appState.timerState();
    if (!state.isRunning())
        return std::nullopt;
    return Running{.entryId = state.entry().id,
                   .description = oneLine(state.entry().description.value_or(QString()))};
}

QString TrayMenu::currentRunningTime() const
{
    const TimerState &state = m_appState.timerState();
    if (!state.isRunning())
        return {};
    return MenuBarLabel::elapsedTime(state.entry(), m_timerTick.tick());
}
