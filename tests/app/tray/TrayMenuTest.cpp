/*
 * Checks the tray menu from two sides: as a plain list of entries built from an AppState, and as
 * the com.canonical.dbusmenu object a desktop host reads over the session bus. The first kind
 * fills a store, constructs a TrayMenu on it and compares the entries rendered as short strings.
 * The second kind starts a Tray fixture, calls the menu's D-Bus methods through TrayHost, decodes
 * the replies by hand and records the signals the menu sends. State changes reach the menu through
 * the event loop, so a test waits for their effect with the QTRY macros before comparing. The bus
 * connection made once at the start is shared by the tests, while stores, menus and trays are
 * built anew for each data row.
 */
#include "app/tray/TrayMenu.h"
#include "TrayFixture.h"
#include "app/TimerTick.h"
#include "app/tray/MenuBarLabel.h"
#include "app/tray/TrayItem.h"
#include "model/AppState.h"
#include "model/Instant.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Tests address the menu by this path and interface on the service name that the Tray at hand
// reports.
const auto menuPath = u"/MenuBar"_s;
const auto menuInterface = u"com.canonical.dbusmenu"_s;
const auto propertiesInterface = u"org.freedesktop.DBus.Properties"_s;

using EntryId = TrayMenu::EntryId;
// Items by id with their properties, in order.
using ItemProperties = QList<std::pair<int, QVariantMap>>;

// The interval gets a start and no end. The start is passed as text, so that two entries can be
// given exactly the same one when a test must show that nothing else differs.
TimeEntry runningEntry(const QString &id, const QString &start, const std::optional<QString> &description)
{
    TimeEntry entry;
    entry.id = id;
    entry.description = description;
    entry.timeInterval.start = start;
    return entry;
}

// Times are counted back from the present: with seconds 600 and endedSecondsAgo 700 the entry
// began 1300 s ago and ended 700 s ago. Lists built from it therefore have to be given with
// endedSecondsAgo rising to be in most-recent-first order.
TimeEntry finishedEntry(const QString &id, const std::optional<QString> &description,
                        const std::optional<QString> &projectId, qint64 seconds = 600, bool billable = false,
                        qint64 endedSecondsAgo = 60)
{
    TimeEntry entry;
    entry.id = id;
    entry.description = description;
    entry.projectId = projectId;
    entry.billable = billable;
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(-endedSecondsAgo);
    entry.timeInterval.start = Instant::format(end.addSecs(-seconds));
    entry.timeInterval.end = Instant::format(end);
    return entry;
}

// Only the id and the name are filled in; entries refer to the id, and the menu's labels show the
// name.
Project project(const QString &id, const QString &name)
{
    Project project;
    project.id = id;
    project.name = name;
    return project;
}

// Having a user in the store is what makes the day count as loaded in these tests: without one the
// menu shows no total for today.
TallivoUser someUser()
{
    TallivoUser user;
    user.id = u"u1"_s;
    return user;
}

// A start an hour ahead: the running time stays 0m whatever ticks meanwhile.
QString startAhead()
{
    return Instant::format(QDateTime::currentDateTimeUtc().addSecs(3600));
}

// The service name comes from the tray passed in, so a call reaches the menu of that fixture and
// of no other.
QDBusMessage menuCall(const Tray &tray, const QString &method)
{
    return QDBusMessage::createMethodCall(tray.service(), menuPath, menuInterface, method);
}

// One item of a layout as a host reads it: "(ia{sv}av)", children unwrapped.
struct WireItem
{
    // An id of -1 marks an item that has not been read; the root has id 0, so 0 could not serve
    // for that.
    int id = -1;
    QVariantMap properties;
    QList<WireItem> children;
};

// Reads one item and then itself for each child, to whatever depth the reply has. One malformed
// child makes the whole result empty, so that a test cannot pass on half a tree.
std::optional<WireItem> decodeItem(const QDBusArgument &argument)
{
    // The signature is checked before anything is taken out, because reading a QDBusArgument with
    // the wrong types yields default values instead of a failure.
    if (argument.currentSignature() != u"(ia{sv}av)"_s)
        return std::nullopt;
    WireItem item;
    argument.beginStructure();
    // The reads follow the order on the wire: the id, the property map, then the array of
    // children. Each read moves the cursor on, so they cannot be swapped.
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant wrapped;
        argument >> wrapped;
        // Children travel as variants ("av"), so each must be unwrapped first. QtDBus hands over a
        // received structure as a QDBusArgument still to be read, and anything else in the variant
        // is not an item.
        if (!wrapped.variant().canConvert<QDBusArgument>())
            return std::nullopt;
        const std::optional<WireItem> child = decodeItem(wrapped.variant().value<QDBusArgument>());
        if (!child)
            return std::nullopt;
        item.children.append(*child);
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

// Both halves of a GetLayout reply, kept together because a revision tells something only about
// the tree it came with.
struct Layout
{
    uint revision = 0;
    WireItem root;
};

// The defaults ask for everything: from the root (0), to unlimited depth (-1), with no filter on
// property names. A missing reply, an error reply, a wrong number of arguments and an unreadable
// tree all give nullopt, which the tests check before they look inside.
std::optional<Layout> getLayout(const Tray &tray, int parentId = 0, int depth = -1,
                                const QStringList &names = {})
{
    QDBusMessage call = menuCall(tray, u"GetLayout"_s);
    call << parentId << depth << names;
    const std::optional<QDBusMessage> reply = TrayHost::call(call);
    if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().size() != 2)
        return std::nullopt;
    const std::optional<WireItem> root = decodeItem(reply->arguments().at(1).value<QDBusArgument>());
    if (!root)
        return std::nullopt;
    return Layout{reply->arguments().at(0).toUInt(), *root};
}

// Reads "a(ia{sv})".
std::optional<ItemProperties> decodeItemProperties(const QVariant &value)
{
    // A reply of a plain type has no QDBusArgument in it; it is turned away here, and one with
    // other contents by the signature check below.
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(ia{sv})"_s)
        return std::nullopt;
    ItemProperties items;
    argument.beginArray();
    while (!argument.atEnd()) {
        // The pairs are kept as a list and not as a map, so that a comparison also notices a wrong
        // order or an id sent twice.
        std::pair<int, QVariantMap> item;
        argument.beginStructure();
        argument >> item.first >> item.second;
        argument.endStructure();
        items.append(item);
    }
    argument.endArray();
    return items;
}

// Three outcomes are kept apart: true and false are the menu's answer to whether the host should
// read the layout again, nullopt means that no usable answer came.
std::optional<bool> aboutToShow(const Tray &tray, int id)
{
    QDBusMessage call = menuCall(tray, u"AboutToShow"_s);
    call << id;
    const std::optional<QDBusMessage> reply = TrayHost::call(call);
    if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().size() != 1)
        return std::nullopt;
    return reply->arguments().at(0).toBool();
}

// Finds the row by its id and not by its position. The text is empty when no timer runs, as the
// row is not there then.
QString timeLineOf(const WireItem &root)
{
    for (const WireItem &child : root.children) {
        if (child.id == int(EntryId::RunningTime))
            return child.properties.value(u"label"_s).toString();
    }
    return {};
}

// Listens to the menu's signals on the host connection, the way a host does.
class MenuSignalRecorder : public QObject
{
    Q_OBJECT

public:
    explicit MenuSignalRecorder(const QString &service)
    {
        // One slot serves the three signals although their arguments differ, because it takes the
        // whole QDBusMessage. A single failed connection turns connected to false for good, since
        // the results are combined with &=.
        for (const auto &name :
             {u"LayoutUpdated"_s, u"ItemsPropertiesUpdated"_s, u"ItemActivationRequested"_s})
            connected &=
                TrayHost::connection().connect(service, menuPath, menuInterface, name, this, SLOT(record(QDBusMessage)));
    }

    // To be checked before the state is changed: with a failed connection, a test that expects
    // silence would pass for the wrong reason.
    bool connected = true;
    // In order of arrival. Tests clear it to leave out the signals of their own preparation.
    QList<QDBusMessage> messages;

    // The signal names alone, duplicates included, so that one comparison settles which signals
    // came, how many and in what order.
    [[nodiscard]] QStringList names() const
    {
        QStringList names;
        for (const QDBusMessage &message : messages)
            names.append(message.member());
        return names;
    }

public Q_SLOTS:
    void record(const QDBusMessage &message) { messages.append(message); }
};

// One event of EventGroup as a host writes it, "(isvu)", independently of the
// program's own type.
struct HostEvent
{
    // The order of these fields on the wire is set by the stream operators below, not by their
    // order here.
    int id = 0;
    QString eventId;
    // Not empty, or QtDBus cannot learn the signature.
    QDBusVariant data = QDBusVariant(QVariant(QString()));
    uint timestamp = 0;
};

// beginStructure and endStructure put the brackets into "(isvu)"; without them the four values
// would go out side by side and the signature would not be that of one event.
QDBusArgument &operator<<(QDBusArgument &argument, const HostEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

// Needed although the tests only send events: QtDBus registers a type with both operators. It must
// read in the order the other one writes.
const QDBusArgument &operator>>(const QDBusArgument &argument, HostEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// "OpenPanel: Open TallivoMenu", "RunningTime (text): 1:15", "TimerSeparator",
// "Offered: Review" (an entry offered to start again, whatever its id),
// "NoticeLine2 (text): …" (the notice's second line).
QString describe(const TrayMenu::Entry &entry)
{
    // Offered entries are tested for first, as their ids are handed out while the program runs and
    // the text must not depend on the number. For other ids valueToKey gives the enumerator's
    // name, or null for a value without one, which becomes an empty string.
    QString id = TrayMenu::isOffered(entry.id)
                     ? u"Offered"_s
                     : QString::fromLatin1(QMetaEnum::fromType<EntryId>().valueToKey(int(entry.id)));
    // The notice's lines have consecutive ids counted from FirstNoticeLine, so the second has
    // offset 1 and is written "NoticeLine2".
    const int noticeLine = int(entry.id) - int(EntryId::FirstNoticeLine);
    if (noticeLine >= 0 && noticeLine < TrayMenu::noticeRows)
        id = u"NoticeLine%1"_s.arg(noticeLine + 1);
    // The first placeholder has an enumerator and those after it are bare numbers with no name.
    // Both are written "Placeholder", so that the rows read alike.
    if (id.isEmpty() || entry.id == EntryId::FirstPlaceholder)
        id = u"Placeholder"_s;
    switch (entry.kind) {
    case TrayMenu::EntryKind::Command:
        return id + u": "_s + entry.label;
    case TrayMenu::EntryKind::Text:
        return id + u" (text): "_s + entry.label;
    case TrayMenu::EntryKind::Separator:
        break;
    }
    // A separator should carry no label. If one does, this odd text matches none of the expected
    // rows and the comparison shows it.
    return entry.label.isEmpty() ? id : id + u" (separator with a label!)"_s;
}

// Gives the whole menu as a list of strings, so that a failed comparison names the first row that
// differs in readable form.
QStringList describe(const QList<TrayMenu::Entry> &entries)
{
    QStringList described;
    for (const TrayMenu::Entry &entry : entries)
        described.append(describe(entry));
    return described;
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template and has to be
// at global scope. It lets a HostEvent be carried in a QVariant.
Q_DECLARE_METATYPE(HostEvent)

class TrayMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots in the order they are declared, these two once around the
    // others. A slot whose name ends in _data is not a test: it fills the rows with which the slot
    // of the same name runs.
    void initTestCase();
    void cleanupTestCase();

    // The entries, without D-Bus.
    void shouldListTheEntriesOfEachState_data();
    void shouldListTheEntriesOfEachState();
    void shouldShowTheDescriptionOnOneShortLine_data();
    void shouldShowTheDescriptionOnOneShortLine();
    void shouldTellTheStoresNotesFirst_data();
    void shouldTellTheStoresNotesFirst();

    // The menu on the bus.
    void shouldOfferTheWholeMenuInterface_data();
    void shouldOfferTheWholeMenuInterface();
    void shouldServeTheEntriesAsTheLayout_data();
    void shouldServeTheEntriesAsTheLayout();
    void shouldAnswerClicksOnCommandsOnly_data();
    void shouldAnswerClicksOnCommandsOnly();
    void shouldChangeTheTimeOncePerMinute();
    void shouldTellTheHostWhatChanged_data();
    void shouldTellTheHostWhatChanged();
    void shouldSendNothingWhileNothingChanges();
    void shouldStartWhatTheUserSaw();
};

// Qt Test runs no test when this one fails, so a missing session bus is reported once with the
// remedy instead of by each test.
void TrayMenuTest::initTestCase()
{
    QVERIFY2(TrayHost::connect(), "run the tests inside dbus-run-session");
    // The event has to be registered as well as its list: the signature "a(isvu)" is derived from
    // that of the element.
    qDBusRegisterMetaType<HostEvent>();
    qDBusRegisterMetaType<QList<HostEvent>>();
}

void TrayMenuTest::cleanupTestCase()
{
    TrayHost::disconnect();
}

void TrayMenuTest::shouldListTheEntriesOfEachState_data()
{
    QTest::addColumn<TimerState>("timerState");
    QTest::addColumn<QList<TimeEntry>>("today");
    QTest::addColumn<bool>("dayKnown");
    QTest::addColumn<QStringList>("expected");

    // The three commands that close the menu whatever the state; the rows below put the lines of
    // their state in front of them.
    const QStringList always{u"OpenPanel: Open TallivoMenu"_s, u"OpenSettings: Settings…"_s, u"Quit: Quit"_s};
    // Four entries of 600 s and five of 240 s make 2400 + 1200 = 3600 s, hence "1h 0m". The total
    // counts the entries that are folded together or left out of the menu too.
    const QStringList day{u"TodayTotal (text): Today: 1h 0m"_s, u"TodaySeparator"_s};
    // Most recent first, as the service lists them; an hour in all.
    const QList<TimeEntry> recent{
        finishedEntry(u"a1"_s, u"Sketch_the loop"_s, u"p1"_s, 600, true, 60),
        finishedEntry(u"a2"_s, u"Sketch_the loop"_s, u"p1"_s, 600, false, 700), // the same again
        finishedEntry(u"b"_s, u"Review"_s, std::nullopt, 600, false, 1300),
        finishedEntry(u"a3"_s, u"Sketch_the loop"_s, std::nullopt, 600, false, 1900), // another project
        finishedEntry(u"c"_s, std::nullopt, u"p1"_s, 240, false, 2500),
        finishedEntry(u"d"_s, u"<b>D</b>"_s, u"gone"_s, 240, false, 2800), // a project not listed
        finishedEntry(u"e"_s, u"E"_s, std::nullopt, 240, false, 3100),
        finishedEntry(u"f"_s, u"F"_s, std::nullopt, 240, false, 3400),
        finishedEntry(u"g"_s, u"G"_s, std::nullopt, 240, false, 3700), // a sixth to continue: left out
    };

    // Idle with the day not yet known: no total is shown, because "0s" would claim something that
    // has not been loaded.
    QTest::newRow("nothing known") << TimerState::idle() << QList<TimeEntry>() << false << always;
    // Before the first load: as many rows as the day may fill, each as wide
    // as a usual line, for hosts that never grow a menu once built.
    QStringList loading{u"LoadingLine (text): Loading…"_s};
    // The placeholders are Text rows filled with U+2007, the figure space, which is as wide as a
    // digit and, unlike plain blanks, makes a row of a definite width.
    for (int i = 0; i < TrayMenu::placeholderRows; ++i)
        loading.append(u"Placeholder (text): "_s + QString(TrayMenu::maxDescriptionLength - 4, QChar(0x2007)));
    QTest::newRow("loading, before the first load")
        << TimerState::loading() << QList<TimeEntry>() << false << loading + QStringList{u"TimerSeparator"_s} + always;
    // The error's message itself is the row's label, and it stands there with the day still
    // unknown.
    QTest::newRow("an error") << TimerState::error(u"Invalid API key"_s) << QList<TimeEntry>() << false
                              << QStringList{u"ErrorLine (text): Invalid API key"_s, u"TimerSeparator"_s} + always;
    // A known day without entries has a total of 0s, in contrast to the first row, where the day
    // is unknown. There is nothing to offer, so no separator for the timer's part appears either.
    QTest::newRow("idle, nothing today") << TimerState::idle() << QList<TimeEntry>() << true
                                         << QStringList{u"TodayTotal (text): Today: 0s"_s, u"TodaySeparator"_s} +
                                                always;
    // The latest entry becomes the Start row, with its project's name after the dot. a2 has the
    // same description and project and is folded into it, while a3 has no project and gets a row
    // of its own. c has no description and shows its project, and d shows no project name because
    // "gone" is not in the list. Five rows follow "Continue", down to E; f and g have none.
    QTest::newRow("idle, with recent entries")
        << TimerState::idle() << recent << true
        << QStringList{u"Offered: Start \"Sketch_the loop\" · Website"_s,
                       u"Offered (text): Continue"_s,
                       u"Offered: Review"_s,
                       u"Offered: Sketch_the loop"_s,
                       u"Offered: Website"_s,
                       u"Offered: <b>D</b>"_s,
                       u"Offered: E"_s,
                       u"TimerSeparator"_s} +
               day + always;
    // While a timer runs, the time and Stop take the place of the offers, although the same
    // entries are in the store. The total stays at 1h 0m, as a start in the future adds nothing to
    // it.
    QTest::newRow("running")
        << TimerState::running(runningEntry(u"r"_s, startAhead(), u"Draw"_s)) << recent << true
        << QStringList{u"RunningTime (text): 0m — Draw"_s, u"StopTimer: Stop Timer"_s, u"TimerSeparator"_s} + day +
               always;
}

void TrayMenuTest::shouldListTheEntriesOfEachState()
{
    QFETCH(TimerState, timerState);
    QFETCH(QList<TimeEntry>, today);
    QFETCH(bool, dayKnown);
    QFETCH(QStringList, expected);

    // Used for both stores below, so that they end in the same state by the same calls. The user
    // is set only when the day is to be known.
    const auto fill = [&](AppState &state) {
        state.setProjects({project(u"p1"_s, u"Website"_s)});
        state.setTodayEntries(today);
        if (dayKnown)
            state.setUser(someUser());
        state.setTimerState(timerState);
    };
    AppState state;
    fill(state);
    TrayMenu menu(state);
    // Compared at once, without waiting: a menu built on a filled store has its entries as soon as
    // the constructor returns.
    QCOMPARE(describe(menu.entries()), expected);

    // The same when the store comes to that state from another one.
    AppState later;
    // The second store starts on the other side: idle when the row expects a running timer,
    // running otherwise. The menu thus has rows to drop as well as rows to add on its way to the
    // expected list.
    later.setTimerState(timerState.isRunning()
                            ? TimerState::idle()
                            : TimerState::running(runningEntry(u"x"_s, startAhead(), std::nullopt)));
    TrayMenu follower(later);
    fill(later);
    // This menu was built before the store was filled and learns of the changes through the event
    // loop, which QTRY_COMPARE keeps running while it waits.
    QTRY_COMPARE(describe(follower.entries()), expected);
}

void TrayMenuTest::shouldShowTheDescriptionOnOneShortLine_data()
{
    QTest::addColumn<std::optional<QString>>("description");
    QTest::addColumn<QString>("timeLine");

    // No description, an empty one and one of blanks only must look the same: the time alone,
    // without a dangling dash.
    QTest::newRow("none") << std::optional<QString>() << u"1m"_s;
    QTest::newRow("empty") << std::optional<QString>(QString()) << u"1m"_s;
    QTest::newRow("blanks") << std::optional<QString>(u" \t "_s) << u"1m"_s;
    // Each run of white space becomes one blank and the line break at the end disappears, so the
    // label cannot spill over a second line.
    QTest::newRow("lines and tabs") << std::optional<QString>(u"Fix\n\tthe  loop\r\n"_s)
                                    << u"1m — Fix the loop"_s;
    // Plain text: markup and underscores stay as they are (the menu's wire
    // form doubles the underscores).
    QTest::newRow("markup") << std::optional<QString>(u"<b>snake_case</b> &amp; co"_s)
                            << u"1m — <b>snake_case</b> &amp; co"_s;
    // The limit applies to the description alone; the time and the dash in front of it are not
    // counted. 60 characters stay whole.
    QTest::newRow("exactly the longest")
        << std::optional<QString>(QString(60, u'x')) << u"1m — "_s + QString(60, u'x');
    // 61 characters are one too many: 59 are kept and the ellipsis is the 60th, so the shortened
    // text fills the limit exactly.
    QTest::newRow("one longer") << std::optional<QString>(QString(61, u'x'))
                                << u"1m — "_s + QString(59, u'x') + u'…';
    // U+1F600 is two UTF-16 units, at positions 58 and 59: cutting after 59
    // would split it.
    QTest::newRow("a long one with a character cut in half")
        << std::optional<QString>(QString(58, u'x') + u"\U0001F600"_s + QString(10, u'y'))
        << u"1m — "_s + QString(58, u'x') + u'…';
}

void TrayMenuTest::shouldShowTheDescriptionOnOneShortLine()
{
    QFETCH(std::optional<QString>, description);
    QFETCH(QString, timeLine);

    AppState state;
    TimerTick ticker;
    // 75 s before the ticker's instant reads as 1m, as the odd 15 s are dropped. That leaves 45 s
    // before it would turn to 2m, far more than the test takes.
    state.setTimerState(
        TimerState::running(runningEntry(u"e1"_s, Instant::format(ticker.tick().addSecs(-75)), description)));
    TrayMenu menu(state);
    const std::optional<TrayMenu::Entry> line = menu.entry(EntryId::RunningTime);
    // Checked before it is dereferenced, as entry() gives nothing for an id that is not in the
    // menu.
    QVERIFY(line);
    QCOMPARE(line->kind, TrayMenu::EntryKind::Text);
    QCOMPARE(line->label, timeLine);
}

void TrayMenuTest::shouldTellTheStoresNotesFirst_data()
{
    QTest::addColumn<QStringList>("unsent");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QStringList>("expected"); // the rows above the running time

    // The line gives no count, so two waiting actions produce the same single row as one does.
    const QString unsentLine = u"UnsentLine (text): Not sent yet — it will be sent when the service answers"_s;
    QTest::newRow("nothing to tell") << QStringList() << QString() << QStringList();
    // The separator belongs to the notes: it appears with them, and in the first row, with nothing
    // to tell, it is absent.
    QTest::newRow("actions not sent")
        << QStringList{u"a1"_s, u"a2"_s} << QString() << QStringList{unsentLine, u"NotesSeparator"_s};
    // Plain text: the tags stay as they are.
    QTest::newRow("a short notice")
        << QStringList() << u"The start of <b>Fix</b> was sent while\nanother ran"_s
        << QStringList{u"NoticeLine1 (text): The start of <b>Fix</b> was sent while another ran"_s,
                       u"NotesSeparator"_s};
    // Broken between words, each line no wider than a description's.
    QTest::newRow("a notice over two lines, under the unsent line")
        << QStringList{u"a1"_s}
        << u"The stop at 12:04 was not sent: that entry had already been stopped or deleted on the service"_s
        << QStringList{unsentLine, u"NoticeLine1 (text): The stop at 12:04 was not sent: that entry had already been"_s,
                       u"NoticeLine2 (text): stopped or deleted on the service"_s, u"NotesSeparator"_s};
    // The first line has 59 characters, and the next word, "entry", would make it 65, so it moves
    // down. The third is the last one allowed: it is cut in the middle of a word after 59
    // characters, and the ellipsis makes 60.
    QTest::newRow("a notice longer than three lines")
        << QStringList()
        << u"The start of \"Fix the loop\" at 09:30 was sent while another entry ran on the service: that "
           u"entry now runs and the other one was stopped by the service at 09:31, as it stops any entry a "
           u"new one follows"_s
        << QStringList{u"NoticeLine1 (text): The start of \"Fix the loop\" at 09:30 was sent while another"_s,
                       u"NoticeLine2 (text): entry ran on the service: that entry now runs and the other"_s,
                       u"NoticeLine3 (text): one was stopped by the service at 09:31, as it stops any en…"_s,
                       u"NotesSeparator"_s};
}

// The menu is built before there are notes, so the test covers their arrival, their place above
// the timer's rows and their going again.
void TrayMenuTest::shouldTellTheStoresNotesFirst()
{
    QFETCH(QStringList, unsent);
    QFETCH(QString, notice);
    QFETCH(QStringList, expected);

    AppState state;
    state.setUser(someUser());
    state.setTimerState(TimerState::running(runningEntry(u"r"_s, startAhead(), u"Draw"_s)));
    // The first four rows, down to the day's total. Comparing just this many leaves the end of the
    // menu out of the test.
    const QStringList timer{u"RunningTime (text): 0m — Draw"_s, u"StopTimer: Stop Timer"_s, u"TimerSeparator"_s,
                            u"TodayTotal (text): Today: 0s"_s};
    TrayMenu menu(state);
    QCOMPARE(describe(menu.entries()).mid(0, timer.size()), timer);

    // Both notes are set in a row without waiting in between; the test looks at the list that
    // results from the two together.
    state.setUnsentActions(unsent);
    state.setNotice(notice);
    QTRY_COMPARE(describe(menu.entries()).mid(0, expected.size() + timer.size()), expected + timer);
    // No line of theirs wider than a description's.
    for (const TrayMenu::Entry &entry : menu.entries()) {
        // The notice's lines are recognised by their described name, which covers however many
        // there are.
        if (entry.id == EntryId::UnsentLine || describe(entry).startsWith(u"NoticeLine"_s))
            QVERIFY2(entry.label.size() <= TrayMenu::maxDescriptionLength, qPrintable(entry.label));
    }

    // They go when the store has nothing more to tell.
    state.setUnsentActions({});
    state.setNotice(QString());
    QTRY_COMPARE(describe(menu.entries()).mid(0, timer.size()), timer);
}

void TrayMenuTest::shouldOfferTheWholeMenuInterface_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    // The types of the arguments, in, then "->" and out, as introspected
    // (a signal's are all out); a property's access and type.
    QTest::addColumn<QString>("arguments");

    // The arguments are read as the parent's id, the depth and the wanted property names; the
    // answer is the revision and the root item with its children inside.
    QTest::newRow("GetLayout") << u"method"_s << u"GetLayout"_s << u"i, i, as -> u, (ia{sv}av)"_s;
    QTest::newRow("GetGroupProperties") << u"method"_s << u"GetGroupProperties"_s << u"ai, as -> a(ia{sv})"_s;
    QTest::newRow("GetProperty") << u"method"_s << u"GetProperty"_s << u"i, s -> v"_s;
    QTest::newRow("Event") << u"method"_s << u"Event"_s << u"i, s, v, u -> "_s;
    // The only method here that takes a list of structures. It can show up in the introspection
    // only if QtDBus knows the signature of the program's own event type.
    QTest::newRow("EventGroup") << u"method"_s << u"EventGroup"_s << u"a(isvu) -> ai"_s;
    QTest::newRow("AboutToShow") << u"method"_s << u"AboutToShow"_s << u"i -> b"_s;
    QTest::newRow("AboutToShowGroup") << u"method"_s << u"AboutToShowGroup"_s << u"ai -> ai, ai"_s;
    QTest::newRow("ItemsPropertiesUpdated")
        << u"signal"_s << u"ItemsPropertiesUpdated"_s << u" -> a(ia{sv}), a(ias)"_s;
    QTest::newRow("LayoutUpdated") << u"signal"_s << u"LayoutUpdated"_s << u" -> u, i"_s;
    QTest::newRow("ItemActivationRequested") << u"signal"_s << u"ItemActivationRequested"_s << u" -> i, u"_s;
    QTest::newRow("Version") << u"property"_s << u"Version"_s << u"read u"_s;
    QTest::newRow("TextDirection") << u"property"_s << u"TextDirection"_s << u"read s"_s;
    QTest::newRow("Status") << u"property"_s << u"Status"_s << u"read s"_s;
    QTest::newRow("IconThemePath") << u"property"_s << u"IconThemePath"_s << u"read as"_s;
}

void TrayMenuTest::shouldOfferTheWholeMenuInterface()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, arguments);

    Tray tray(TimerState::idle(), Tray::Watcher::WithHost);
    QVERIFY(tray.watcherStarted);
    // Asks for the XML that QtDBus generates for the object, which shows what a host can really
    // call and not what the class declares.
    const std::optional<QDBusMessage> reply = TrayHost::call(QDBusMessage::createMethodCall(
        tray.service(), menuPath, u"org.freedesktop.DBus.Introspectable"_s, u"Introspect"_s));
    QVERIFY(reply);
    QCOMPARE(reply->type(), QDBusMessage::ReplyMessage);

    // QtDBus leaves out, without a word, what it cannot give a signature.
    QXmlStreamReader xml(reply->arguments().at(0).toString());
    // True only between the tags of the menu's interface. The same XML describes the standard
    // interfaces as well, and a member of the same name there must not count.
    bool inInterface = false;
    std::optional<QString> found;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"interface"_s) {
            inInterface = xml.attributes().value(u"name"_s) == menuInterface;
        } else if (xml.isEndElement() && xml.name() == u"interface"_s) {
            inInterface = false;
        } else if (inInterface && xml.isStartElement() && xml.name() == kind &&
                   xml.attributes().value(u"name"_s) == name) {
            // A property has its access and type as attributes and no arg elements, so it is
            // settled here, as in "read u".
            if (kind == u"property"_s) {
                found = xml.attributes().value(u"access"_s).toString() + u' ' +
                        xml.attributes().value(u"type"_s).toString();
                continue;
            }
            QStringList in;
            QStringList out;
            // Reads on to the member's closing tag and gathers its arg elements by direction. The
            // second condition ends the loop when the document breaks off first.
            while (!(xml.isEndElement() && xml.name() == kind) && !xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == u"arg"_s) {
                    const QString type = xml.attributes().value(u"type"_s).toString();
                    // Whatever is not marked "in" counts as out, which covers signals: their
                    // arguments have no "in" direction, and the result begins with " -> ".
                    if (xml.attributes().value(u"direction"_s) == u"in"_s)
                        in.append(type);
                    else
                        out.append(type);
                }
            }
            found = in.join(u", "_s) + u" -> "_s + out.join(u", "_s);
        }
    }
    // Asked before looking at the result, so that XML that cannot be parsed is reported as such
    // and not as a member that is missing.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY2(found, qPrintable(u"no %1 %2 on %3"_s.arg(kind, name, menuPath)));
    QCOMPARE(*found, arguments);
}

void TrayMenuTest::shouldServeTheEntriesAsTheLayout_data()
{
    QTest::addColumn<TimerState>("timerState");
    // id, then the properties a host receives for it (the protocol's defaults left out)
    QTest::addColumn<ItemProperties>("expected");

    // A command has its label and nothing else, as being enabled, visible and of type "standard"
    // are the protocol's defaults. A text row differs from it by "enabled" set to false.
    const std::pair<int, QVariantMap> open{int(EntryId::OpenPanel), {{u"label"_s, u"Open TallivoMenu"_s}}};
    const std::pair<int, QVariantMap> settings{int(EntryId::OpenSettings), {{u"label"_s, u"Settings…"_s}}};
    const std::pair<int, QVariantMap> quit{int(EntryId::Quit), {{u"label"_s, u"Quit"_s}}};
    // The type alone, without a label: this map is compared as a whole, so an empty label sent
    // along would fail the test.
    const QVariantMap separator{{u"type"_s, u"separator"_s}};

    QTest::newRow("idle") << TimerState::idle() << ItemProperties{open, settings, quit};
    // A single underscore would mark a mnemonic and vanish; markup stays text.
    QTest::newRow("running")
        << TimerState::running(runningEntry(u"e1"_s, startAhead(), u"snake_case <b>bold</b> &amp;"_s))
        << ItemProperties{{int(EntryId::RunningTime),
                           {{u"label"_s, u"0m — snake__case <b>bold</b> &amp;"_s}, {u"enabled"_s, false}}},
                          {int(EntryId::StopTimer), {{u"label"_s, u"Stop Timer"_s}}},
                          {int(EntryId::TimerSeparator), separator},
                          open,
                          settings,
                          quit};
}

void TrayMenuTest::shouldServeTheEntriesAsTheLayout()
{
    QFETCH(TimerState, timerState);
    QFETCH(ItemProperties, expected);

    Tray tray(timerState, Tray::Watcher::WithHost);
    QVERIFY(tray.watcherStarted);
    const std::optional<Layout> layout = getLayout(tray);
    QVERIFY(layout);
    QCOMPARE(layout->root.id, 0);
    // "children-display" set to "submenu" is how the protocol marks an item that has children;
    // here the root is the one that has it.
    QCOMPARE(layout->root.properties, (QVariantMap{{u"children-display"_s, u"submenu"_s}}));
    ItemProperties children;
    for (const WireItem &child : layout->root.children) {
        // The children are brought into the form of the expected list, which makes the comparison
        // cover ids, properties and order at once.
        children.append({child.id, child.properties});
        QVERIFY(child.children.isEmpty());
    }
    QCOMPARE(children, expected);

    // Asked item by item, the same; what an item leaves out reads as the default.
    QDBusMessage group = menuCall(tray, u"GetGroupProperties"_s);
    // An empty list of ids asks for all items, and an empty list of names for all properties. The
    // answer is flat: the root comes first, then the children in the layout's order.
    group << QVariant::fromValue(QList<int>()) << QStringList();
    const std::optional<QDBusMessage> groupReply = TrayHost::call(group);
    QVERIFY(groupReply && groupReply->type() == QDBusMessage::ReplyMessage);
    const auto all = decodeItemProperties(groupReply->arguments().at(0));
    QVERIFY(all);
    QCOMPARE(*all, (ItemProperties{{0, layout->root.properties}} + expected));
    for (const auto &[id, properties] : expected) {
        // For the time line "enabled" must give the false that was sent, while for Quit, which
        // sends none, the fallback true is expected. The type of a command reads "standard" in the
        // same way.
        for (const auto &[name, fallback] :
             {std::pair{u"label"_s, QVariant(QString())}, std::pair{u"enabled"_s, QVariant(true)},
              std::pair{u"visible"_s, QVariant(true)}, std::pair{u"type"_s, QVariant(u"standard"_s)}}) {
            QDBusMessage call = menuCall(tray, u"GetProperty"_s);
            call << id << name;
            const std::optional<QDBusMessage> reply = TrayHost::call(call);
            QVERIFY(reply && reply->type() == QDBusMessage::ReplyMessage);
            // The method's answer is itself a variant, so the value has to be taken out of the
            // QDBusVariant before it can be compared.
            QCOMPARE(qdbus_cast<QDBusVariant>(reply->arguments().at(0)).variant(),
                     properties.value(name, fallback));
        }
    }

    // Only the properties asked for; no children at depth 0.
    const std::optional<Layout> labels = getLayout(tray, 0, -1, {u"label"_s});
    QVERIFY(labels);
    QCOMPARE(labels->root.children.size(), expected.size());
    // A separator has no label, so with the filter on it must still be listed, with an empty map,
    // and not be dropped from the layout.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVariantMap onlyLabel;
        if (expected.at(i).second.contains(u"label"_s))
            onlyLabel.insert(u"label"_s, expected.at(i).second.value(u"label"_s));
        QCOMPARE(labels->root.children.at(i).properties, onlyLabel);
    }
    const std::optional<Layout> rootOnly = getLayout(tray, 0, 0);
    QVERIFY(rootOnly);
    QVERIFY(rootOnly->root.children.isEmpty());
    // Reading does not count as a change: after several calls with different arguments the
    // revision is still that of the first layout.
    QCOMPARE(rootOnly->revision, layout->revision);

    // The menu's own properties.
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(tray.service(), menuPath, propertiesInterface, u"GetAll"_s);
    getAll << menuInterface;
    const std::optional<QDBusMessage> allReply = TrayHost::call(getAll);
    QVERIFY(allReply && allReply->type() == QDBusMessage::ReplyMessage);
    const auto menuProperties = qdbus_cast<QVariantMap>(allReply->arguments().at(0));
    // Compared as an unsigned number, matching the "u" that the introspection gives for this
    // property.
    QCOMPARE(menuProperties.value(u"Version"_s), QVariant(3u));
    QCOMPARE(menuProperties.value(u"TextDirection"_s), QVariant(u"ltr"_s));
    QCOMPARE(menuProperties.value(u"Status"_s), QVariant(u"normal"_s));
    QCOMPARE(menuProperties.value(u"IconThemePath"_s).toStringList(), QStringList());
}

void TrayMenuTest::shouldAnswerClicksOnCommandsOnly_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("eventId");
    QTest::addColumn<bool>("inAGroup");   // sent through EventGroup rather than Event
    QTest::addColumn<QString>("request"); // the TrayMenu signal that must follow; empty for none
    QTest::addColumn<QList<int>>("idErrors");
    QTest::addColumn<QString>("continued"); // the entry a continueRequested carries

    const auto clicked = u"clicked"_s;
    const QList<int> none;
    // The columns are: timer running, item id, event, sent in a group or alone, the request to
    // follow, the ids reported back, and the entry to be continued.
    QTest::newRow("Open") << false << int(EntryId::OpenPanel) << clicked << false << u"openPanelRequested"_s
                          << none << QString();
    QTest::newRow("Stop") << true << int(EntryId::StopTimer) << clicked << false << u"stopTimerRequested"_s
                          << none << QString();
    // Negative: the entry offered in that place (-1 the first), by its id.
    QTest::newRow("Start the latest") << false << -1 << clicked << false << u"continueRequested"_s << none
                                      << u"latest"_s;
    QTest::newRow("Continue the second, in a group")
        << false << -2 << clicked << true << u"continueRequested"_s << none << u"second"_s;
    QTest::newRow("Settings, in a group") << false << int(EntryId::OpenSettings) << clicked << true
                                          << u"openSettingsRequested"_s << none << QString();
    QTest::newRow("Quit, in a group")
        << false << int(EntryId::Quit) << clicked << true << u"quitRequested"_s << none << QString();
    // Only "clicked" sets something off; hovering over an existing command is accepted without a
    // request.
    QTest::newRow("Quit hovered") << false << int(EntryId::Quit) << u"hovered"_s << false << QString() << none
                                  << QString();
    // Id 0 is the root, to which hosts send "opened". It is a known item, so the group's answer
    // names no faulty id.
    QTest::newRow("the menu opened") << false << 0 << u"opened"_s << true << QString() << none << QString();
    QTest::newRow("the time line") << true << int(EntryId::RunningTime) << clicked << false << QString() << none
                                   << QString();
    QTest::newRow("the day's total") << true << int(EntryId::TodayTotal) << clicked << false << QString() << none
                                     << QString();
    QTest::newRow("a separator") << true << int(EntryId::TimerSeparator) << clicked << false << QString() << none
                                 << QString();
    // A host may still show the menu of a moment ago.
    QTest::newRow("Stop, gone since")
        << false << int(EntryId::StopTimer) << clicked << false << QString() << none << QString();
    // The same click as in the row above, but EventGroup has a list of unknown ids in its answer,
    // so here the missing item is named. Event answers with nothing and cannot tell.
    QTest::newRow("Stop, gone since, in a group") << false << int(EntryId::StopTimer) << clicked << true
                                                  << QString() << QList<int>{int(EntryId::StopTimer)} << QString();
    // With a timer running nothing is offered, so the first offered id finds no entry and no
    // second timer is started.
    QTest::newRow("Start, gone since")
        << true << int(EntryId::FirstOffered) << clicked << false << QString() << none << QString();
    QTest::newRow("no such id") << false << 99 << clicked << true << QString() << QList<int>{99} << QString();
}

void TrayMenuTest::shouldAnswerClicksOnCommandsOnly()
{
    QFETCH(bool, running);
    QFETCH(int, id);
    QFETCH(QString, eventId);
    QFETCH(bool, inAGroup);
    QFETCH(QString, request);
    QFETCH(QList<int>, idErrors);
    QFETCH(QString, continued);

    Tray tray(running ? TimerState::running(runningEntry(u"e1"_s, startAhead(), u"Sketch"_s))
                      : TimerState::idle(),
              Tray::Watcher::WithHost);
    QVERIFY(tray.watcherStarted);
    tray.state.setUser(someUser());
    // Two entries that differ in description and project, so that they are not folded into one and
    // there is both a first and a second place to click.
    tray.state.setTodayEntries({finishedEntry(u"latest"_s, u"Sketch"_s, u"p1"_s, 600, true),
                                finishedEntry(u"second"_s, u"Review"_s, std::nullopt, 600, false, 700)});
    // The day's total appears once the menu has taken in the user and the entries. Before that,
    // the offered rows the click needs might not be there.
    QTRY_VERIFY(tray.menu->entry(EntryId::TodayTotal));
    if (id < 0) {
        QList<int> offered;
        for (const TrayMenu::Entry &entry : tray.menu->entries()) {
            // The "Continue" heading counts as offered too but is a Text row. Without the check on
            // the kind it would take the second place.
            if (TrayMenu::isOffered(entry.id) && entry.kind == TrayMenu::EntryKind::Command)
                offered.append(int(entry.id));
        }
        // -1 becomes index 0 and -2 index 1. A place that does not exist gives 0, the root's id,
        // which the next line turns into a failure.
        id = offered.value(-id - 1, 0);
        QVERIFY(id != 0);
    }
    // Requests are counted by signal name, so that a signal nobody expected leaves an entry as
    // well and spoils the comparison at the end.
    QMap<QString, int> requests;
    QStringList continuedIds;
    connect(tray.menu.get(), &TrayMenu::continueRequested, this, [&](const TimeEntry &entry) {
        ++requests[u"continueRequested"_s];
        continuedIds.append(entry.id);
    });
    connect(tray.menu.get(), &TrayMenu::openPanelRequested, this,
            [&] { ++requests[u"openPanelRequested"_s]; });
    connect(tray.menu.get(), &TrayMenu::stopTimerRequested, this,
            [&] { ++requests[u"stopTimerRequested"_s]; });
    connect(tray.menu.get(), &TrayMenu::openSettingsRequested, this,
            [&] { ++requests[u"openSettingsRequested"_s]; });
    connect(tray.menu.get(), &TrayMenu::quitRequested, this, [&] { ++requests[u"quitRequested"_s]; });

    // Holds an empty string because a variant with nothing in it has no D-Bus signature and could
    // not be sent.
    const QDBusVariant noData{QVariant(QString())};
    const uint timestamp = 4711;
    if (inAGroup) {
        QDBusMessage call = menuCall(tray, u"EventGroup"_s);
        call << QVariant::fromValue(QList<HostEvent>{{id, eventId, noData, timestamp}});
        const std::optional<QDBusMessage> reply = TrayHost::call(call);
        QVERIFY(reply);
        QCOMPARE(reply->type(), QDBusMessage::ReplyMessage);
        QCOMPARE(qdbus_cast<QList<int>>(reply->arguments().at(0)), idErrors);
    } else {
        QDBusMessage call = menuCall(tray, u"Event"_s);
        // The QDBusVariant is wrapped in a QVariant once more so that it goes out as a single
        // argument of type "v", as the method expects.
        call << id << eventId << QVariant::fromValue(noData) << timestamp;
        const std::optional<QDBusMessage> reply = TrayHost::call(call);
        QVERIFY(reply);
        QCOMPARE(reply->type(), QDBusMessage::ReplyMessage);
        // Event gives no ids back, so a row sent this way has to expect none; this guards the
        // table itself.
        QCOMPARE(idErrors, QList<int>());
    }

    // A click on Open afterwards: once its request is in, the event above has
    // been dealt with too.
    QDBusMessage sentinel = menuCall(tray, u"Event"_s);
    sentinel << int(EntryId::OpenPanel) << u"clicked"_s << QVariant::fromValue(noData) << timestamp;
    QVERIFY(TrayHost::call(sentinel));
    // The sentinel adds one request to open the panel. When the event under test was itself such a
    // click, two must have come.
    const int opens = request == u"openPanelRequested"_s ? 2 : 1;
    QTRY_COMPARE(requests.value(u"openPanelRequested"_s), opens);

    QMap<QString, int> expected{{u"openPanelRequested"_s, opens}};
    if (!request.isEmpty() && request != u"openPanelRequested"_s)
        expected.insert(request, 1);
    // The whole map is compared, which also rules out a request that came twice or one that
    // belongs to another command.
    QCOMPARE(requests, expected);
    QCOMPARE(continuedIds, continued.isEmpty() ? QStringList() : QStringList{continued});
}

void TrayMenuTest::shouldChangeTheTimeOncePerMinute()
{
    Tray tray(TimerState::idle(), Tray::Watcher::WithHost);
    QVERIFY(tray.watcherStarted);
    // Connected before the timer starts, so that the LayoutUpdated of the start is the first
    // signal in the list.
    MenuSignalRecorder recorder(tray.service());
    QVERIFY(recorder.connected);
    QSignalSpy shown(tray.menu.get(), &TrayMenu::shown);

    // The minute turns about 1.5 s from now.
    const TimeEntry entry = runningEntry(
        u"e1"_s, Instant::format(QDateTime::currentDateTimeUtc().addMSecs(-58'500)), u"Sketch the loop"_s);
    tray.state.setTimerState(TimerState::running(entry));
    QTRY_COMPARE(recorder.names(), QStringList{u"LayoutUpdated"_s});
    std::optional<Layout> layout = getLayout(tray);
    QVERIFY(layout);
    // Kept to show at the end that the new minute altered a label and not the structure: the
    // revision must still be this one.
    const uint started = layout->revision;
    QCOMPARE(timeLineOf(layout->root), u"0m — Sketch the loop"_s);

    // Once the day has been loaded, opening the menu is answered at once,
    // with nothing to fetch again; the menu hears of it after the answer.
    tray.menu->loadEnded();
    const std::optional<bool> answer = aboutToShow(tray, 0);
    QVERIFY(answer);
    QCOMPARE(*answer, false);
    QTRY_COMPARE(shown.count(), 1);
    QDBusMessage group = menuCall(tray, u"AboutToShowGroup"_s);
    // The root exists and 99 does not. The first list of the answer, the items to be read again,
    // must be empty and the second must name 99 alone.
    group << QVariant::fromValue(QList<int>{0, 99});
    const std::optional<QDBusMessage> groupReply = TrayHost::call(group);
    QVERIFY(groupReply && groupReply->type() == QDBusMessage::ReplyMessage);
    QCOMPARE(qdbus_cast<QList<int>>(groupReply->arguments().at(0)), QList<int>());
    QCOMPARE(qdbus_cast<QList<int>>(groupReply->arguments().at(1)), QList<int>{99});
    // The group counts as one more showing, not one per id, so the count goes from 1 to 2.
    QTRY_COMPARE(shown.count(), 2);

    // Four seconds, four ticks: one change, at the turn of the minute, and the
    // host learns the new label from it.
    QTest::qWait(4000);
    QCOMPARE(recorder.names(), (QStringList{u"LayoutUpdated"_s, u"ItemsPropertiesUpdated"_s}));
    const auto announced = decodeItemProperties(recorder.messages.at(1).arguments().at(0));
    QVERIFY(announced);
    // The menu announces the row's full set of properties, "enabled" included, and not just the
    // label that changed.
    const QVariantMap timeLine{{u"label"_s, u"1m — Sketch the loop"_s}, {u"enabled"_s, false}};
    QCOMPARE(*announced, (ItemProperties{{int(EntryId::RunningTime), timeLine}}));
    layout = getLayout(tray);
    QVERIFY(layout);
    QCOMPARE(layout->revision, started);
    QCOMPARE(timeLineOf(layout->root), u"1m — Sketch the loop"_s);
}

void TrayMenuTest::shouldTellTheHostWhatChanged_data()
{
    QTest::addColumn<TimerState>("before");
    QTest::addColumn<TimerState>("after");
    QTest::addColumn<QString>("signal"); // empty for none
    QTest::addColumn<int>("changedId");  // the item an ItemsPropertiesUpdated names
    QTest::addColumn<QString>("label");  // and its new label

    // One start for all rows: were it computed anew each time, the entries of a pair could differ
    // in it and "the same entry again" would no longer be the same.
    const QString ahead = startAhead();
    const auto sketch = TimerState::running(runningEntry(u"e1"_s, ahead, u"Sketch"_s));
    const int timeLine = int(EntryId::RunningTime);
    // A change in which rows exist calls for LayoutUpdated. The last two columns are of no use
    // then and hold fillers.
    QTest::newRow("a timer starts") << TimerState::idle() << sketch << u"LayoutUpdated"_s << 0 << QString();
    QTest::newRow("the timer stops") << sketch << TimerState::idle() << u"LayoutUpdated"_s << 0 << QString();
    QTest::newRow("stopping") << sketch << TimerState::loading() << u"LayoutUpdated"_s << 0 << QString();
    QTest::newRow("the service fails")
        << sketch << TimerState::error(u"Offline"_s) << u"LayoutUpdated"_s << 0 << QString();
    QTest::newRow("its description changes")
        << sketch << TimerState::running(runningEntry(u"e1"_s, ahead, u"Sketch the loop"_s))
        << u"ItemsPropertiesUpdated"_s << timeLine << u"0m — Sketch the loop"_s;
    // Another entry, but the same rows: the ids in the menu belong to places like RunningTime and
    // not to the entry, so a new label is enough.
    QTest::newRow("another entry runs")
        << sketch << TimerState::running(runningEntry(u"e2"_s, ahead, u"Review"_s)) << u"ItemsPropertiesUpdated"_s
        << timeLine << u"0m — Review"_s;
    QTest::newRow("another failure") << TimerState::error(u"Offline"_s) << TimerState::error(u"Invalid API key"_s)
                                     << u"ItemsPropertiesUpdated"_s << int(EntryId::ErrorLine)
                                     << u"Invalid API key"_s;
    // The panel's refresh stores the running entry again every second.
    QTest::newRow("the same entry again") << sketch
                                          << TimerState::running(runningEntry(u"e1"_s, ahead, u"Sketch"_s))
                                          << QString() << 0 << QString();
    // The rows that held the day's places before the first load go.
    QTest::newRow("first loaded, idle, nothing today")
        << TimerState::loading() << TimerState::idle() << u"LayoutUpdated"_s << 0 << QString();
}

void TrayMenuTest::shouldTellTheHostWhatChanged()
{
    QFETCH(TimerState, before);
    QFETCH(TimerState, after);
    QFETCH(QString, signal);
    QFETCH(int, changedId);
    QFETCH(QString, label);

    Tray tray(before, Tray::Watcher::WithHost);
    QVERIFY(tray.watcherStarted);
    // Read before the change, so that the revision in the signal can be compared with the one
    // before it.
    const std::optional<Layout> initial = getLayout(tray);
    QVERIFY(initial);
    MenuSignalRecorder recorder(tray.service());
    QVERIFY(recorder.connected);

    tray.state.setTimerState(after);
    // Then a change that certainly goes out: once it is heard, whatever the
    // first one sent has arrived too.
    const TimerState marker = after.isRunning()
                                  ? TimerState::idle()
                                  : TimerState::running(runningEntry(u"m"_s, startAhead(), std::nullopt));
    // Without this the menu could take in both changes together and send one signal for the two,
    // and the first change could not be told from the marker.
    QCoreApplication::processEvents(); // the menu takes in the first change on its own
    tray.state.setTimerState(marker);
    // When the first change is to send nothing, the marker's signal must stand alone. This proves
    // the silence without waiting for a fixed time.
    const QStringList expected =
        signal.isEmpty() ? QStringList{u"LayoutUpdated"_s} : QStringList{signal, u"LayoutUpdated"_s};
    QTRY_COMPARE(recorder.names(), expected);

    if (signal == u"LayoutUpdated"_s) {
        const QDBusMessage &updated = recorder.messages.at(0);
        QCOMPARE(updated.arguments().size(), 2);
        // The revision goes up by exactly one for a change, and the parent named after it is 0, so
        // the host reads the whole menu again.
        QCOMPARE(updated.arguments().at(0).toUInt(), initial->revision + 1);
        QCOMPARE(updated.arguments().at(1).toInt(), 0);
    } else if (signal == u"ItemsPropertiesUpdated"_s) {
        // Only one text changed, and the host learns its new label.
        const QDBusMessage &updated = recorder.messages.at(0);
        QCOMPARE(updated.arguments().size(), 2);
        const auto items = decodeItemProperties(updated.arguments().at(0));
        QVERIFY(items);
        const QVariantMap line{{u"label"_s, label}, {u"enabled"_s, false}};
        QCOMPARE(*items, (ItemProperties{{changedId, line}}));
        // The second argument lists properties that were removed. The check is on its type, which
        // has to be right even when there is nothing to list.
        QCOMPARE(updated.arguments().at(1).value<QDBusArgument>().currentSignature(), u"a(ias)"_s);
    }
    // The marker's layout, under the revision its signal named.
    const std::optional<Layout> final = getLayout(tray);
    QVERIFY(final);
    QCOMPARE(final->revision, recorder.messages.last().arguments().at(0).toUInt());
    // Six rows with a timer running: the time, Stop, a separator and the three closing commands.
    // Three when idle. No user is set in this test, so the day's total adds nothing.
    QCOMPARE(final->root.children.size(), marker.isRunning() ? 6 : 3);
}

void TrayMenuTest::shouldSendNothingWhileNothingChanges()
{
    Tray tray(TimerState::idle(), Tray::Watcher::WithHost);
    QVERIFY(tray.watcherStarted);
    MenuSignalRecorder recorder(tray.service());
    QVERIFY(recorder.connected);
    // 75 s before the tick shows 1m, and the next minute is 45 s away. No turn of the minute falls
    // into the few seconds observed here, so a signal could not be put down to it.
    const TimeEntry entry =
        runningEntry(u"e1"_s, Instant::format(tray.ticker.tick().addSecs(-75)), u"Sketch the loop"_s);
    tray.state.setTimerState(TimerState::running(entry));
    QTRY_COMPARE(recorder.names(), QStringList{u"LayoutUpdated"_s});
    // The start of the timer was announced rightly; from here on the list must stay empty.
    recorder.messages.clear();

    // A timer runs and the panel's refresh stores it again at every tick, as
    // when the panel is open; the menu stays closed.
    QSignalSpy ticks(&tray.ticker, &TimerTick::objectWillChange);
    // Stores an equal entry at each tick. The store is written to, but nothing the menu shows has
    // changed, and that must not reach the bus.
    connect(&tray.ticker, &TimerTick::objectWillChange, this,
            [&] { tray.state.setTimerState(TimerState::running(entry)); });
    // Three ticks are enough to show a signal per tick. The timeout leaves room for them at one a
    // second.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 4500);
    QTest::qWait(200); // room for anything still on its way
    QCOMPARE(recorder.names(), QStringList());

    // The same recorder hears a real change.
    tray.state.setTimerState(TimerState::idle());
    // Shows that the connection was alive all the time, so that the empty list above means silence
    // and not a deaf recorder.
    QTRY_COMPARE(recorder.names(), QStringList{u"LayoutUpdated"_s});
}

void TrayMenuTest::shouldStartWhatTheUserSaw()
{
    Tray tray(TimerState::idle(), Tray::Watcher::WithHost);
    QVERIFY(tray.watcherStarted);
    tray.state.setUser(someUser());
    tray.state.setProjects({project(u"p1"_s, u"Alpha"_s), project(u"p2"_s, u"Beta"_s)});
    tray.state.setTodayEntries({finishedEntry(u"w"_s, u"Write report"_s, u"p1"_s, 600, false, 60),
                                finishedEntry(u"p"_s, u"Plan sprint"_s, u"p2"_s, 600, false, 700),
                                finishedEntry(u"c"_s, u"Call the bank"_s, std::nullopt, 600, false, 1300)});
    // Looks an entry up by the label the user sees. It gives 0 when there is none, which cannot be
    // mistaken for an entry, as 0 is the root.
    const auto idOf = [&](const QString &label) {
        for (const TrayMenu::Entry &entry : tray.menu->entries()) {
            if (entry.label == label)
                return int(entry.id);
        }
        return 0;
    };
    QTRY_VERIFY(idOf(u"Plan sprint · Beta"_s) != 0);
    // The two ids are kept as a host would keep them and are clicked later, after the list has
    // changed.
    const int plan = idOf(u"Plan sprint · Beta"_s);
    const int write = idOf(u"Start \"Write report\" · Alpha"_s);
    QStringList continued;
    connect(tray.menu.get(), &TrayMenu::continueRequested, this,
            [&](const TimeEntry &entry) { continued.append(entry.id); });
    MenuSignalRecorder recorder(tray.service());
    QVERIFY(recorder.connected);
    // The result tells whether an answer came, not whether something started: a click on an id
    // that is gone is answered as well. What started is read from the list of continued entries.
    const auto click = [&](int id) {
        QDBusMessage call = menuCall(tray, u"Event"_s);
        call << id << u"clicked"_s << QVariant::fromValue(QDBusVariant(QVariant(QString()))) << 4711u;
        return TrayHost::call(call).has_value();
    };

    // A load lands while the menu is open and the entries move; the host
    // still shows what it showed, and its clicks start what the user saw.
    tray.state.setTodayEntries({finishedEntry(u"a"_s, u"Acceptance run"_s, std::nullopt, 600, false, 30),
                                finishedEntry(u"w"_s, u"Write report"_s, u"p1"_s, 600, false, 60),
                                finishedEntry(u"p"_s, u"Plan sprint"_s, u"p2"_s, 600, false, 700),
                                finishedEntry(u"c"_s, u"Call the bank"_s, std::nullopt, 600, false, 1300)});
    QTRY_VERIFY(idOf(u"Start \"Acceptance run\""_s) != 0);
    // The entry went from the second place among the offers to the third and kept its id, because
    // it is still a row to continue.
    QCOMPARE(idOf(u"Plan sprint · Beta"_s), plan);
    QVERIFY(click(plan));
    QTRY_COMPARE(continued, QStringList{u"p"_s});
    // An entry that changed places changed ids (hosts keep an item's label
    // and place by its id): the Start entry of a moment ago starts nothing,
    // not what took its place.
    QVERIFY(idOf(u"Write report · Alpha"_s) != 0);
    // This entry was the Start row and is now one to continue, so it got another id and the old
    // one stands for nothing.
    QVERIFY(idOf(u"Write report · Alpha"_s) != write);
    QVERIFY(click(write));
    // Gives a wrongly sent request time to arrive before the list is found unchanged. The new id,
    // clicked next, does start the entry.
    QTest::qWait(100);
    QCOMPARE(continued, QStringList{u"p"_s});
    QVERIFY(click(idOf(u"Write report · Alpha"_s)));
    QTRY_COMPARE(continued, (QStringList{u"p"_s, u"w"_s}));

    // An entry no longer listed starts nothing, and the host is told to read
    // the menu again; its id names no other entry later.
    tray.state.setTodayEntries({finishedEntry(u"a"_s, u"Acceptance run"_s, std::nullopt, 600, false, 30),
                                finishedEntry(u"w"_s, u"Write report"_s, u"p1"_s, 600, false, 60)});
    QTRY_COMPARE(idOf(u"Plan sprint · Beta"_s), 0);
    // Cleared after the menu has dropped the row, so that the LayoutUpdated of that change, once
    // recorded, is not taken for the one the click must bring.
    recorder.messages.clear();
    QVERIFY(click(plan));
    QTRY_VERIFY(recorder.names().contains(u"LayoutUpdated"_s));
    QTest::qWait(100);
    QCOMPARE(continued, (QStringList{u"p"_s, u"w"_s}));
    tray.state.setTodayEntries({finishedEntry(u"n"_s, u"New thing"_s, std::nullopt, 600, false, 10),
                                finishedEntry(u"a"_s, u"Acceptance run"_s, std::nullopt, 600, false, 30)});
    QTRY_VERIFY(idOf(u"Start \"New thing\""_s) != 0);
    // The id of the dropped entry is not handed out again, so a host that still shows the old row
    // cannot start the new entry by it.
    QVERIFY(idOf(u"Start \"New thing\""_s) != plan);
}

// Supplies main() with an application object, which the event loop and QtDBus need. The moc file
// is included below because the classes with Q_OBJECT are defined in this source file and not in a
// header.
QTEST_MAIN(TrayMenuTest)
#include "TrayMenuTest.moc"
