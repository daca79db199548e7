#include "ui/menubar/MenuBarView.h"
#include "model/AppState.h"
#include "model/Instant.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"
#include "ui/menubar/ElidedLabel.h"
#include "ui/menubar/MenuBarController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace {
Project project(const QString &id, const QString &name, bool archived = false,
                const QString &color = u"#1E88E5"_s)
{
    return Project{id, name, color, archived, false, u"ws-1"_s};
}

QString sinceStartOfToday(qint64 seconds)
{
    return QDate::currentDate().startOfDay().addSecs(seconds).toUTC().toString(Qt::ISODate);
}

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
    if (value.project)
        value.projectId = value.project->id;
    return value;
}

// A panel over its own store. Nothing here shows the panel, so the controller
// never loads; the client points at an address nothing is asked of.
struct PanelFixture
{
    PanelFixture()
        : keychain(u"tallivo-view-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , client(keychain, TallivoService::Options{u"https://127.0.0.1:9/api/v1"_s, {}})
        , controller(state, client, keychain)
        , view(state, controller, [this] { ++settingsOpened; })
    {}

    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        T *child = view.findChild<T *>(name);
        if (!child)
            qFatal("no child named %s", qPrintable(name));
        return child;
    }

    bool shows(const QString &name) const { return find(name)->isVisibleTo(&view); }

    int visibleDividers() const
    {
        int count = 0;
        for (QFrame *line : view.findChildren<QFrame *>(u"divider"_s))
            count += line->isVisibleTo(&view) ? 1 : 0;
        return count;
    }

    QList<QWidget *> rows() const { return view.findChildren<QWidget *>(u"entryRow"_s); }

    AppState state;
    KeychainService keychain;
    TallivoService client;
    MenuBarController controller;
    int settingsOpened = 0;
    MenuBarView view;
};
} // namespace

class MenuBarViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldShowOnlyTheNoticeWhenNotConfigured();
    void shouldShowTheRecentEntriesOnlyWithEntries_data();
    void shouldShowTheRecentEntriesOnlyWithEntries();
    void shouldShowOneChildPerTimerState_data();
    void shouldShowOneChildPerTimerState();
    void shouldWrapALongError();
    void shouldOfferProjectsThatAreNotArchived_data();
    void shouldOfferProjectsThatAreNotArchived();
    void shouldShowTheRunningEntry_data();
    void shouldShowTheRunningEntry();
    void shouldListTheFirstThreeFinishedEntries();
    void shouldShowServiceTextsLiterally();
    void shouldBindTheFormToTheController();
    void shouldRenderOnceAfterTheStoreChanged();
    void shouldNameEveryIconButton();
};

void MenuBarViewTest::shouldShowOnlyTheNoticeWhenNotConfigured()
{
    PanelFixture f;
    f.view.render();
    QVERIFY(f.shows(u"header"_s));
    QVERIFY(f.shows(u"notConfiguredView"_s));
    QVERIFY(!f.shows(u"configuredView"_s));
    QCOMPARE(f.visibleDividers(), 1);
    QVERIFY(!f.shows(u"timerSection"_s));
    QVERIFY(!f.shows(u"quitButton"_s));
    QCOMPARE(f.find<QLabel>(u"noticeTitle"_s)->text(), u"API Key Required"_s);
    QCOMPARE(f.view.width(), 300);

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
    f.state.setProjects({project(u"p"_s, u"Engine"_s)});
    f.state.setTimerState(timer);
    f.view.render();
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
    QVERIFY(label->heightForWidth(240) > 2 * label->fontMetrics().height());
    QVERIFY(f.view.sizeHint().width() <= 300);
}

void MenuBarViewTest::shouldOfferProjectsThatAreNotArchived_data()
{
    QTest::addColumn<QList<Project>>("projects");
    QTest::addColumn<bool>("picker");
    QTest::addColumn<QStringList>("items");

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
    if (!picker)
        return;
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    QCOMPARE(shown, items);
    QCOMPARE(combo->itemData(0), QVariant()); // "No Project" stands for none
    for (int i = 1; i < combo->count(); ++i)
        QVERIFY(!combo->itemIcon(i).isNull()); // the colour dot
}

void MenuBarViewTest::shouldShowTheRunningEntry_data()
{
    QTest::addColumn<TimeEntry>("running");
    QTest::addColumn<bool>("description");
    QTest::addColumn<bool>("projectLine");

    const Project engine = project(u"p"_s, u"Engine"_s);
    QTest::newRow("description and project") << entry(u"r"_s, u"Writing"_s, false, engine) << true << true;
    QTest::newRow("no description") << entry(u"r"_s, std::nullopt, false, engine) << false << true;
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
        QCOMPARE(f.find<QLabel>(u"runningProjectName"_s)->text(), u"Engine"_s);
        QCOMPARE(f.find<QLabel>(u"runningProjectDot"_s)->property("dotColour").value<QColor>(),
                 QColor(30, 136, 229));
    }
}

void MenuBarViewTest::shouldListTheFirstThreeFinishedEntries()
{
    PanelFixture f;
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
    const QString longText =
        u"A very long description of the work that cannot possibly fit on one line of the panel"_s;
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
    QVERIFY(!rows[0]->findChild<QLabel *>(u"entryDot"_s));
    QCOMPARE(rows[1]->findChild<QLabel *>(u"entryDot"_s)->property("dotColour").value<QColor>(),
             QColor(255, 0, 0));
    QCOMPARE(rows[1]->findChild<QLabel *>(u"entryDuration"_s)->text(), u"1m"_s);

    f.view.show(); // lay out for real to see the ellipsis
    QTest::qWait(10);
    const QString shown = description(rows[2])->shownText();
    QVERIFY2(shown.endsWith(u"…"_s) && shown.size() < longText.size(), qPrintable(shown));
    f.view.hide();
}

void MenuBarViewTest::shouldShowServiceTextsLiterally()
{
    PanelFixture f;
    const QString markup = u"<img src=\"file:///etc/passwd\"><b>bold</b>"_s;
    f.state.setIsConfigured(true);
    f.state.setUser(TallivoUser{u"u"_s, u"e"_s, markup, u"w"_s, u"w"_s, u"ACTIVE"_s});
    TimeEntry running = entry(u"r"_s, markup, false, project(u"p"_s, markup));
    f.state.setTimerState(TimerState::running(running));
    f.view.render();

    for (const QString &name : {u"userName"_s, u"runningProjectName"_s}) {
        auto *label = f.find<QLabel>(name);
        QCOMPARE(label->text(), markup);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    f.state.setTimerState(TimerState::error(markup));
    f.view.render();
    QCOMPARE(f.find<QLabel>(u"errorMessage"_s)->textFormat(), Qt::PlainText);
    // Every label of the panel is plain: none may ever interpret what it shows.
    for (QLabel *label : f.view.findChildren<QLabel *>())
        QVERIFY2(label->textFormat() == Qt::PlainText || label->text().isEmpty(),
                 qPrintable(label->objectName()));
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
    QTest::keyClicks(field, u"  Review"_s);
    QCOMPARE(f.controller.description(), u"  Review"_s);
    f.controller.setDescription(QString()); // as after a start
    QCOMPARE(field->text(), QString());

    auto *picker = f.find<QComboBox>(u"projectPicker"_s);
    picker->setCurrentIndex(2);
    Q_EMIT picker->activated(2);
    QCOMPARE(f.controller.selectedProjectId(), std::optional<QString>(u"b"_s));
    Q_EMIT picker->activated(0);
    QCOMPARE(f.controller.selectedProjectId(), std::nullopt);

    // A choice that is no longer offered shows "No Project" and stays stored.
    f.controller.setSelectedProjectId(u"gone"_s);
    f.view.render();
    QCOMPARE(picker->currentIndex(), 0);
    QCOMPARE(f.controller.selectedProjectId(), std::optional<QString>(u"gone"_s));
}

void MenuBarViewTest::shouldRenderOnceAfterTheStoreChanged()
{
    PanelFixture f;
    f.view.render();
    QVERIFY(f.shows(u"notConfiguredView"_s));
    f.state.setIsConfigured(true);
    f.state.setTimerState(TimerState::idle());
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
    for (QAbstractButton *button : f.view.findChildren<QAbstractButton *>())
        QVERIFY2(!button->text().isEmpty() || !button->accessibleName().isEmpty(),
                 qPrintable(button->objectName()));
}

QTEST_MAIN(MenuBarViewTest)
#include "MenuBarViewTest.moc"
