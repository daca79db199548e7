#include "TrayMenu.h"

#include "model/AppState.h"
#include "model/ChangeCoalescer.h"
#include "model/Formatters.h"
#include "model/Instant.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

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

// A sentence as menu lines of at most maxDescriptionLength characters, broken
// between words; past `maxLines` the last line ends in "…".
QStringList wrapped(const QString &text, int maxLines)
{
    const QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    QStringList lines;
    qsizetype next = 0;
    while (next < words.size()) {
        if (lines.size() == maxLines - 1) {
            lines.append(oneLine(words.mid(next).join(u' ')));
            break;
        }
        QString line = words.at(next++);
        while (next < words.size() &&
               line.size() + 1 + words.at(next).size() <= TrayMenu::maxDescriptionLength)
            line += u' ' + words.at(next++);
        lines.append(oneLine(line)); // a word longer than a line is cut
    }
    return lines;
}

// A blank row as wide as a usual entry's line: figure spaces, about the width
// of a description of maxDescriptionLength characters.
const QString placeholder = QString(TrayMenu::maxDescriptionLength - 4, QChar(0x2007));

// What makes two entries the same thing to continue.
QString continueKey(const TimeEntry &entry)
{
    return entry.description.value_or(QString()).simplified() + u'\n' + entry.projectId.value_or(QString());
}

// Milliseconds the running entry has run at now; absent when its start does
// not read.
std::optional<qint64> runningMSecs(const TimeEntry &entry)
{
    const std::optional<qint64> start = Instant::parseMSecs(entry.timeInterval.start);
    if (!start)
        return std::nullopt;
    return std::max<qint64>(QDateTime::currentMSecsSinceEpoch() - *start, 0);
}

} // namespace

TrayMenu::TrayMenu(const AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_coalescer(new ChangeCoalescer(this))
{
    m_minute.setSingleShot(true);
    m_minute.setTimerType(Qt::PreciseTimer);
    connect(&m_minute, &QTimer::timeout, this, &TrayMenu::onMinuteTurned);
    m_coalescer->observe(&appState, &AppState::objectWillChange);
    connect(m_coalescer, &ChangeCoalescer::changed, this, &TrayMenu::refresh);
    m_entries = currentEntries();
    scheduleMinute();
}

std::optional<TrayMenu::Entry> TrayMenu::entry(EntryId id) const
{
    for (const Entry &entry : m_entries) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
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
    case EntryId::RunningTime:
    case EntryId::ErrorLine:
    case EntryId::TimerSeparator:
    case EntryId::TodayTotal:
    case EntryId::TodaySeparator:
    case EntryId::UnsentLine:
    case EntryId::NotesSeparator:
    case EntryId::FirstNoticeLine:
    case EntryId::LoadingLine:
    case EntryId::FirstPlaceholder:
    case EntryId::FirstOffered:
        break;
    }
    for (const auto &[offeredId, entry] : std::as_const(m_offered)) {
        if (offeredId == id) {
            Q_EMIT continueRequested(entry);
            break;
        }
    }
}

void TrayMenu::aboutToShow()
{
    // Not inside the host's call: it waits for the answer, and some hosts
    // freeze their whole bar while they wait.
    QMetaObject::invokeMethod(this, &TrayMenu::shown, Qt::QueuedConnection);
}

void TrayMenu::loadEnded()
{
    if (m_settled)
        return;
    m_settled = true;
    refresh();
    Q_EMIT settled();
}

void TrayMenu::refresh()
{
    QList<Entry> entries = currentEntries();
    scheduleMinute();
    // The panel's refresh loop stores the same things every second: that is
    // no change.
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    Q_EMIT changed();
}

void TrayMenu::onMinuteTurned()
{
    refresh();
}

void TrayMenu::scheduleMinute()
{
    const TimerState &state = m_appState.timerState();
    const std::optional<qint64> elapsed = state.isRunning() ? runningMSecs(state.entry()) : std::nullopt;
    if (!elapsed) {
        m_minute.stop();
        return;
    }
    // A little after the turn, so that the new minute has begun when it fires.
    m_minute.start(int(60'000 - *elapsed % 60'000) + 20);
}

QList<TrayMenu::Entry> TrayMenu::currentEntries()
{
    QList<Entry> entries;
    m_offered.clear();
    // What the store tells about the user's actions, first.
    if (!m_appState.unsentActions().isEmpty())
        entries.append({EntryId::UnsentLine, EntryKind::Text,
                        u"Not sent yet — it will be sent when the service answers"_s});
    const QStringList notice = wrapped(m_appState.notice(), noticeRows);
    for (qsizetype i = 0; i < notice.size(); ++i)
        entries.append({EntryId(int(EntryId::FirstNoticeLine) + int(i)), EntryKind::Text, notice.at(i)});
    if (!entries.isEmpty())
        entries.append({EntryId::NotesSeparator, EntryKind::Separator, {}});
    const qsizetype notes = entries.size();
    const TimerState &state = m_appState.timerState();
    switch (state.kind()) {
    case TimerState::Kind::Running: {
        const TimeEntry &running = state.entry();
        const qint64 seconds = runningMSecs(running).value_or(0) / 1000;
        const QString title = titleOf(running);
        const QString time = Formatters::durationToMinute(seconds);
        entries.append({EntryId::RunningTime, EntryKind::Text, title.isEmpty() ? time : time + u" — "_s + title});
        entries.append({EntryId::StopTimer, EntryKind::Command, u"Stop Timer"_s});
        break;
    }
    case TimerState::Kind::Idle: {
        // The entry that ended last first, then the others as listed, each
        // thing to continue once.
        QList<TimeEntry> recent;
        const std::optional<TimeEntry> latest = TimeEntry::latestEnded(m_appState.todayEntries());
        if (latest)
            recent.append(*latest);
        for (const TimeEntry &entry : m_appState.todayEntries()) {
            if (entry.timeInterval.end)
                recent.append(entry);
        }
        // An id per thing and per place (the Start entry, or one under
        // Continue): hosts keep an item by its id, its label and its place
        // included, and take a layout change as new and gone ids only.
        // GNOME's extension puts the new items in before it takes the gone
        // ones out, so an item kept below a gone one lands too high: the
        // Continue line goes with the Start entry above it.
        QHash<QString, EntryId> ids;
        const auto idOf = [&](const QString &placed) {
            const EntryId id = m_offeredIds.value(placed, EntryId(m_nextOfferedId));
            if (int(id) == m_nextOfferedId)
                ++m_nextOfferedId;
            ids.insert(placed, id);
            return id;
        };
        QSet<QString> seen;
        for (const TimeEntry &entry : std::as_const(recent)) {
            const QString key = continueKey(entry);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            const EntryId id = idOf((m_offered.isEmpty() ? u"start\n"_s : u"continue\n"_s) + key);
            m_offered.append({id, entry});
            if (m_offered.size() == 1 + maxContinueEntries)
                break;
        }
        const EntryId header =
            m_offered.size() > 1 ? idOf(u"header\n"_s + continueKey(m_offered.first().second)) : EntryId();
        m_offeredIds = std::move(ids);
        if (!m_offered.isEmpty()) {
            const auto &[id, first] = m_offered.first();
            const QString description = oneLine(first.description.value_or(QString()));
            const QString project = projectNameOf(first);
            QString label = u"Start \"%1\""_s.arg(description.isEmpty() ? u"No description"_s : description);
            if (!project.isEmpty())
                label += u" · "_s + project;
            entries.append({id, EntryKind::Command, label});
        }
        if (m_offered.size() > 1)
            entries.append({header, EntryKind::Text, u"Continue"_s});
        for (qsizetype i = 1; i < m_offered.size(); ++i) {
            const QString title = titleOf(m_offered.at(i).second);
            entries.append({m_offered.at(i).first, EntryKind::Command, title.isEmpty() ? u"No description"_s : title});
        }
        break;
    }
    case TimerState::Kind::Error:
        entries.append({EntryId::ErrorLine, EntryKind::Text, oneLine(state.message())});
        break;
    case TimerState::Kind::Loading:
        if (m_settled)
            break;
        entries.append({EntryId::LoadingLine, EntryKind::Text, u"Loading…"_s});
        for (int i = 0; i < placeholderRows; ++i)
            entries.append({EntryId(int(EntryId::FirstPlaceholder) + i), EntryKind::Text, placeholder});
        break;
    }
    if (entries.size() > notes)
        entries.append({EntryId::TimerSeparator, EntryKind::Separator, {}});
    // Once the day has been read: before that a total of nothing would be a
    // wrong one.
    if (m_appState.user()) {
        entries.append({EntryId::TodayTotal, EntryKind::Text,
                        u"Today: "_s + Formatters::duration(m_appState.todayTotalSeconds())});
        entries.append({EntryId::TodaySeparator, EntryKind::Separator, {}});
    }
    entries.append({EntryId::OpenPanel, EntryKind::Command, u"Open TallivoMenu"_s});
    entries.append({EntryId::OpenSettings, EntryKind::Command, u"Settings…"_s});
    entries.append({EntryId::Quit, EntryKind::Command, u"Quit"_s});
    return entries;
}

QString TrayMenu::projectNameOf(const TimeEntry &entry) const
{
    if (entry.project)
        return oneLine(entry.project->name);
    if (!entry.projectId)
        return {};
    for (const Project &project : m_appState.projects()) {
        if (project.id == *entry.projectId)
            return oneLine(project.name);
    }
    return {};
}

QString TrayMenu::titleOf(const TimeEntry &entry) const
{
    const QString description = oneLine(entry.description.value_or(QString()));
    const QString project = projectNameOf(entry);
    if (project.isEmpty())
        return description;
    return description.isEmpty() ? project : description + u" · "_s + project;
}
