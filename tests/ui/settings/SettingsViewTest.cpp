#include "SettingsServiceFixture.h"
#include "TestCollection.h"

#include "config/BuildSettings.h"
#include "model/AppState.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/ElidedComboBox.h"
#include "ui/common/ElidedLabel.h"
#include "ui/settings/SettingsController.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Route = StandInService::Route;

// The Settings window on the form's keyring items; links it would open are
// collected.
struct SettingsFixture : SettingsServiceFixture
{
    // With true the form's writes are refused, while the fixture's own keychain can still store
    // the starting values.
    explicit SettingsFixture(bool keyringRefusesWrites = false)
        : SettingsServiceFixture(keyringRefusesWrites)
    {
        // Takes the place of the browser, so a clicked link is recorded and nothing opens on the
        // desktop.
        view.setUrlOpener([this](const QUrl &url) { opened.append(url); });
    }

    // Finds a child by type and object name, so a widget of another type under the right name
    // counts as missing too. A miss ends the whole run with the name in the output, which is why
    // callers can use the result without checking for null.
    template <typename T>
    T *widget(const QString &name) const
    {
        T *found = view.findChild<T *>(name);
        if (!found)
            qFatal("no widget named %s", qPrintable(name));
        return found;
    }

    // The accessors below search again on each call and keep no pointers, so they hold whatever
    // the view does with its children in between.
    SettingsController &form() { return controller; }
    QLineEdit *keyField() const { return widget<QLineEdit>(u"apiKeyField"_s); }
    QComboBox *picker() const { return widget<QComboBox>(u"workspacePicker"_s); }
    QLabel *hint() const { return widget<QLabel>(u"workspaceHint"_s); }
    QPushButton *connectButton() const { return widget<QPushButton>(u"connectButton"_s); }
    QPushButton *saveButton() const { return widget<QPushButton>(u"saveButton"_s); }
    QPushButton *clearButton() const { return widget<QPushButton>(u"clearButton"_s); }
    QLabel *errorMessage() const { return widget<QLabel>(u"errorMessage"_s); }
    ElidedLabel *successMessage() const { return widget<ElidedLabel>(u"successMessage"_s); }

    // Replaces the field's text by typing, as the user would.
    void typeKey(const QString &text)
    {
        // Selecting and deleting first makes the result independent of the old text. The field
        // goes through the same edits as with a user, so its signals reach the controller. An
        // empty text just leaves the field empty.
        keyField()->selectAll();
        QTest::keyClick(keyField(), Qt::Key_Backspace);
        QTest::keyClicks(keyField(), text);
    }

    // Sends a press and a release instead of calling click(), so the button has to take real mouse
    // input.
    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Waits until no test runs and no keyring write is pending.
    [[nodiscard]] bool settle()
    {
        // Keeps the event loop going for up to 10 seconds. A false result means the form is still
        // busy and the widgets show an intermediate state.
        return QTest::qWaitFor([this] { return !form().isBusy(); }, 10000);
    }

    // Shows the window and waits for what the showing started.
    [[nodiscard]] bool showAndSettle()
    {
        // Showing makes the form busy at once, so waiting after it covers the keyring read and the
        // test that may follow. Credentials stored later than this would not be loaded.
        view.show();
        return settle();
    }

    // The eye button is left out on purpose: it changes how the key is shown and starts no action.
    [[nodiscard]] bool allButtonsDisabled() const
    {
        return !connectButton()->isEnabled() && !saveButton()->isEnabled() && !clearButton()->isEnabled();
    }

    // Declared in the order of dependence: the controller uses the state, and the view uses the
    // controller. Destruction runs the other way, so the view goes before the controller it refers
    // to.
    AppState state;
    SettingsController controller{state, *client, formKeychain};
    SettingsView view{controller};
    QList<QUrl> opened;
};

// Reads the palette's active group, so the answer does not depend on whether the test's window has
// the focus. The foreground role is the widget's own choice, which covers labels that do not use
// the usual text role.
QColor textColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::Active, widget->foregroundRole());
}

// Tests for a clear red without pinning the exact shade. A colour of 200, 40, 40 passes; an orange
// of 230, 140, 0 does not, because its green is not below 100.
bool isReddish(const QColor &colour)
{
    return colour.red() > 150 && colour.green() < 100 && colour.blue() < 100;
}

// The floor is lower than for red, so darker greens count: 30, 130, 60 passes. A teal of 0, 128,
// 128 fails on its blue.
bool isGreenish(const QColor &colour)
{
    return colour.green() > 100 && colour.red() < 100 && colour.blue() < 100;
}

// Gives the text as a reader sees it. A plain label's text is returned as it stands; otherwise it
// goes through a text document that drops the tags, so a link around the word Tallivo yields just
// Tallivo.
QString shownText(const QLabel *label)
{
    if (label->textFormat() == Qt::PlainText)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}
} // namespace

// Each slot builds its own window, so the tests can run in any order or alone.
class SettingsViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldBeAFixedWindowWithTwoTabs();
    void shouldTestSavedCredentialsAtOnce_data();
    void shouldTestSavedCredentialsAtOnce();
    void shouldNotTestWithoutASavedWorkspace_data();
    void shouldNotTestWithoutASavedWorkspace();
    void shouldSelectTheFirstWorkspaceWhenNoneIsChosen_data();
    void shouldSelectTheFirstWorkspaceWhenNoneIsChosen();
    void shouldDisableSaveForSelectAWorkspace();
    void shouldTakeTheKeyAsTyped();
    void shouldTestAWrongKeyWithoutReplacingTheStoredOne();
    void shouldRefuseAKeyWithControlCharacters();
    void shouldSaveOrReportWhyNot_data();
    void shouldSaveOrReportWhyNot();
    void shouldClearBothCredentials();
    void shouldReportAClearTheKeyringRefuses();
    void shouldRunTheActionOfEachButton_data();
    void shouldRunTheActionOfEachButton();
    void shouldToggleTheKeyVisibility();
    void shouldShowServiceTextsLiterally();
    void shouldKeepItsSizeWithLongNames();
    void shouldOpenEachLinkInTheBrowser_data();
    void shouldOpenEachLinkInTheBrowser();
    void shouldShowTheAboutTab();
    void shouldSurviveClosingMidAction_data();
    void shouldSurviveClosingMidAction();
};

// Looks at a window with nothing stored, first for its frame and tabs, then for the state of an
// empty form.
void SettingsViewTest::shouldBeAFixedWindowWithTwoTabs()
{
    SettingsFixture f;
    QVERIFY(f.view.isWindow());
    QCOMPARE(f.view.windowTitle(), u"TallivoMenu Settings"_s);
    // Equal minimum and maximum sizes are what makes the window fixed. The size is compared again
    // after showing, when the layout has had its say.
    QCOMPARE(f.view.minimumSize(), QSize(450, 300));
    QCOMPARE(f.view.maximumSize(), QSize(450, 300));
    QVERIFY(f.showAndSettle());
    QCOMPARE(f.view.size(), QSize(450, 300));

    const auto *tabs = f.widget<QTabWidget>(u"tabs"_s);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), u"API Key"_s);
    QCOMPARE(tabs->tabText(1), u"About"_s);
    QCOMPARE(tabs->currentIndex(), 0);

    // Nothing saved: an empty form, where only Clear can be pressed.
    QCOMPARE(f.keyField()->text(), QString());
    QCOMPARE(f.keyField()->echoMode(), QLineEdit::Password);
    // The hint and the picker take turns: the hint shows while there is no list to choose from,
    // the picker once there is one.
    QVERIFY(f.hint()->isVisible());
    QVERIFY(!f.picker()->isVisible());
    QVERIFY(!f.connectButton()->isEnabled());
    QVERIFY(!f.saveButton()->isEnabled());
    QVERIFY(f.clearButton()->isEnabled());
    QVERIFY(!f.errorMessage()->isVisible());
    QVERIFY(!f.successMessage()->isVisible());
    // Opening the window without credentials must not contact the service.
    QVERIFY(f.standIn.requests().isEmpty());
}

// The picker's entries start with a placeholder at index 0, so the first workspace has index 1 and
// the second index 2. Index -1 is a combo box without a current entry, which has an empty text.
void SettingsViewTest::shouldTestSavedCredentialsAtOnce_data()
{
    QTest::addColumn<QString>("savedWorkspace");
    QTest::addColumn<int>("pickerIndex");
    QTest::addColumn<QString>("pickerText");
    QTest::newRow("first of the list") << u"ws-1"_s << 1 << u"Alpha"_s;
    QTest::newRow("not the first") << u"ws-2"_s << 2 << u"Beta"_s;
    // Still chosen, so still savable; the picker shows no choice of the list.
    QTest::newRow("not in the list") << u"ws-gone"_s << -1 << QString();
}

// Watches the window through an automatic test: all buttons off, then the spinner, then the
// result. The spinner has to both appear and stop, as one left spinning out of sight would keep
// animating.
void SettingsViewTest::shouldTestSavedCredentialsAtOnce()
{
    QFETCH(QString, savedWorkspace);
    QFETCH(int, pickerIndex);
    QFETCH(QString, pickerText);
    SettingsFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(savedWorkspace);
    f.standIn.script(Route::Workspaces, {.delay = 300ms}); // long enough to watch

    f.view.show();
    // The saved values are read first, then the test runs: the spinner stands in
    // Connect's label and no button can be pressed.
    QVERIFY(f.allButtonsDisabled());
    // Loading begins after the keyring read, so this polls with the event loop running instead of
    // checking once.
    QTRY_VERIFY(f.form().isLoading());
    QVERIFY(f.allButtonsDisabled());
    const auto *spinner = f.widget<BusyIndicator>(u"connectSpinner"_s);
    QVERIFY(spinner->isVisible());
    QVERIFY(spinner->isSpinning());
    // The spinner's geometry must lie inside the button's rectangle, or it would be cut off or
    // cover something else.
    QVERIFY(f.connectButton()->rect().contains(spinner->geometry()));
    QCOMPARE(f.connectButton()->text(), QString());
    // The field is already filled while the test is still running; it does not wait for the
    // result.
    QCOMPARE(f.keyField()->text(), f.apiKey);

    QVERIFY(f.settle());
    QVERIFY(f.successMessage()->isVisible());
    QCOMPARE(f.successMessage()->text(), u"Connected as Ada"_s);
    QVERIFY(!f.errorMessage()->isVisible());
    QVERIFY(!f.hint()->isVisible());
    QVERIFY(f.picker()->isVisible());
    // The placeholder and the two workspaces.
    QCOMPARE(f.picker()->count(), 3);
    QCOMPARE(f.picker()->itemText(0), u"Select a workspace"_s);
    QCOMPARE(f.picker()->itemText(1), u"Alpha"_s);
    QCOMPARE(f.picker()->itemText(2), u"Beta"_s);
    QCOMPARE(f.picker()->currentIndex(), pickerIndex);
    QCOMPARE(f.picker()->currentText(), pickerText);
    QVERIFY(f.connectButton()->isEnabled());
    QCOMPARE(f.connectButton()->text(), u"Connect"_s);
    QVERIFY(!spinner->isVisible());
    QVERIFY(!spinner->isSpinning());
    // Holds for the unlisted workspace too: the picker shows nothing, but the form still has a
    // choice to save.
    QVERIFY(f.saveButton()->isEnabled());
    QVERIFY(f.clearButton()->isEnabled());
}

void SettingsViewTest::shouldNotTestWithoutASavedWorkspace_data()
{
    QTest::addColumn<bool>("keySaved");
    QTest::addColumn<bool>("workspaceSaved");
    QTest::newRow("key only") << true << false;
    QTest::newRow("workspace only") << false << true;
    QTest::newRow("nothing") << false << false;
}

// Without both stored values the window opens quietly: fields filled from what was found, the hint
// in place of the picker, and no message.
void SettingsViewTest::shouldNotTestWithoutASavedWorkspace()
{
    QFETCH(bool, keySaved);
    QFETCH(bool, workspaceSaved);
    SettingsFixture f;
    if (keySaved)
        f.storeKey();
    if (workspaceSaved)
        f.keychain.saveWorkspaceId(u"ws-1"_s);

    QVERIFY(f.showAndSettle());
    QCOMPARE(f.keyField()->text(), keySaved ? f.apiKey : QString());
    QVERIFY(f.hint()->isVisible());
    QVERIFY(!f.picker()->isVisible());
    // Connect follows the key alone, so just the key-only row enables it. Save is off in all rows,
    // as each lacks the key, the workspace or both.
    QCOMPARE(f.connectButton()->isEnabled(), keySaved);
    QVERIFY(!f.saveButton()->isEnabled());
    QVERIFY(f.clearButton()->isEnabled());
    QVERIFY(!f.errorMessage()->isVisible());
    QVERIFY(!f.successMessage()->isVisible());
}

void SettingsViewTest::shouldSelectTheFirstWorkspaceWhenNoneIsChosen_data()
{
    QTest::addColumn<QJsonArray>("workspaces");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::newRow("two workspaces") << SettingsServiceFixture::twoWorkspaces()
                                    << std::optional<QString>(u"ws-1"_s);
    QTest::newRow("none") << QJsonArray() << std::optional<QString>();
}

// Types a key into an empty form and presses Connect. With two workspaces the first is selected
// and Save comes on; with none the success line appears beside the hint and Save stays off.
void SettingsViewTest::shouldSelectTheFirstWorkspaceWhenNoneIsChosen()
{
    QFETCH(QJsonArray, workspaces);
    QFETCH(std::optional<QString>, selected);
    SettingsFixture f;
    f.standIn.setWorkspaces(workspaces);
    QVERIFY(f.showAndSettle());

    f.typeKey(f.apiKey);
    QVERIFY(f.connectButton()->isEnabled());
    // No workspace has been chosen yet, so the key by itself does not enable Save.
    QVERIFY(!f.saveButton()->isEnabled());
    f.click(f.connectButton());
    QVERIFY(f.settle());

    QCOMPARE(f.successMessage()->text(), u"Connected as Ada"_s);
    // Exactly one of the two is visible in either row: the hint for the empty list, the picker for
    // the other.
    QCOMPARE(f.hint()->isVisible(), !selected);
    QCOMPARE(f.picker()->isVisible(), bool(selected));
    if (selected)
        QCOMPARE(f.picker()->currentText(), u"Alpha"_s);
    QCOMPARE(f.saveButton()->isEnabled(), bool(selected));
}

// The placeholder is a real entry that can be chosen, and choosing it withdraws the workspace from
// the form. Save has to follow both ways, off with the placeholder and on again with a workspace.
void SettingsViewTest::shouldDisableSaveForSelectAWorkspace()
{
    SettingsFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.showAndSettle());
    QVERIFY(f.saveButton()->isEnabled());

    // Picked with the keyboard, as a user would.
    f.picker()->setFocus();
    // The stored ws-1 is at index 1, so a single step up lands on the placeholder at index 0.
    QTest::keyClick(f.picker(), Qt::Key_Up);
    QCOMPARE(f.picker()->currentText(), u"Select a workspace"_s);
    QCOMPARE(f.form().selectedWorkspaceId(), std::nullopt);
    QVERIFY(!f.saveButton()->isEnabled());

    // Jumps to the last entry, index 2, which is ws-2.
    QTest::keyClick(f.picker(), Qt::Key_End);
    QCOMPARE(f.picker()->currentText(), u"Beta"_s);
    QCOMPARE(f.form().selectedWorkspaceId(), std::optional<QString>(u"ws-2"_s));
    QVERIFY(f.saveButton()->isEnabled());
}

void SettingsViewTest::shouldTakeTheKeyAsTyped()
{
    // Blanks and all: what the field shows is what the form tests and saves.
    const QString spaced = u"  spaced key  "_s;
    SettingsFixture f;
    QVERIFY(f.showAndSettle());

    f.typeKey(spaced);
    // The field and the form are compared separately: the field could keep the blanks while the
    // form received a trimmed key.
    QCOMPARE(f.keyField()->text(), spaced);
    QCOMPARE(f.form().apiKey(), spaced);
    QVERIFY(f.connectButton()->isEnabled());
}

// Goes from success to failure and back, so each message line has to hide when the other one
// appears. The stored key stays the right one throughout, which shows that the typed key is
// tested.
void SettingsViewTest::shouldTestAWrongKeyWithoutReplacingTheStoredOne()
{
    SettingsFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-2"_s);
    QVERIFY(f.showAndSettle());
    // The picker is visible at first, so its disappearance below is an effect of the failed test.
    QVERIFY(f.picker()->isVisible());

    f.typeKey(u"wrong-key"_s);
    f.click(f.connectButton());
    QVERIFY(f.settle());

    QVERIFY(f.errorMessage()->isVisible());
    QCOMPARE(f.errorMessage()->text(), u"Invalid API key"_s);
    QVERIFY(isReddish(textColour(f.errorMessage())));
    QVERIFY(!f.successMessage()->isVisible());
    // The list is gone, the choice stays, so Save may still be pressed.
    QVERIFY(f.hint()->isVisible());
    QVERIFY(!f.picker()->isVisible());
    // ws-2 is still the form's choice although no widget shows it now.
    QVERIFY(f.saveButton()->isEnabled());

    // The other way round: a right key typed over it, and the line turns green.
    f.typeKey(f.apiKey);
    f.click(f.connectButton());
    QVERIFY(f.settle());
    QVERIFY(f.successMessage()->isVisible());
    QCOMPARE(f.successMessage()->text(), u"Connected as Ada"_s);
    QVERIFY(!f.errorMessage()->isVisible());
    QVERIFY(f.picker()->isVisible());
}

// One row for each outcome is enough here, as the view shows any failure text the same way.
void SettingsViewTest::shouldSaveOrReportWhyNot_data()
{
    QTest::addColumn<bool>("keyringRefuses");
    QTest::newRow("stored") << false;
    QTest::newRow("refused") << true;
}

// Changes key and workspace, presses Save and looks at the window during the write and after it.
// Both outcomes must free the buttons again, so that a refused save can be repeated.
void SettingsViewTest::shouldSaveOrReportWhyNot()
{
    QFETCH(bool, keyringRefuses);
    SettingsFixture f(keyringRefuses);
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-2"_s);
    QVERIFY(f.showAndSettle());
    QCOMPARE(f.successMessage()->text(), u"Connected as Ada"_s);

    // Set on the controller instead of typed, which checks the other direction: the field has to
    // follow the form.
    f.form().setApiKey(u"new-key"_s);
    QCOMPARE(f.keyField()->text(), u"new-key"_s);
    f.picker()->setFocus();
    // From ws-2 at index 2 one step up to ws-1 at index 1.
    QTest::keyClick(f.picker(), Qt::Key_Up);
    QCOMPARE(f.form().selectedWorkspaceId(), std::optional<QString>(u"ws-1"_s));
    f.click(f.saveButton());
    // The write runs off the UI thread; meanwhile nothing else can be pressed.
    QVERIFY(f.form().isBusy());
    // The click has just returned and no event has been handled since, so the buttons must have
    // been disabled within the click itself.
    QVERIFY(f.allButtonsDisabled());
    QVERIFY(f.settle());
    QVERIFY(f.saveButton()->isEnabled());
    QVERIFY(f.clearButton()->isEnabled());

    if (!keyringRefuses) {
        QVERIFY(f.successMessage()->isVisible());
        QCOMPARE(f.successMessage()->text(), u"Settings saved successfully"_s);
        // The colour is checked next to the text, because it is what tells the two outcomes apart
        // at a glance.
        QVERIFY(isGreenish(textColour(f.successMessage())));
        QVERIFY(!f.errorMessage()->isVisible());
        return;
    }
    QVERIFY(f.errorMessage()->isVisible());
    QVERIFY2(f.errorMessage()->text().startsWith(u"Failed to save: "_s),
             qPrintable(f.errorMessage()->text()));
    QVERIFY(isReddish(textColour(f.errorMessage())));
    QVERIFY(!f.successMessage()->isVisible());
}

// Prepares a revealed, wrong key and an error message, then presses Clear. Everything on the form
// has to go except the choice to show the key.
void SettingsViewTest::shouldClearBothCredentials()
{
    SettingsFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.showAndSettle());
    // Reveals the key before clearing; with the default hidden mode the last check could not tell
    // a kept setting from a reset one.
    f.click(f.widget<QToolButton>(u"eyeButton"_s));
    f.typeKey(u"wrong-key"_s);
    f.click(f.connectButton());
    QVERIFY(f.settle());
    QVERIFY(f.errorMessage()->isVisible());

    f.click(f.clearButton());
    // Checked straight after the click, before the event loop can finish the clear.
    QVERIFY(f.allButtonsDisabled());
    QVERIFY(f.settle());

    QCOMPARE(f.keyField()->text(), QString());
    QVERIFY(f.hint()->isVisible());
    QVERIFY(!f.picker()->isVisible());
    QVERIFY(f.successMessage()->isVisible());
    QCOMPARE(f.successMessage()->text(), u"Credentials cleared"_s);
    QVERIFY(isGreenish(textColour(f.successMessage())));
    QVERIFY(!f.errorMessage()->isVisible());
    // Without a key there is nothing to test or save, so Clear is the one button left of the
    // three.
    QVERIFY(!f.connectButton()->isEnabled());
    QVERIFY(!f.saveButton()->isEnabled());
    QVERIFY(f.clearButton()->isEnabled());
    // Clearing leaves the key's visibility as the user set it.
    QCOMPARE(f.keyField()->echoMode(), QLineEdit::Normal);
}

void SettingsViewTest::shouldReportAClearTheKeyringRefuses()
{
    // Items in a locked collection cannot be deleted without an unlock.
    TestCollection collection(QByteArrayLiteral("clear-test-password"));
    if (collection.path().isEmpty())
        QSKIP("the keyring daemon cannot create a collection without a prompt");
    SettingsFixture f;
    // Stores the items in the test's own collection, which can be locked without touching the
    // items' usual place.
    const KeychainService locked(f.keychain.service(), collection.path());
    locked.saveApiKey(f.apiKey);
    locked.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.showAndSettle());
    QCOMPARE(f.successMessage()->text(), u"Connected as Ada"_s);
    // The window has loaded the credentials by now, so the lock affects the deletion and not the
    // reading.
    QVERIFY(collection.lock());

    // The click itself cannot report a failure; the error line is the user's one sign that the
    // credentials are still stored.
    f.click(f.clearButton());
    QVERIFY(f.settle());
    QVERIFY(f.errorMessage()->isVisible());
    QVERIFY2(f.errorMessage()->text().startsWith(u"Failed to clear: "_s),
             qPrintable(f.errorMessage()->text()));
    QVERIFY(isReddish(textColour(f.errorMessage())));
    QVERIFY(!f.successMessage()->isVisible());
    // The form stays as it was.
    QCOMPARE(f.keyField()->text(), f.apiKey);
    QVERIFY(f.picker()->isVisible());
    QVERIFY(collection.unlock());
}

// The eye button has no success text, as it starts no action and ends with no message of its own.
void SettingsViewTest::shouldRunTheActionOfEachButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("success"); // the green line the action ends with; empty: none
    QTest::newRow("Connect") << u"connectButton"_s << u"Connected as Ada"_s;
    QTest::newRow("Save") << u"saveButton"_s << u"Settings saved successfully"_s;
    QTest::newRow("Clear") << u"clearButton"_s << u"Credentials cleared"_s;
    QTest::newRow("eye") << u"eyeButton"_s << QString();
}

// Makes sure that each button is wired to its own action. Every row starts from the same state and
// then looks for three marks: requests sent, the stored key and the way the key is shown. A button
// connected to the wrong action would leave another row's mark.
void SettingsViewTest::shouldRunTheActionOfEachButton()
{
    QFETCH(QString, button);
    QFETCH(QString, success);
    SettingsFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.showAndSettle());
    // Discards the two requests of the automatic test, so the count below belongs to the click.
    f.standIn.clearRequests();
    f.form().setApiKey(u"typed-key"_s);
    f.standIn.setApiKey(u"typed-key"_s);
    // The success line from loading is still there after the key was changed; the eye row depends
    // on that.
    QVERIFY(f.successMessage()->isVisible());

    f.click(f.widget<QAbstractButton>(button));
    QVERIFY(f.settle());
    // True in all four rows: three actions end with their own success line, and the eye leaves the
    // earlier line standing.
    QCOMPARE(f.successMessage()->isVisible(), !success.isEmpty() || button == u"eyeButton"_s);
    if (!success.isEmpty())
        QCOMPARE(f.successMessage()->text(), success);
    // Each action's own mark, which no other button leaves.
    QCOMPARE(f.standIn.requests().size(), button == u"connectButton"_s ? 2 : 0);
    // Save stores the typed key, Clear removes the item, and the other two leave the key that was
    // stored at the start.
    QCOMPARE(f.keychain.getApiKey(), button == u"saveButton"_s    ? std::optional<QString>(u"typed-key"_s)
                                     : button == u"clearButton"_s ? std::nullopt
                                                                  : std::optional<QString>(f.apiKey));
    QCOMPARE(f.keyField()->echoMode(), button == u"eyeButton"_s ? QLineEdit::Normal : QLineEdit::Password);
}

void SettingsViewTest::shouldRefuseAKeyWithControlCharacters()
{
    SettingsFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.showAndSettle());
    const QString refusal = u"The API key contains a line break or another control character"_s;

    // Goes in through the controller, because a line break cannot be typed into a single-line
    // field.
    f.form().setApiKey(u"abc\r\nX-Evil: 1"_s);
    f.click(f.connectButton());
    QVERIFY(f.settle());
    QVERIFY(f.errorMessage()->isVisible());
    QCOMPARE(f.errorMessage()->text(), refusal);
    QVERIFY(!f.successMessage()->isVisible());

    // Save can be pressed after the failed test, and its own message replaces the first one.
    f.click(f.saveButton());
    QVERIFY(f.settle());
    QCOMPARE(f.errorMessage()->text(), u"Failed to save: "_s + refusal);
    QVERIFY(!f.successMessage()->isVisible());
}

// Switches the key to readable and back. The text must survive both switches, and the button must
// say what it will do next.
void SettingsViewTest::shouldToggleTheKeyVisibility()
{
    SettingsFixture f;
    QVERIFY(f.showAndSettle());
    auto *eye = f.widget<QToolButton>(u"eyeButton"_s);
    f.typeKey(u"secret"_s);
    QCOMPARE(f.keyField()->echoMode(), QLineEdit::Password);
    // The wording is remembered instead of spelled out, so the test asks that the two states
    // differ and that the first one returns, not for particular words.
    const QString showText = eye->toolTip();
    QVERIFY(!showText.isEmpty());
    // A screen reader gets the same words as the mouse pointer.
    QCOMPARE(eye->accessibleName(), showText);

    f.click(eye);
    QCOMPARE(f.keyField()->echoMode(), QLineEdit::Normal);
    // QFontInfo reports the font in use, not the one asked for, so a fallback to a proportional
    // font would fail here. Equal widths make a readable key easier to compare.
    QVERIFY(QFontInfo(f.keyField()->font()).fixedPitch());
    QVERIFY(eye->toolTip() != showText);
    QCOMPARE(f.keyField()->text(), u"secret"_s);

    f.click(eye);
    QCOMPARE(f.keyField()->echoMode(), QLineEdit::Password);
    QCOMPARE(eye->toolTip(), showText);
    QCOMPARE(f.form().apiKey(), u"secret"_s);
}

// Names come from the service and may contain anything. Both are given markup here, which must
// appear as characters and not be rendered or load an image.
void SettingsViewTest::shouldShowServiceTextsLiterally()
{
    SettingsFixture f;
    f.standIn.setWorkspaces(QJsonArray{SettingsServiceFixture::workspace(u"ws-1"_s, u"<b>x</b>"_s)});
    QJsonObject user = SettingsServiceFixture::sampleUser();
    user.insert(u"name"_s, u"<img src=x>"_s);
    f.standIn.setUser(user);
    QVERIFY(f.showAndSettle());

    f.typeKey(f.apiKey);
    f.click(f.connectButton());
    QVERIFY(f.settle());
    // Index 1, as the placeholder comes first. The test after Connect selected this workspace, so
    // the current text is the same.
    QCOMPARE(f.picker()->itemText(1), u"<b>x</b>"_s);
    QCOMPARE(f.picker()->currentText(), u"<b>x</b>"_s);
    QCOMPARE(f.successMessage()->text(), u"Connected as <img src=x>"_s);

    // Only the links of fixed texts are rich text; every other label shows its
    // text as it stands.
    const QStringList links{u"apiKeyPageLink"_s, u"homeLink"_s, u"apiDocsLink"_s};
    // Takes in the labels of both tabs, since findChildren() searches the whole tree whether or
    // not a widget is visible.
    const auto labels = f.view.findChildren<QLabel *>();
    // Keeps the loop from passing because it found little or nothing to look at.
    QVERIFY(labels.size() > 10);
    for (const QLabel *label : labels) {
        if (links.contains(label->objectName()))
            continue;
        QVERIFY2(label->textFormat() == Qt::PlainText,
                 qPrintable(label->objectName() + u": "_s + label->text()));
    }
}

// Long names must not push the fixed window's contents past its edge. They are shortened when
// drawn, while the full text stays available from the widgets.
void SettingsViewTest::shouldKeepItsSizeWithLongNames()
{
    // Ten characters repeated 200 times, 2000 in all, far more than a window 450 pixels wide can
    // show.
    const QString longName = QString(u"Long name "_s).repeated(200);
    SettingsFixture f;
    f.standIn.setWorkspaces(QJsonArray{SettingsServiceFixture::workspace(u"ws-1"_s, longName)});
    QJsonObject user = SettingsServiceFixture::sampleUser();
    user.insert(u"name"_s, longName);
    f.standIn.setUser(user);
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.showAndSettle());

    QCOMPARE(f.view.size(), QSize(450, 300));
    QCOMPARE(f.successMessage()->text(), u"Connected as "_s + longName);
    // text() returned the whole name above; shownText() is what is drawn, and its end shows that
    // it was cut.
    QVERIFY(f.successMessage()->shownText().endsWith(u"…"_s));
    QVERIFY(f.successMessage()->geometry().right() < f.view.width());
    auto *picker = f.widget<ElidedComboBox>(u"workspacePicker"_s);
    QCOMPARE(picker->currentText(), longName);
    QVERIFY(picker->shownText().endsWith(u"…"_s));
    // The picker's right edge, translated into the window's coordinates because the picker may sit
    // inside other widgets.
    QVERIFY(picker->mapTo(&f.view, QPoint(picker->width(), 0)).x() <= f.view.width());
    // The popup is a window of its own and could grow with its entries, so it is opened to get its
    // real width and closed again after the check.
    picker->showPopup();
    QVERIFY(picker->view()->window()->width() <= picker->width());
    picker->hidePopup();
}

// The expected texts and targets are built from the build settings, so a build for another host
// still passes. The API key link shows its address without the scheme, while its target includes
// it.
void SettingsViewTest::shouldOpenEachLinkInTheBrowser_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QUrl>("target");
    // The settings hold UTF-16 text, which is converted before it can be joined with other
    // strings.
    const QString host = QString::fromUtf16(BuildSettings::webAppHost);
    QTest::newRow("API key page") << 0 << u"apiKeyPageLink"_s << host + u"/manage-api-keys"_s
                                  << QUrl(u"https://"_s + host + u"/manage-api-keys"_s);
    QTest::newRow("home page") << 1 << u"homeLink"_s << u"Tallivo"_s
                               << QUrl(QString::fromUtf16(BuildSettings::homeUrl));
    QTest::newRow("API docs") << 1 << u"apiDocsLink"_s << u"API Docs"_s
                              << QUrl(QString::fromUtf16(BuildSettings::apiDocsUrl));
}

void SettingsViewTest::shouldOpenEachLinkInTheBrowser()
{
    QFETCH(int, tab);
    QFETCH(QString, link);
    QFETCH(QString, text);
    QFETCH(QUrl, target);
    SettingsFixture f;
    QVERIFY(f.showAndSettle());
    // A label on the tab behind is not visible and could not be clicked by a user.
    f.widget<QTabWidget>(u"tabs"_s)->setCurrentIndex(tab);
    auto *label = f.widget<QLabel>(link);
    QVERIFY(label->isVisible());
    QCOMPARE(shownText(label), text);

    // The click goes to the middle of the label, so the link's text has to be under that point; a
    // label much wider than its text would miss.
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    // Exactly one entry: the click opened this address, and opened it once.
    QCOMPARE(f.opened, QList<QUrl>{target});
    // If a setting were empty, both sides above could be equally empty and still match; this rules
    // that out.
    QVERIFY(target.isValid());
}

// Compares the About tab's texts, then its fonts and colours, then the places of its parts. Sizes
// and positions are compared with each other and not with fixed numbers, so the test holds for
// other fonts and styles.
void SettingsViewTest::shouldShowTheAboutTab()
{
    SettingsFixture f;
    // The same content whether or not a key is saved and the service answers.
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    // The automatic test fails with a server error, which must not show on this tab.
    f.standIn.script(Route::Workspaces, {.status = 500});
    QVERIFY(f.showAndSettle());
    f.widget<QTabWidget>(u"tabs"_s)->setCurrentIndex(1);

    const auto *title = f.widget<QLabel>(u"aboutTitle"_s);
    const auto *version = f.widget<QLabel>(u"aboutVersion"_s);
    const auto *description = f.widget<QLabel>(u"aboutDescription"_s);
    const auto *separator = f.widget<QLabel>(u"aboutLinkSeparator"_s);
    QCOMPARE(title->text(), u"TallivoMenu"_s);
    QCOMPARE(version->text(), u"Version 1.0"_s);
    QCOMPARE(description->text(), u"A native menubar app for quick time tracking with Tallivo."_s);
    QCOMPARE(separator->text(), u"."_s);

    // Title larger and heavier than the body text, the version smaller.
    const auto pixels = [](const QWidget *widget) { return QFontInfo(widget->font()).pixelSize(); };
    // The real pixel size works for fonts given in points as well as in pixels; the window's own
    // font stands for the body text.
    QVERIFY(pixels(title) > pixels(&f.view));
    QVERIFY(title->font().weight() >= QFont::DemiBold);
    QVERIFY(pixels(version) < pixels(&f.view));
    QVERIFY(description->wordWrap());
    QVERIFY(description->alignment() & Qt::AlignHCenter);
    // The dimmed colour for the version, the description and the separator.
    const QColor text = f.view.palette().color(QPalette::WindowText);
    for (const QLabel *dimmed : {version, description, separator})
        QVERIFY2(textColour(dimmed) != text, qPrintable(dimmed->objectName()));

    // From top to bottom, the links on one row at the bottom.
    const auto *home = f.widget<QLabel>(u"homeLink"_s);
    const auto *docs = f.widget<QLabel>(u"apiDocsLink"_s);
    // Heights are taken in the window's coordinates, so widgets with different parents can be
    // compared.
    const auto top = [&f](const QWidget *widget) { return widget->mapTo(&f.view, QPoint(0, 0)).y(); };
    QVERIFY(top(f.widget<QLabel>(u"aboutSymbol"_s)) < top(title));
    QVERIFY(top(title) < top(version));
    QVERIFY(top(version) < top(description));
    // Adds the height, so the links must start below the end of the description and not merely
    // below its first line.
    QVERIFY(top(description) + description->height() < top(home));
    // Equal centres put the three on one row even if their heights differ. geometry() is relative
    // to the parent, so these comparisons count on the three sharing one.
    QCOMPARE(home->geometry().center().y(), separator->geometry().center().y());
    QCOMPARE(docs->geometry().center().y(), separator->geometry().center().y());
    QVERIFY(home->geometry().right() < separator->geometry().left());
    QVERIFY(separator->geometry().right() < docs->geometry().left());
    // Set like words of a line of text, not spread out.
    const int blank = separator->fontMetrics().horizontalAdvance(u' ');
    // right() is the last pixel inside a rectangle, hence the extra 1: with the link ending at 99
    // and the separator starting at 103, three pixels lie between them. The gap may be at most one
    // blank wide.
    QVERIFY(separator->geometry().left() - home->geometry().right() - 1 <= blank);
    QVERIFY(docs->geometry().left() - separator->geometry().right() - 1 <= blank);
    // The row of links lies in the lower half of the window.
    QVERIFY(top(home) > f.view.height() / 2);
}

void SettingsViewTest::shouldSurviveClosingMidAction_data()
{
    QTest::addColumn<bool>("whileLoading");
    QTest::newRow("while the saved values are read") << false;
    QTest::newRow("while the workspaces load") << true;
}

// Destroys the window and then its form, either during the keyring read or during a request. Work
// still under way must not reach the destroyed widgets or controller.
void SettingsViewTest::shouldSurviveClosingMidAction()
{
    QFETCH(bool, whileLoading);
    // SettingsFixture keeps its view and controller until its own end, so this test builds both on
    // the base fixture, where it can drop them at a chosen moment.
    ServiceFixture f;
    f.standIn.setWorkspaces(SettingsServiceFixture::twoWorkspaces());
    // The answer is held back, so the request is still open when the window goes.
    f.standIn.script(Route::Workspaces, {.stall = true});
    AppState state;
    auto form = std::make_unique<SettingsController>(state, *f.client, f.keychain);
    auto view = std::make_unique<SettingsView>(*form);
    view->show();
    QVERIFY(view->controller().isBusy()); // reading what is saved
    if (whileLoading) {
        // Connect is disabled until the load is over. With nothing stored the load starts no test,
        // so the next request is the one from the click.
        QVERIFY(QTest::qWaitFor([&view] { return !view->controller().isBusy(); }, 10000));
        view->controller().setApiKey(u"typed-key"_s);
        QTest::mouseClick(view->findChild<QPushButton *>(u"connectButton"_s), Qt::LeftButton);
        QVERIFY(view->controller().isLoading());
        // The request must have arrived at the service, or the window might close before anything
        // was sent.
        QVERIFY(QTest::qWaitFor([&f] { return !f.standIn.requests().isEmpty(); }, 10000));
    }
    // The view goes first because it refers to the form.
    view.reset();
    form.reset();

    // What was in flight ends without the window and its form, and changes nothing.
    QTest::qWait(300);
    // With loading, just the stalled workspaces request; a follow-up for the user would make it
    // two. Without it, no request at all.
    QCOMPARE(f.standIn.requests().size(), whileLoading ? 1 : 0);
    QCOMPARE(f.keychain.getApiKey(), std::nullopt);
    QCOMPARE(state.isConfigured(), false);
}

// Widgets need a full QApplication, unlike the controller's test, which runs without one.
QTEST_MAIN(SettingsViewTest)
#include "SettingsViewTest.moc"
