#include "ui/menubar/MenuBarView.h"
#include "QuitWatch.h"
#include "ServiceFixture.h"
#include "model/AppState.h"
#include "model/Instant.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"
#include "ui/common/ElidedComboBox.h"
#include "ui/common/ElidedLabel.h"
#include "ui/menubar/MenuBarController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace {
// The default colour is what shouldShowTheRunningEntry compares with: #1E88E5 is QColor(30, 136,
// 229). Change one and the other has to follow.
Project project(const QString &id, const QString &name, bool archived = false,
                const QString &color = u"#1E88E5"_s)
{
    return Project{id, name, color, archived, false, u"ws-1"_s};
}

// Counts from local midnight and only then converts to UTC, so the time falls on the user's today
// in any time zone. Two hours east of UTC, 90 seconds gives 22:01:30 of the day before, written in
// UTC.
QString sinceStartOfToday(qint64 seconds)
{
    return QDate::currentDate().startOfDay().addSecs(seconds).toUTC().toString(Qt::ISODate);
}

// Builds an entry that starts at local midnight. A finished one lasts 90 seconds, a length the
// expected durations and totals rely on; an unfinished one has no end, which is what makes it the
// running entry. A missing description and an empty one are kept apart, because the recent rows
// show them differently.
TimeEntry entry(const QString &id, std::optional<QString> description, bool finished,
                std::optional<Project> embedded = std::nullopt)
{
    TimeEntry value;
    value.id = id;
    value.description = std::move(description);
    value.timeInterval.start = sinceStartOfToday(0);
    if (finished)
        value.timeInterval.end = sinceStartOfToday(90);
    value.project = std::move(embedded);
    // Reads the id from value.project, as embedded has been moved from by now. The id is set only
    // together with an embedded project; a test that wants an id alone sets it afterwards.
    if (value.project)
        value.projectId = value.project->id;
    return value;
}

// A panel over its own store. Nothing here shows the panel, so the controller
// never loads; the client points at an address nothing is asked of.
struct PanelFixture
{
    // The random part of the name gives each fixture keyring items of its own, so that tests don't
    // see what another one stored.
    PanelFixture()
        : keychain(u"tallivo-view-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , client(keychain, TallivoService::Options{.baseUrl = u"https://127.0.0.1:9/api/v1"_s})
        , controller(state, client, keychain)
        , view(state, controller, [this] { ++settingsOpened; })
    {}

    // Looks a child up by type and name, and ends the whole run when there is none, so callers may
    // use the result without a check. Where several children share a name, such as the recent
    // rows' labels, one of them is returned; tests that care which one search inside a row
    // instead.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        T *child = view.findChild<T *>(name);
        if (!child)
            qFatal("no child named %s", qPrintable(name));
        return child;
    }

    // Asks whether the child would be visible if the panel were. isVisible() would be false for
    // every child here, because the panel itself is not shown.
    bool shows(const QString &name) const { return find(name)->isVisibleTo(&view); }

    // Hidden dividers stay children of the panel, so they are found as well and have to be left
    // out of the count.
    int visibleDividers() const
    {
        int count = 0;
        for (QFrame *line : view.findChildren<QFrame *>(u"divider"_s))
            count += line->isVisibleTo(&view) ? 1 : 0;
        return count;
    }

    QList<QWidget *> rows() const { return view.findChildren<QWidget *>(u"entryRow"_s); }

    // The order of these members matters: C++ builds them as declared, whatever the initialiser
    // list says. The store, keyring and client have to exist before the controller that takes
    // them, and the view comes last, so that it is also destroyed first, before the store and
    // controller it was given.
    AppState state;
    KeychainService keychain;
    TallivoService client;
    MenuBarController controller;
    int settingsOpened = 0;
    MenuBarView view;
};
// What the tooltip of `target` shows on a hover at `pos`: Qt's own tooltip is
// opened and its text read back the way its label draws it, as markup when Qt
// takes it for some. Empty when no tooltip opens.
QString toolTipShown(QWidget *target, const QPoint &pos)
{
    // The event goes straight to the widget and is handled before sendEvent returns, so there is
    // no hover delay to wait for and the real mouse position plays no part.
    QHelpEvent hover(QEvent::ToolTip, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &hover);
    QLabel *tip = nullptr;
    // Qt's tooltip label is a private class, so it is recognised by its class name among the
    // top-level windows. The visibility check skips a tip that was closed but still exists.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->inherits("QTipLabel") && window->isVisible())
            tip = qobject_cast<QLabel *>(window);
    }
    if (!tip)
        return {};
    QString shown = tip->text();
    // Follows the choice QLabel makes itself between plain text and markup. If a tip held
    // "<b>bold</b>" unescaped, this would return "bold", and the comparison with the original text
    // would fail as it should.
    if (tip->textFormat() == Qt::RichText ||
        (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(shown))) {
        QTextDocument document;
        document.setHtml(shown);
        shown = document.toPlainText();
    }
    QToolTip::hideText();
    return shown;
}

// Where a long text from the service is put.
enum class LongText
{
    RunningDescription,
    RunningProject,
    PickerEntry,
    RecentEntry,
    UserName
};

// Clicks `button` from inside the application's event loop, where a user's
// click arrives (QCoreApplication::quit() does nothing outside it); returns
// whether the click asked the application to quit.
bool clickInTheEventLoop(QAbstractButton *button)
{
    // The watch has to exist before the loop starts, or a quit asked for by the click would go
    // unnoticed. Only the click itself is sure to be handled on return: answers from the service
    // may still be under way, so callers wait for those on their own.
    QuitWatch watch;
    QTimer::singleShot(0, button, [button] {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::exit(); // ends the loop whether or not the click did
    });
    QCoreApplication::exec();
    return watch.quitAsked;
}

// What a button of the panel must bring about.
enum class Effect
{
    OpensSettings,
    Loads,
    Starts,
    Stops,
    Quits
};

// A panel over its own store, with a controller that talks to the stand-in
// service over TLS and reads its own items in the test keyring; when asked, a
// workspace and a key are stored there and the service runs a timer.
struct WiredPanelFixture : ServiceFixture
{
    // The body runs after the members below are built, so the controller and the view already
    // exist when the service's data and the key are put in place. That works because the tests
    // load by opening the panel afterwards; a test may still replace the data before it calls
    // popUpAt.
    WiredPanelFixture(bool configured, bool running)
    {
        standIn.setUser(sampleUser());
        standIn.setProjects(u"ws-1"_s, QJsonArray{});
        QJsonArray entries;
        if (running) {
            // A null end is what makes this entry the running one. It has no description, and it
            // comes before the finished entry, so the list runs from newest to oldest.
            entries.append(QJsonObject{
                {u"id"_s, u"running"_s},
                {u"timeInterval"_s,
                 QJsonObject{{u"start"_s, Instant::format(QDateTime::currentDateTimeUtc().addSecs(-60))},
                             {u"end"_s, QJsonValue::Null}}},
                {u"billable"_s, false},
                {u"userId"_s, u"user-1"_s},
                {u"workspaceId"_s, u"ws-1"_s}});
        }
        // A finished entry of today, to continue.
        entries.append(QJsonObject{
            {u"id"_s, u"done"_s},
            {u"description"_s, u"Review <b>it</b>"_s},
            {u"timeInterval"_s,
             QJsonObject{{u"start"_s, Instant::format(QDateTime::currentDateTimeUtc().addSecs(-900))},
                         {u"end"_s, Instant::format(QDateTime::currentDateTimeUtc().addSecs(-600))}}},
            {u"billable"_s, true},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}});
        standIn.setTimeEntries(entries);
        // The key and the workspace are stored together or not at all. Without them the panel
        // opens on its notice with the Open Settings button, which one row of the button test
        // needs.
        if (configured) {
            storeKey();
            keychain.saveWorkspaceId(u"ws-1"_s);
        }
    }

    // Tells whether at least one such request has arrived since the log was last cleared, not how
    // many. The begin and end come from two calls of requests(), so it has to hand out the log
    // itself and not a copy.
    bool requested(StandInService::Route route) const
    {
        return std::any_of(standIn.requests().begin(), standIn.requests().end(),
                           [route](const auto &request) { return request.route == route; });
    }

    AppState state;
    QTemporaryDir journal; // the actions kept while the service does not answer
    MenuBarController controller{state, *client, keychain, MenuBarPauses{}, journal.path()};
    int settingsOpened = 0;
    MenuBarView view{state, controller, [this] { ++settingsOpened; }};
};
} // namespace

// Lets the two enums travel through QTest::addColumn and QFETCH. The macro has to stand outside
// any namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(LongText)
Q_DECLARE_METATYPE(Effect)

class MenuBarViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs each private slot as a test, except those ending in _data: these are called
    // first and fill the table for the slot they are named after, which then runs once for each
    // row. A renamed test needs its _data slot renamed with it.
    void shouldShowOnlyTheNoticeWhenNotConfigured();
    void shouldShowTheRecentEntriesOnlyWithEntries_data();
    void shouldShowTheRecentEntriesOnlyWithEntries();
    void shouldShowOneChildPerTimerState_data();
    void shouldShowOneChildPerTimerState();
    void shouldWrapALongError();
    void shouldShowTheStoresNotesAboveTheTimer_data();
    void shouldShowTheStoresNotesAboveTheTimer();
    void shouldDropTheOldestActionNotSentYet();
    void shouldOfferProjectsThatAreNotArchived_data();
    void shouldOfferProjectsThatAreNotArchived();
    void shouldShowTheRunningEntry_data();
    void shouldShowTheRunningEntry();
    void shouldRedrawTheProjectDotOnlyWhenItsColourChanges();
    void shouldListTheFirstThreeFinishedEntries();
    void shouldShowServiceTextsLiterally();
    void shouldShowServiceTextsLiterallyInToolTips_data();
    void shouldShowServiceTextsLiterallyInToolTips();
    void shouldKeepItsWidthWithALongText_data();
    void shouldKeepItsWidthWithALongText();
    void shouldShowNoTimeBelowZeroForAStartAhead();
    void shouldRunWhatEachButtonStandsFor_data();
    void shouldRunWhatEachButtonStandsFor();
    void shouldBindTheFormToTheController();
    void shouldPrepareItsWindowWithoutLoading();
    void shouldStayNextToTheBarWhenItsHeightChanges();
    void shouldRenderOnceAfterTheStoreChanged();
    void shouldNameEveryIconButton();
    void shouldOpenReadyToTypeAndContinueARecentEntry();
};

void MenuBarViewTest::shouldShowOnlyTheNoticeWhenNotConfigured()
{
    PanelFixture f;
    // Nothing has been set in the store, so this also checks that a fresh store counts as not
    // configured.
    f.view.render();
    QVERIFY(f.shows(u"header"_s));
    QVERIFY(f.shows(u"notConfiguredView"_s));
    QVERIFY(!f.shows(u"configuredView"_s));
    QCOMPARE(f.visibleDividers(), 1);
    QVERIFY(!f.shows(u"timerSection"_s));
    QVERIFY(!f.shows(u"quitButton"_s));
    QCOMPARE(f.find<QLabel>(u"noticeTitle"_s)->text(), u"API Key Required"_s);
    QCOMPARE(f.view.width(), 300);

    // Both buttons lead to the one callback handed to the view, hence the count of two. click()
    // works on an enabled button even though the panel is hidden.
    f.find<QAbstractButton>(u"openSettingsButton"_s)->click();
    f.find<QAbstractButton>(u"settingsButton"_s)->click();
    QCOMPARE(f.settingsOpened, 2);
}

void MenuBarViewTest::shouldShowTheRecentEntriesOnlyWithEntries_data()
{
    QTest::addColumn<QList<TimeEntry>>("entries");
    QTest::addColumn<int>("dividers");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("rows");

    // The list brings a divider of its own, so the count goes from 3 to 4 as soon as the day has
    // an entry. The number in the list's header counts finished entries only, which is why it
    // stays 0 for a running one.
    QTest::newRow("no entries") << QList<TimeEntry>{} << 3 << u"0"_s << 0;
    // The list is shown for the running entry too, with its header and no row.
    QTest::newRow("only the running entry")
        << QList<TimeEntry>{entry(u"r"_s, u"Now"_s, false)} << 4 << u"0"_s << 0;
    QTest::newRow("one finished") << QList<TimeEntry>{entry(u"a"_s, u"Done"_s, true)} << 4 << u"1"_s << 1;
}

void MenuBarViewTest::shouldShowTheRecentEntriesOnlyWithEntries()
{
    QFETCH(QList<TimeEntry>, entries);
    QFETCH(int, dividers);
    QFETCH(QString, count);
    QFETCH(int, rows);

    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
    f.state.setTodayEntries(entries);
    f.view.render();
    QVERIFY(!f.shows(u"notConfiguredView"_s));
    QCOMPARE(f.visibleDividers(), dividers); // the header's and those of the sections
    QCOMPARE(f.shows(u"recentEntries"_s), !entries.isEmpty());
    QCOMPARE(f.find<QLabel>(u"entryCount"_s)->text(), count);
    QCOMPARE(f.rows().size(), rows);
    QVERIFY(f.shows(u"quitButton"_s));
    QVERIFY(!f.shows(u"userName"_s)); // no user loaded: Quit alone in the footer
}

void MenuBarViewTest::shouldShowOneChildPerTimerState_data()
{
    QTest::addColumn<TimerState>("timer");
    QTest::addColumn<QString>("shown");

    QTest::newRow("loading") << TimerState::loading() << u"spinner"_s;
    QTest::newRow("error") << TimerState::error(u"Server error: 500"_s) << u"errorRow"_s;
    QTest::newRow("idle") << TimerState::idle() << u"idleForm"_s;
    QTest::newRow("running") << TimerState::running(entry(u"r"_s, std::nullopt, false))
                             << u"runningDisplay"_s;
}

void MenuBarViewTest::shouldShowOneChildPerTimerState()
{
    QFETCH(TimerState, timer);
    QFETCH(QString, shown);

    PanelFixture f;
    f.state.setIsConfigured(true);
    // The picker is hidden when the store has no projects, so without this one the idle row would
    // fail on projectPicker.
    f.state.setProjects({project(u"p"_s, u"Engine"_s)});
    f.state.setTimerState(timer);
    f.view.render();
    // Comparing with the expected name checks both sides at once: the one child that belongs to
    // the state is shown and the other three are hidden.
    for (const QString &child : {u"spinner"_s, u"errorRow"_s, u"idleForm"_s, u"runningDisplay"_s})
        QCOMPARE(f.shows(child), child == shown);
    for (const QString &control : {u"descriptionField"_s, u"projectPicker"_s, u"startButton"_s})
        QCOMPARE(f.shows(control), shown == u"idleForm");
    QCOMPARE(f.shows(u"stopButton"_s), shown == u"runningDisplay");
    QVERIFY(f.shows(u"refreshButton"_s)); // always there
}

void MenuBarViewTest::shouldWrapALongError()
{
    PanelFixture f;
    f.state.setIsConfigured(true);
    const QString message =
        u"The server's reply could not be read: key \"defaultWorkspace\" of a user is missing, "
        u"and this sentence goes on well past the width of the panel"_s;
    f.state.setTimerState(TimerState::error(message));
    f.view.render();
    auto *label = f.find<QLabel>(u"errorMessage"_s);
    QCOMPARE(label->text(), message);
    QVERIFY(label->wordWrap());
    // Asks for the height at a given width, so no layout is needed. More than two line heights at
    // 240 pixels shows that the text really wraps, and the check of the size hint after it that a
    // long message doesn't push the panel past 300 pixels.
    QVERIFY(label->heightForWidth(240) > 2 * label->fontMetrics().height());
    QVERIFY(f.view.sizeHint().width() <= 300);
}

void MenuBarViewTest::shouldShowTheStoresNotesAboveTheTimer_data()
{
    QTest::addColumn<QStringList>("unsent");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("staleNote");

    // The ids of the unsent actions are made up: the panel's part of the test depends only on
    // whether there are any.
    QTest::newRow("actions not sent") << QStringList{u"a1"_s} << QString() << QString();
    QTest::newRow("a notice with markup")
        << QStringList() << u"The start of <b>Fix</b> <img src=\"file:///etc/hostname\"> was sent late"_s
        << QString();
    QTest::newRow("behind the service")
        << QStringList() << QString() << u"Could not update since 12:04: Network error"_s;
    QTest::newRow("a long notice") << QStringList() << u"Long words "_s.repeated(200) << QString();
    QTest::newRow("all three") << QStringList{u"a1"_s, u"a2"_s}
                               << u"The stop at 12:04 was not sent: no timer ran on the service"_s
                               << u"The service asked to wait until 12:10"_s;
}

void MenuBarViewTest::shouldShowTheStoresNotesAboveTheTimer()
{
    QFETCH(QStringList, unsent);
    QFETCH(QString, notice);
    QFETCH(QString, staleNote);

    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
    // Measures the panel without notes first, so that their effect can be checked as a difference:
    // one more divider and more height with them, and exactly these two values again once they are
    // gone.
    f.view.render();
    (void)f.view.grab();
    const int dividers = f.visibleDividers();
    const int height = f.view.sizeHint().height();
    QVERIFY(!f.shows(u"notesBox"_s));

    f.state.setUnsentActions(unsent);
    f.state.setNotice(notice);
    f.state.setStaleNote(staleNote);
    f.view.render();
    (void)f.view.grab(); // lays the panel out as shown, without showing it
    QVERIFY(f.shows(u"notesBox"_s));
    QCOMPARE(f.visibleDividers(), dividers + 1); // under the notes
    QCOMPARE(f.shows(u"unsentRow"_s), !unsent.isEmpty());
    // Compared in every row, also where nothing is unsent: the label holds its fixed text all the
    // time and only the row around it is shown or hidden.
    QCOMPARE(f.find<QLabel>(u"unsentText"_s)->text(), AppState::unsentText());
    QCOMPARE(f.shows(u"dropUnsentButton"_s), !unsent.isEmpty());
    QCOMPARE(f.find<QAbstractButton>(u"dropUnsentButton"_s)->accessibleName(),
             u"Drop the action not sent yet"_s);
    // The texts as they came, markup and all, wrapped within the fixed width.
    for (const auto &[name, text] :
         {std::pair{u"actionNotice"_s, notice}, std::pair{u"staleNote"_s, staleNote}}) {
        auto *label = f.find<QLabel>(name);
        QCOMPARE(label->isVisibleTo(&f.view), !text.isEmpty());
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->wordWrap());
        // Only the long notice gets here, with 11 characters repeated 200 times. The word wrap
        // flag alone would not show that the layout gave the label the height its wrapped text
        // needs; more than four lines of height does.
        if (text.size() > 200)
            QVERIFY(label->height() > 4 * label->fontMetrics().height());
    }
    QCOMPARE(f.view.sizeHint().width(), MenuBarView::panelWidth);
    QVERIFY(f.view.sizeHint().height() > height);

    // Sent, read and up to date: the notes go and the panel is as before.
    f.state.setUnsentActions({});
    f.state.setNotice(QString());
    f.state.setStaleNote(QString());
    f.view.render();
    (void)f.view.grab();
    QVERIFY(!f.shows(u"notesBox"_s));
    QCOMPARE(f.visibleDividers(), dividers);
    // A hidden box that still took up room, or its spacing, would show here as a height above the
    // first one.
    QCOMPARE(f.view.sizeHint().height(), height);
}

void MenuBarViewTest::shouldDropTheOldestActionNotSentYet()
{
    // Opened from a bar at the bottom, while the service does not answer: a
    // stop and a start are kept, and the panel grows upwards with the line
    // that says so.
    WiredPanelFixture f(true, true);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint onTheBar(available.right() - 20, available.bottom() - 10);
    f.view.popUpAt(onTheBar);
    QTRY_COMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
    // The service refuses only after the panel has seen the running timer. Refusing earlier would
    // make the opening load fail, and there would be no timer to stop.
    QVERIFY(f.standIn.setRefusing(true));
    // Each ends without a failure: kept.
    const auto stopped = awaitTask(f.controller.stop());
    QVERIFY(stopped.value);
    // Two layers: the outer value has to be there before it may be dereferenced, and the optional
    // inside it is empty when the action has no failure to report.
    QCOMPARE(*stopped.value, std::nullopt);
    const auto started = awaitTask(f.controller.start(u"Write"_s, std::nullopt, false));
    QVERIFY(started.value);
    QCOMPARE(*started.value, std::nullopt);
    // Taken once, as the reference for the rest of the test. The stop was asked for first, so it
    // is kept.at(0) and the start is kept.at(1).
    const QStringList kept = f.state.unsentActions();
    QCOMPARE(kept.size(), 2);
    auto *unsentRow = f.view.findChild<QWidget *>(u"unsentRow"_s);
    QVERIFY(unsentRow);
    QTRY_VERIFY(unsentRow->isVisible());
    // Waits until the window has taken the height its contents ask for. The position checks that
    // follow would otherwise look at the panel before it grew.
    QTRY_COMPARE(f.view.height(), f.view.sizeHint().height());
    QVERIFY(f.view.geometry().bottom() < onTheBar.y());
    QVERIFY(available.contains(f.view.geometry()));

    // Drop forgets the oldest, unsent; the one after it waits on.
    const auto keptIds = [&f] {
        // Built anew on each call, because QTRY_COMPARE evaluates the expression again and again
        // until it matches or time runs out.
        QStringList ids;
        for (const KeptAction &action : f.controller.keptActions().actions())
            ids.append(action.id);
        return ids;
    };
    auto *drop = f.view.findChild<QAbstractButton *>(u"dropUnsentButton"_s);
    QVERIFY(drop);
    QTest::mouseClick(drop, Qt::LeftButton);
    QTRY_COMPARE(keptIds(), QStringList{kept.at(1)});
    // The ids are kept in two places, the controller's list and the store the panel draws from,
    // and a drop has to reach both.
    QTRY_COMPARE(f.state.unsentActions(), QStringList{kept.at(1)});
    QVERIFY(unsentRow->isVisible());
    QTest::mouseClick(drop, Qt::LeftButton);
    QTRY_VERIFY(f.controller.keptActions().isEmpty());
    QTRY_VERIFY(!unsentRow->isVisible());
    // Reads the directory through a second journal, so this checks what was written to disk and
    // not only the controller's memory. An action left there could come back after a restart.
    QVERIFY(ActionJournal(f.journal.path()).read().actions.isEmpty());
    // The log is not cleared in this test, so the two checks cover everything since the panel
    // opened.
    QVERIFY(!f.requested(StandInService::Route::StopTimer));
    QVERIFY(!f.requested(StandInService::Route::StartTimer));
    f.view.hide();
}

void MenuBarViewTest::shouldOfferProjectsThatAreNotArchived_data()
{
    QTest::addColumn<QList<Project>>("projects");
    QTest::addColumn<bool>("picker");
    QTest::addColumn<QStringList>("items");

    // Whether the picker is shown depends on the store having any project at all, not on one being
    // offered: with archived projects only, it appears with "No Project" as its single item.
    QTest::newRow("no projects: no picker") << QList<Project>{} << false << QStringList{};
    QTest::newRow("all archived: only No Project")
        << QList<Project>{project(u"a"_s, u"Old"_s, true)} << true << QStringList{u"No Project"_s};
    QTest::newRow("archived left out, order kept")
        << QList<Project>{project(u"b"_s, u"Beta"_s), project(u"a"_s, u"Old"_s, true),
                          project(u"c"_s, u"Alpha"_s)}
        << true << QStringList{u"No Project"_s, u"Beta"_s, u"Alpha"_s};
}

void MenuBarViewTest::shouldOfferProjectsThatAreNotArchived()
{
    QFETCH(QList<Project>, projects);
    QFETCH(bool, picker);
    QFETCH(QStringList, items);

    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
    f.state.setProjects(projects);
    f.view.render();
    auto *combo = f.find<QComboBox>(u"projectPicker"_s);
    QCOMPARE(f.shows(u"projectPicker"_s), picker);
    // A hidden picker's contents are not part of what this test promises, so the rest is skipped.
    if (!picker)
        return;
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    QCOMPARE(shown, items);
    QCOMPARE(combo->itemData(0), QVariant()); // "No Project" stands for none
    for (int i = 1; i < combo->count(); ++i)
        QVERIFY(!combo->itemIcon(i).isNull()); // the colour dot
    // "No Project" keeps the dots' column, empty, so its text lines up with the names.
    QVERIFY(!combo->itemIcon(0).isNull());
    const QImage blank = combo->itemIcon(0).pixmap(combo->iconSize()).toImage();
    // An empty image would make the loops below pass without comparing a single pixel, so it is
    // ruled out first.
    QVERIFY(!blank.isNull());
    for (int y = 0; y < blank.height(); ++y) {
        for (int x = 0; x < blank.width(); ++x)
            QCOMPARE(qAlpha(blank.pixel(x, y)), 0);
    }
}

void MenuBarViewTest::shouldShowTheRunningEntry_data()
{
    QTest::addColumn<TimeEntry>("running");
    QTest::addColumn<bool>("description");
    QTest::addColumn<bool>("projectLine");

    const Project engine = project(u"p"_s, u"Engine"_s);
    QTest::newRow("description and project") << entry(u"r"_s, u"Writing"_s, false, engine) << true << true;
    QTest::newRow("no description") << entry(u"r"_s, std::nullopt, false, engine) << false << true;
    // An empty description hides the line just as a missing one does. The recent rows differ:
    // there, only a missing one is replaced by "No description".
    QTest::newRow("empty description") << entry(u"r"_s, QString(), false) << false << false;
    TimeEntry onlyId = entry(u"r"_s, u"x"_s, false);
    onlyId.projectId = u"p"_s; // not looked up in the store's projects
    QTest::newRow("project id without embedded project") << onlyId << true << false;
}

void MenuBarViewTest::shouldShowTheRunningEntry()
{
    QFETCH(TimeEntry, running);
    QFETCH(bool, description);
    QFETCH(bool, projectLine);

    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setProjects({project(u"p"_s, u"Engine"_s)});
    TimeEntry started = running;
    // The entries from the table start at midnight, so their elapsed time would depend on the hour
    // of the run. A start 75 seconds ago gives 1:15, or 1:16 when a second passes before the label
    // is drawn.
    started.timeInterval.start = Instant::format(QDateTime::currentDateTimeUtc().addSecs(-75));
    f.state.setTimerState(TimerState::running(started));
    f.view.render();

    const QString time = f.find<QLabel>(u"elapsedTime"_s)->text();
    QVERIFY2(time == u"1:15" || time == u"1:16", qPrintable(time));
    QCOMPARE(f.find<QLabel>(u"elapsedTime"_s)->font().pixelSize(), 32);
    QCOMPARE(f.shows(u"runningDescription"_s), description);
    if (description)
        QCOMPARE(f.find<ElidedLabel>(u"runningDescription"_s)->text(), *running.description);
    QCOMPARE(f.shows(u"runningProject"_s), projectLine);
    if (projectLine) {
        QCOMPARE(f.find<ElidedLabel>(u"runningProjectName"_s)->text(), u"Engine"_s);
        QCOMPARE(f.find<QLabel>(u"runningProjectDot"_s)->property("dotColour").value<QColor>(),
                 QColor(30, 136, 229));
    }
}

void MenuBarViewTest::shouldRedrawTheProjectDotOnlyWhenItsColourChanges()
{
    PanelFixture f;
    f.state.setIsConfigured(true);
    const TimeEntry running = entry(u"r"_s, u"Writing"_s, false, project(u"p"_s, u"Engine"_s));
    f.state.setTimerState(TimerState::running(running));
    f.view.render();
    auto *dot = f.find<QLabel>(u"runningProjectDot"_s);
    // The cache key changes whenever a pixmap is drawn anew and stays when the same one is kept,
    // so it tells a redraw from no redraw even when both would look alike.
    const qint64 drawn = dot->pixmap().cacheKey();
    QVERIFY(!dot->pixmap().isNull());

    // A refresh while the timer runs stores the same entry again.
    f.state.setTimerState(TimerState::running(running));
    f.view.render();
    QCOMPARE(dot->pixmap().cacheKey(), drawn);

    // Only the colour of the embedded project differs; entry and project keep their ids. The dot
    // therefore has to follow the colour itself and not the project's id.
    TimeEntry recoloured = running;
    recoloured.project->color = u"#E91E63"_s;
    f.state.setTimerState(TimerState::running(recoloured));
    f.view.render();
    QVERIFY(dot->pixmap().cacheKey() != drawn);
    QCOMPARE(dot->property("dotColour").value<QColor>(), QColor(0xE9, 0x1E, 0x63));
    // Looks at the pixels too, since the property could change without the picture. The centre is
    // used because it lies away from the dot's edge.
    QCOMPARE(dot->pixmap().toImage().pixelColor(dot->pixmap().rect().center()), QColor(0xE9, 0x1E, 0x63));
}

void MenuBarViewTest::shouldListTheFirstThreeFinishedEntries()
{
    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
    const QString longText =
        u"A very long description of the work that cannot possibly fit on one line of the panel"_s;
    // The running entry stands first and must not take one of the three rows. The fourth and fifth
    // finished entries get no row, but still count in the header's number and in the total.
    f.state.setTodayEntries({
        entry(u"running"_s, u"Now"_s, false),
        entry(u"e1"_s, std::nullopt, true),
        entry(u"e2"_s, QString(), true, project(u"p"_s, u"Engine"_s, false, u"#ff0000"_s)),
        entry(u"e3"_s, longText, true),
        entry(u"e4"_s, u"Four"_s, true),
        entry(u"e5"_s, u"Five"_s, true),
    });
    f.view.resize(300, f.view.height());
    f.view.render();

    QCOMPARE(f.find<QLabel>(u"entryCount"_s)->text(), u"5"_s);
    // The total is added up in seconds and then cut to whole minutes: 5 times 90 is 450 seconds,
    // or 7.5 minutes, shown as 7m. Adding the rows' own figures, 1m each, would give 5m.
    QCOMPARE(f.find<QLabel>(u"todayTotal"_s)->text(), u"7m"_s); // five finished entries of 90 s
    const QList<QWidget *> rows = f.rows();
    QCOMPARE(rows.size(), 3);
    QStringList ids;
    for (QWidget *row : rows)
        ids.append(row->property("entryId").toString());
    QCOMPARE(ids, (QStringList{u"e1"_s, u"e2"_s, u"e3"_s}));

    const auto description = [](QWidget *row) {
        return row->findChild<ElidedLabel *>(u"entryDescription"_s);
    };
    QCOMPARE(description(rows[0])->text(), u"No description"_s);
    QCOMPARE(description(rows[1])->text(), QString()); // empty, not "No description"
    // Without a project the row has no dot at all, rather than a hidden or colourless one.
    QVERIFY(!rows[0]->findChild<QLabel *>(u"entryDot"_s));
    QCOMPARE(rows[1]->findChild<QLabel *>(u"entryDot"_s)->property("dotColour").value<QColor>(),
             QColor(255, 0, 0));
    QCOMPARE(rows[1]->findChild<QLabel *>(u"entryDuration"_s)->text(), u"1m"_s);

    f.view.show(); // lay out for real to see the ellipsis
    QTest::qWait(10);
    // What fits depends on the width the label was really given, so this is read only after the
    // panel has been shown and the event loop has run for a moment.
    const QString shown = description(rows[2])->shownText();
    QVERIFY2(shown.endsWith(u"…"_s) && shown.size() < longText.size(), qPrintable(shown));
    f.view.hide();
}

void MenuBarViewTest::shouldShowServiceTextsLiterally()
{
    PanelFixture f;
    // Drawn as markup, this would load a local file and lose its tags; drawn literally, it stays
    // as it is. The same text serves as user name, description, project name and error.
    const QString markup = u"<img src=\"file:///etc/passwd\"><b>bold</b>"_s;
    f.state.setIsConfigured(true);
    f.state.setUser(TallivoUser{u"u"_s, u"e"_s, markup, u"w"_s, u"w"_s, u"ACTIVE"_s});
    TimeEntry running = entry(u"r"_s, markup, false, project(u"p"_s, markup));
    f.state.setTimerState(TimerState::running(running));
    f.view.render();

    // Elided labels draw their text as it is, without a text format to get wrong.
    for (const QString &name : {u"userName"_s, u"runningDescription"_s, u"runningProjectName"_s})
        QCOMPARE(f.find<ElidedLabel>(name)->text(), markup);
    // The error takes the place of the running display, since the panel shows one timer state at a
    // time. That is why the running labels are checked before this switch.
    f.state.setTimerState(TimerState::error(markup));
    f.view.render();
    QCOMPARE(f.find<QLabel>(u"errorMessage"_s)->textFormat(), Qt::PlainText);
    // Every label of the panel is plain: none may ever interpret what it shows.
    for (QLabel *label : f.view.findChildren<QLabel *>())
        QVERIFY2(label->textFormat() == Qt::PlainText || label->text().isEmpty(),
                 qPrintable(label->objectName()));
}

void MenuBarViewTest::shouldShowServiceTextsLiterallyInToolTips_data()
{
    QTest::addColumn<QString>("text");
    // The rows cover both ways to go wrong: handing over the raw text, which Qt would draw as
    // markup, and escaping it in a tip that Qt then draws as plain text. "&amp;" read as markup
    // would come out as a lone "&".
    QTest::newRow("image of a local file") << u"<img src=\"file:///etc/hostname\">"_s;
    QTest::newRow("bold tag") << u"<b>bold</b>"_s;
    QTest::newRow("tag after words") << u"Fix the <i>parser</i>"_s;
    QTest::newRow("entity") << u"&amp;"_s;
    QTest::newRow("escaped angle bracket") << u"a &lt; b"_s;
    QTest::newRow("angle brackets only") << u"1 < 2 > 0"_s;
    // Markup normally folds repeated blanks and turns a line break into a blank, so escaping the
    // special characters alone would not bring this text through unchanged.
    QTest::newRow("blanks and a line break") << u"  two  blanks\nand a line "_s;
}

void MenuBarViewTest::shouldShowServiceTextsLiterallyInToolTips()
{
    QFETCH(QString, text);

    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setUser(TallivoUser{u"u"_s, u"e"_s, text, u"w"_s, u"w"_s, u"ACTIVE"_s});
    f.state.setProjects({project(u"p"_s, text)});
    f.state.setTimerState(TimerState::idle());
    f.view.render();
    (void)f.view.grab(); // lays the panel out as shown, without showing it

    // The picker's entries, hovered in its open list.
    auto *picker = f.find<QComboBox>(u"projectPicker"_s);
    // Index 1 is the project, as "No Project" always holds index 0.
    QCOMPARE(picker->itemText(1), text);
    picker->showPopup();
    QAbstractItemView *list = picker->view();
    QTRY_VERIFY(list->isVisible());
    const QRect item = list->visualRect(list->model()->index(1, 0));
    // An item view answers tooltip events through its viewport, in whose coordinates visualRect is
    // given as well. The list has to be open by then for the item to have its place.
    QCOMPARE(toolTipShown(list->viewport(), item.center()), text);
    picker->hidePopup();

    const TimeEntry running = entry(u"r"_s, text, false, project(u"p"_s, text));
    // Only the finished entry gets a row, so the look-up of entryDescription below has a single
    // match.
    f.state.setTodayEntries({running, entry(u"done"_s, text, true)});
    f.state.setTimerState(TimerState::running(running));
    f.view.render();
    (void)f.view.grab();
    for (const QString &name :
         {u"runningDescription"_s, u"runningProjectName"_s, u"entryDescription"_s, u"userName"_s}) {
        auto *label = f.find<ElidedLabel>(name);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->accessibleName(), text);
        const QString shown = toolTipShown(label, label->rect().center());
        QVERIFY2(shown == text, qPrintable(name + u" shows "_s + shown));
    }
}

void MenuBarViewTest::shouldKeepItsWidthWithALongText_data()
{
    QTest::addColumn<LongText>("place");
    QTest::addColumn<QString>("label"); // the label that shows it, elided

    QTest::newRow("running description") << LongText::RunningDescription << u"runningDescription"_s;
    QTest::newRow("running project") << LongText::RunningProject << u"runningProjectName"_s;
    QTest::newRow("project picker") << LongText::PickerEntry << QString();
    QTest::newRow("recent entry") << LongText::RecentEntry << u"entryDescription"_s;
    QTest::newRow("user name") << LongText::UserName << u"userName"_s;
}

void MenuBarViewTest::shouldKeepItsWidthWithALongText()
{
    QFETCH(LongText, place);
    QFETCH(QString, label);

    const QString text = u"Long name "_s.repeated(200); // 2,000 characters
    // Gives the long text to the one place under test and a short one to the others. For the
    // UserName row, the name is 2,000 characters long while the description stays "Sketch the
    // loop".
    const auto longAt = [&](LongText at, const QString &otherwise) { return place == at ? text : otherwise; };
    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setUser(TallivoUser{u"u"_s, u"e"_s, longAt(LongText::UserName, u"Ada Lovelace"_s), u"w"_s, u"w"_s,
                                u"ACTIVE"_s});
    f.state.setProjects({project(u"p"_s, longAt(LongText::PickerEntry, u"Analytical Engine"_s))});
    // Makes the project the picker's current choice. Otherwise the picker would show "No Project",
    // and its long entry would never be drawn in the closed box.
    f.controller.setSelectedProjectId(u"p"_s);
    const TimeEntry running =
        entry(u"r"_s, longAt(LongText::RunningDescription, u"Sketch the loop"_s), false,
              project(u"p"_s, longAt(LongText::RunningProject, u"Analytical Engine"_s)));
    // The description and project lines exist only while a timer runs, and the picker only while
    // none does, so the place decides the timer state.
    const bool runs = place == LongText::RunningDescription || place == LongText::RunningProject;
    f.state.setTimerState(runs ? TimerState::running(running) : TimerState::idle());
    f.state.setTodayEntries({entry(u"done"_s, longAt(LongText::RecentEntry, u"Letters"_s), true)});
    f.view.render();
    (void)f.view.grab(); // lays the panel out as shown, without showing it

    QCOMPARE(f.view.width(), MenuBarView::panelWidth);
    QCOMPARE(f.view.sizeHint().width(), MenuBarView::panelWidth);
    // The long text is cut off; the short ones beside it are shown whole.
    struct Shown
    {
        QString name, full, shown;
    };
    QList<Shown> texts;
    // Labels that are not shown are skipped, because what they would cut off says nothing about
    // the panel as the user sees it.
    for (ElidedLabel *shownIn : f.view.findChildren<ElidedLabel *>()) {
        if (shownIn->isVisibleTo(&f.view))
            texts.append({shownIn->objectName(), shownIn->text(), shownIn->shownText()});
    }
    auto *picker = f.find<ElidedComboBox>(u"projectPicker"_s);
    QCOMPARE(picker->isVisibleTo(&f.view), !runs);
    if (!runs)
        texts.append({picker->objectName(), picker->currentText(), picker->shownText()});
    for (const Shown &each : std::as_const(texts)) {
        const QString context = each.name + u": "_s + each.shown;
        if (each.full == text)
            QVERIFY2(each.shown.endsWith(u"…"_s) && each.shown.size() < text.size(), qPrintable(context));
        else
            QVERIFY2(each.shown == each.full, qPrintable(context));
    }
    // The loop above would also pass if the long text were shown nowhere. This makes sure that the
    // place under test was among the texts compared.
    const QString shownIn = label.isEmpty() ? picker->objectName() : label;
    QVERIFY(std::any_of(texts.begin(), texts.end(),
                        [&](const Shown &each) { return each.name == shownIn && each.full == text; }));
    if (!label.isEmpty())
        return;

    // The picker's open list stays within the picker, so within the panel.
    picker->showPopup();
    QWidget *popup = picker->view()->window();
    QTRY_VERIFY(popup->isVisible());
    // The list is a window of its own, so the panel's fixed width does not hold it; a
    // 2,000-character item could stretch it across the screen.
    QVERIFY2(popup->width() <= picker->width(), qPrintable(QString::number(popup->width())));
    QVERIFY(picker->screen()->availableGeometry().contains(popup->geometry()));
    picker->hidePopup();
}

void MenuBarViewTest::shouldShowNoTimeBelowZeroForAStartAhead()
{
    PanelFixture f;
    f.state.setIsConfigured(true);
    TimeEntry ahead = entry(u"r"_s, u"Early"_s, false);
    // Thirty seconds leave ample time for the test to finish before the start is reached. The
    // entry then reports about -30, which the next check confirms, so the 0:00 comes from the
    // panel and not from the entry.
    ahead.timeInterval.start = Instant::format(QDateTime::currentDateTimeUtc().addSecs(30));
    QVERIFY(ahead.elapsedSeconds() < 0); // the entry itself still counts below zero
    f.state.setTimerState(TimerState::running(ahead));
    f.view.render();
    QCOMPARE(f.find<QLabel>(u"elapsedTime"_s)->text(), u"0:00"_s);
}

void MenuBarViewTest::shouldRunWhatEachButtonStandsFor_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("running");
    QTest::addColumn<Effect>("effect");

    // Each button is tried in a state where the panel offers it: Open Settings only without a
    // configuration, Stop only with a running timer.
    QTest::newRow("Refresh") << u"refreshButton"_s << true << false << Effect::Loads;
    QTest::newRow("Settings") << u"settingsButton"_s << true << false << Effect::OpensSettings;
    QTest::newRow("Open Settings") << u"openSettingsButton"_s << false << false << Effect::OpensSettings;
    QTest::newRow("Start Timer") << u"startButton"_s << true << false << Effect::Starts;
    QTest::newRow("Stop") << u"stopButton"_s << true << true << Effect::Stops;
    QTest::newRow("Quit") << u"quitButton"_s << true << false << Effect::Quits;
}

void MenuBarViewTest::shouldRunWhatEachButtonStandsFor()
{
    QFETCH(QString, button);
    QFETCH(bool, configured);
    QFETCH(bool, running);
    QFETCH(Effect, effect);
    using Route = StandInService::Route;

    WiredPanelFixture f(configured, running);
    f.view.popUpAt(QPoint(400, 20)); // the controller loads what the service holds
    if (configured)
        QTRY_COMPARE(f.state.timerState().kind(),
                     running ? TimerState::Kind::Running : TimerState::Kind::Idle);
    auto *clicked = f.view.findChild<QAbstractButton *>(button);
    QVERIFY(clicked);
    QTRY_VERIFY(clicked->isVisible());
    // The load on opening has already left requests in the log. They have to go before the click,
    // or Refresh would seem to work without doing anything.
    f.standIn.clearRequests();

    const bool quitAsked = clickInTheEventLoop(clicked);
    // Requests arrive some time after the click, so the three effects that send one are awaited
    // here. Checking at once could miss them.
    switch (effect) {
    case Effect::Loads:
        QTRY_VERIFY(f.requested(Route::User));
        break;
    case Effect::Starts:
        QTRY_VERIFY(f.requested(Route::StartTimer));
        break;
    case Effect::Stops:
        QTRY_VERIFY(f.requested(Route::StopTimer));
        break;
    case Effect::OpensSettings:
    // Nothing to wait for: the callback's count and the quit flag are final when
    // clickInTheEventLoop returns, and both are compared below for every row.
    case Effect::Quits:
        break;
    }
    // And nothing another button stands for.
    QCOMPARE(f.settingsOpened, effect == Effect::OpensSettings ? 1 : 0);
    QCOMPARE(quitAsked, effect == Effect::Quits);
    QCOMPARE(f.requested(Route::StartTimer), effect == Effect::Starts);
    QCOMPARE(f.requested(Route::StopTimer), effect == Effect::Stops);
}

void MenuBarViewTest::shouldPrepareItsWindowWithoutLoading()
{
    // Made ahead at start-up, when nothing may be sent yet: no window shows
    // and the store stays as it starts.
    WiredPanelFixture f(true, true);
    f.view.prepare();
    // The attribute is set once the native window exists, which can be true while the panel is
    // still hidden.
    QVERIFY(f.view.testAttribute(Qt::WA_WState_Created));
    QVERIFY(!f.view.isVisible());
    // Gives a load that was started by mistake the time to reach the service. Without the wait,
    // the empty log would prove little, as requests are sent from the event loop.
    QTest::qWait(300);
    QVERIFY(f.standIn.requests().isEmpty());
    QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Loading);

    // Opening it later loads as ever.
    f.view.popUpAt(QPoint(400, 20));
    QVERIFY(f.view.isVisible());
    QTRY_COMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
}

void MenuBarViewTest::shouldStayNextToTheBarWhenItsHeightChanges()
{
    // Opened from a bar at the bottom before anything is loaded, the panel
    // grows when the day's entries arrive: upwards, its bottom edge staying
    // above the bar and on the screen.
    WiredPanelFixture f(true, false);
    QJsonArray entries;
    // Three entries fill the recent list. Each ends a minute before the next newer one starts: the
    // first runs from 10 minutes ago to 1 minute ago, the second from 20 to 11.
    for (int i = 0; i < 3; ++i) {
        entries.append(QJsonObject{
            {u"id"_s, u"e%1"_s.arg(i)},
            {u"description"_s, u"Entry %1"_s.arg(i)},
            {u"timeInterval"_s,
             QJsonObject{{u"start"_s, Instant::format(QDateTime::currentDateTimeUtc().addSecs(-600 * (i + 1)))},
                         {u"end"_s, Instant::format(QDateTime::currentDateTimeUtc().addSecs(-600 * i - 60))}}},
            {u"billable"_s, false},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}});
    }
    // Replaces the single finished entry the fixture has set, and has to come before popUpAt,
    // which starts the load.
    f.standIn.setTimeEntries(entries);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint onTheBar(available.right() - 20, available.bottom() - 10);

    f.view.popUpAt(onTheBar);
    QVERIFY(f.view.isVisible());
    // Taken before the event loop runs again, so the answers from the service can't have changed
    // the panel yet.
    const QRect before = f.view.geometry();
    QTRY_COMPARE(f.view.findChildren<QWidget *>(u"entryRow"_s).size(), 3);
    QTRY_VERIFY(f.view.height() > before.height());
    const QRect after = f.view.geometry();
    // A greater height with the same bottom edge means that the top edge moved up. A panel that
    // kept its top edge would have grown down over the bar.
    QCOMPARE(after.bottom(), before.bottom());
    QVERIFY(after.bottom() < onTheBar.y());
    QVERIFY(available.contains(after));
}

void MenuBarViewTest::shouldBindTheFormToTheController()
{
    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
    f.state.setProjects({project(u"a"_s, u"Alpha"_s), project(u"b"_s, u"Beta"_s)});
    f.view.render();

    auto *field = f.find<QLineEdit>(u"descriptionField"_s);
    QCOMPARE(field->placeholderText(), u"What are you working on?"_s);
    // The two leading blanks have to reach the controller as typed; the field doesn't trim.
    QTest::keyClicks(field, u"  Review"_s);
    QCOMPARE(f.controller.description(), u"  Review"_s);
    f.controller.setDescription(QString()); // as after a start
    QCOMPARE(field->text(), QString());

    auto *picker = f.find<QComboBox>(u"projectPicker"_s);
    picker->setCurrentIndex(2);
    // setCurrentIndex doesn't emit activated, which Qt keeps for a choice by the user, so the test
    // emits it. Index 2 is Beta, after "No Project" and Alpha.
    Q_EMIT picker->activated(2);
    QCOMPARE(f.controller.selectedProjectId(), std::optional<QString>(u"b"_s));
    // The current index is not moved first, so the handler has to go by the number the signal
    // carries.
    Q_EMIT picker->activated(0);
    QCOMPARE(f.controller.selectedProjectId(), std::nullopt);

    // A choice that is no longer offered shows "No Project" and stays stored.
    f.controller.setSelectedProjectId(u"gone"_s);
    f.view.render();
    QCOMPARE(picker->currentIndex(), 0);
    // Rendering moves the picker to "No Project", and that move must not be written back as if the
    // user had chosen it.
    QCOMPARE(f.controller.selectedProjectId(), std::optional<QString>(u"gone"_s));
}

void MenuBarViewTest::shouldRenderOnceAfterTheStoreChanged()
{
    PanelFixture f;
    f.view.render();
    QVERIFY(f.shows(u"notConfiguredView"_s));
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
    // Passes only if the two changes above did not draw at once. No render() is called after them,
    // so the wait below shows that the view schedules the drawing by itself.
    QVERIFY(f.shows(u"notConfiguredView"_s)); // not yet: on the next turn of the loop
    QTRY_VERIFY(f.shows(u"configuredView"_s));
    QVERIFY(!f.shows(u"notConfiguredView"_s));
    QVERIFY(f.shows(u"idleForm"_s));
}

void MenuBarViewTest::shouldNameEveryIconButton()
{
    PanelFixture f;
    QCOMPARE(f.find<QAbstractButton>(u"refreshButton"_s)->accessibleName(), u"Refresh"_s);
    QCOMPARE(f.find<QAbstractButton>(u"refreshButton"_s)->toolTip(), u"Refresh"_s);
    QCOMPARE(f.find<QAbstractButton>(u"settingsButton"_s)->accessibleName(), u"Settings"_s);
    // Goes through hidden buttons as well, so those of each timer state are covered without
    // switching between them. A button that shows only an icon has no text and needs the
    // accessible name for screen readers.
    for (QAbstractButton *button : f.view.findChildren<QAbstractButton *>())
        QVERIFY2(!button->text().isEmpty() || !button->accessibleName().isEmpty(),
                 qPrintable(button->objectName()));
}

void MenuBarViewTest::shouldOpenReadyToTypeAndContinueARecentEntry()
{
    using Route = StandInService::Route;
    WiredPanelFixture f(true, false);
    f.view.popUpAt(QPoint(400, 20));
    QTRY_COMPARE(f.state.timerState().kind(), TimerState::Kind::Idle);

    // Opened with no timer running, typing goes to the description; Return
    // starts as Start Timer does.
    auto *field = f.view.findChild<QLineEdit *>(u"descriptionField"_s);
    QVERIFY(field);
    QTRY_COMPARE(f.view.focusWidget(), field);
    // The keys go to whatever holds the focus rather than to the field directly; otherwise the
    // text would arrive even if the panel opened with the focus elsewhere.
    QTest::keyClicks(f.view.focusWidget(), u"Write notes"_s);
    QTest::keyClick(f.view.focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(f.requested(Route::StartTimer));
    // The wait before this has seen a start request, so the search finds one and the result may be
    // dereferenced.
    const auto typed = std::find_if(f.standIn.requests().begin(), f.standIn.requests().end(),
                                    [](const auto &request) { return request.route == Route::StartTimer; });
    QCOMPARE(QJsonDocument::fromJson(typed->body).object().value(u"description"_s), QJsonValue(u"Write notes"_s));
    // The timer has to be running before the row is clicked, or there would be nothing for the
    // click to stop first.
    QTRY_COMPARE(f.state.timerState().kind(), TimerState::Kind::Running);

    // Each recent row continues its entry: named for it, reached by Tab, and
    // a click stops the running timer first.
    QTRY_COMPARE(f.view.findChildren<QAbstractButton *>(u"continueButton"_s).size(), 1);
    QAbstractButton *resume = f.view.findChild<QAbstractButton *>(u"continueButton"_s);
    QCOMPARE(resume->accessibleName(), u"Continue Review <b>it</b>"_s);
    QVERIFY(resume->focusPolicy() & Qt::TabFocus);
    // Empties the log so that the order checked below is that of the click alone. This ends the
    // use of typed, which points into the log.
    f.standIn.clearRequests();
    resume->click();
    // Waiting for the start is enough, since a stop that comes first is in the log by then.
    QTRY_VERIFY(f.requested(Route::StartTimer));
    const auto &requests = f.standIn.requests();
    const auto stop = std::find_if(requests.begin(), requests.end(),
                                   [](const auto &request) { return request.route == Route::StopTimer; });
    const auto start = std::find_if(requests.begin(), requests.end(),
                                    [](const auto &request) { return request.route == Route::StartTimer; });
    // Compares positions in the log. If no stop was sent, stop is the end of the log, which
    // doesn't lie before start, so that case fails too.
    QVERIFY(stop < start);
    const QJsonObject body = QJsonDocument::fromJson(start->body).object();
    QCOMPARE(body.value(u"description"_s), QJsonValue(u"Review <b>it</b>"_s));
    // Billable is true on the finished entry, so a request that left it out or sent a plain
    // default of false would be noticed here.
    QCOMPARE(body.value(u"billable"_s), QJsonValue(true));
    // The reload after the start ends here (the stopped entry joins the recent
    // ones), not in the middle of a keyring call when the test is over.
    QTRY_COMPARE(f.view.findChildren<QAbstractButton *>(u"continueButton"_s).size(), 2);
    f.view.hide();
}

// Supplies main() with a QApplication, which widgets need. The moc file is included because the
// class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(MenuBarViewTest)
#include "MenuBarViewTest.moc"
