#include "SettingsServiceFixture.h"
#include "TestCollection.h"

#include "model/AppState.h"
#include "ui/settings/SettingsController.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Route = StandInService::Route;

// The Settings form on its own: no window and no widget.
struct FormFixture : SettingsServiceFixture
{
    // With true, the form writes through a collection that does not exist, while the fixture's own
    // keychain object still works. A test can therefore store its starting values and then see the
    // form's write refused.
    explicit FormFixture(bool keyringRefusesWrites = false)
        : SettingsServiceFixture(keyringRefusesWrites)
    {}

    // Runs an action to its end.
    [[nodiscard]] bool run(QCoro::Task<> action) { return awaitTask(std::move(action)).finished; }

    // Waits until no test runs and no keyring call is pending.
    [[nodiscard]] bool settle()
    {
        // Runs the event loop while polling, and gives up with false after 10 seconds. Callers
        // have to check the result, or the assertions after it would look at a half-finished
        // action.
        return QTest::qWaitFor([this] { return !form.isBusy(); }, 10000);
    }

    // True when each of the three actions is withheld, which the tests expect for as long as one
    // of them is running.
    [[nodiscard]] bool offersNothing() const
    {
        return !form.canTestConnection() && !form.canSave() && !form.canClear();
    }

    // Keeps the order of the form's list, so a comparison also checks that the service's order
    // survived.
    QStringList workspaceIds() const
    {
        QStringList ids;
        for (const Workspace &workspace : form.workspaces())
            ids.append(workspace.id);
        return ids;
    }

    // The order matters: the form is built from the state, so the state comes first and is
    // destroyed after it. The client and the keychain belong to the base class and exist before
    // both.
    AppState state;
    SettingsController form{state, *client, formKeychain};
};
} // namespace

// Qt Test calls each private slot, and one with a matching _data slot once per row. Each call
// builds its own fixture, so no form or state carries over to the next.
class SettingsControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSignalEveryChange();
    void shouldTestSavedCredentialsAtOnce_data();
    void shouldTestSavedCredentialsAtOnce();
    void shouldNotTestWithoutASavedWorkspace_data();
    void shouldNotTestWithoutASavedWorkspace();
    void shouldSelectTheFirstWorkspaceWhenNoneIsChosen_data();
    void shouldSelectTheFirstWorkspaceWhenNoneIsChosen();
    void shouldStoreAndSendTheKeyAsTyped();
    void shouldTestAWrongKeyWithoutReplacingTheStoredOne();
    void shouldRefuseAKeyWithControlCharacters_data();
    void shouldRefuseAKeyWithControlCharacters();
    void shouldSaveOrReportWhyNot_data();
    void shouldSaveOrReportWhyNot();
    void shouldClearBothCredentials();
    void shouldReportAClearTheKeyringRefuses();
    void shouldSurviveDestructionMidAction_data();
    void shouldSurviveDestructionMidAction();
};

// Checks that a setter signals once for a new value and not at all for an equal one. A listener
// that writes the same value back therefore cannot start an endless loop of changes.
void SettingsControllerTest::shouldSignalEveryChange()
{
    FormFixture f;
    QSignalSpy changes(&f.form, &SettingsController::changed);

    f.form.setApiKey(f.apiKey);
    f.form.setSelectedWorkspaceId(u"ws-2"_s);
    f.form.setApiKeyVisible(true);
    QCOMPARE(changes.size(), 3);
    // Setting what is there already is no change.
    f.form.setApiKey(f.apiKey);
    f.form.setSelectedWorkspaceId(u"ws-2"_s);
    f.form.setApiKeyVisible(true);
    QCOMPARE(changes.size(), 3);

    // A test is seen starting and ending.
    QList<bool> loading;
    // Connected after the setters, so just the test's own signals are recorded. Each one samples
    // isLoading(), and the list must be exactly true, then false: one signal at the start, one at
    // the end, none between.
    connect(&f.form, &SettingsController::changed, this, [&] { loading.append(f.form.isLoading()); });
    QVERIFY(f.run(f.form.testConnection()));
    QCOMPARE(loading, (QList<bool>{true, false}));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Connected as Ada"_s));
}

void SettingsControllerTest::shouldTestSavedCredentialsAtOnce_data()
{
    QTest::addColumn<QString>("savedWorkspace");
    QTest::newRow("first of the list") << u"ws-1"_s;
    QTest::newRow("not the first") << u"ws-2"_s;
    // Still chosen, so still savable.
    QTest::newRow("not in the list") << u"ws-gone"_s;
}

// Follows one automatic test from the stored values to its result. The delay on the workspaces
// route keeps the loading phase long enough to be seen, and the row's workspace must come through
// unchanged even when the service does not list it.
void SettingsControllerTest::shouldTestSavedCredentialsAtOnce()
{
    QFETCH(QString, savedWorkspace);
    FormFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(savedWorkspace);
    f.standIn.script(Route::Workspaces, {.delay = 300ms}); // long enough to watch

    (void)f.form.loadSavedCredentials();
    // The saved values are read first, then the test runs: no action is offered
    // meanwhile.
    QVERIFY(f.form.isBusy());
    // Nothing has returned to the event loop since the load began, so this is the state right
    // after the call. Dropping the task does not cancel it; a QCoro coroutine runs on by itself.
    QVERIFY(f.offersNothing());
    QTRY_VERIFY(f.form.isLoading());
    QVERIFY(f.offersNothing());
    QCOMPARE(f.form.apiKey(), f.apiKey);

    // isBusy() covers the keyring calls as well as the test, so it is the one to wait for;
    // isLoading() is true for the test alone.
    QVERIFY(f.settle());
    // The order is part of the check: the workspaces are asked for first, the user second.
    QCOMPARE(f.routes(), (QList<std::optional<Route>>{Route::Workspaces, Route::User}));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Connected as Ada"_s));
    QCOMPARE(f.form.errorMessage(), std::nullopt);
    QCOMPARE(f.workspaceIds(), (QStringList{u"ws-1"_s, u"ws-2"_s}));
    QCOMPARE(f.form.workspaces().at(0).name, u"Alpha"_s);
    // For ws-gone the list holds just ws-1 and ws-2, yet the choice is kept and not replaced by
    // the first entry.
    QCOMPARE(f.form.selectedWorkspaceId(), std::optional<QString>(savedWorkspace));
    QVERIFY(!f.form.isLoading());
    QVERIFY(f.form.canTestConnection());
    QVERIFY(f.form.canSave());
    QVERIFY(f.form.canClear());
    // A test stores nothing.
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(f.apiKey));
    QCOMPARE(f.keychain.getWorkspaceId(), std::optional<QString>(savedWorkspace));
    // A successful test does not count as configured; that takes a save.
    QCOMPARE(f.state.isConfigured(), false);
}

void SettingsControllerTest::shouldNotTestWithoutASavedWorkspace_data()
{
    QTest::addColumn<bool>("keySaved");
    QTest::addColumn<bool>("workspaceSaved");
    QTest::newRow("key only") << true << false;
    QTest::newRow("workspace only") << false << true;
    QTest::newRow("nothing") << false << false;
}

// An automatic test needs both stored values. With one or none the form shows what it found,
// reports neither success nor failure, and sends nothing.
void SettingsControllerTest::shouldNotTestWithoutASavedWorkspace()
{
    QFETCH(bool, keySaved);
    QFETCH(bool, workspaceSaved);
    FormFixture f;
    if (keySaved)
        f.storeKey();
    if (workspaceSaved)
        f.keychain.saveWorkspaceId(u"ws-1"_s);

    QVERIFY(f.run(f.form.loadSavedCredentials()));
    QCOMPARE(f.form.apiKey(), keySaved ? f.apiKey : QString());
    QCOMPARE(f.form.selectedWorkspaceId(), workspaceSaved ? std::optional<QString>(u"ws-1"_s) : std::nullopt);
    QVERIFY(f.form.workspaces().isEmpty());
    QCOMPARE(f.form.errorMessage(), std::nullopt);
    QCOMPARE(f.form.successMessage(), std::nullopt);
    // A key is enough for a test, while saving also needs a workspace. The key-only row can thus
    // test but not save, and the workspace-only row can do neither.
    QCOMPARE(f.form.canTestConnection(), keySaved);
    QVERIFY(!f.form.canSave());
    // Clear is offered in all three rows, even when nothing is stored.
    QVERIFY(f.form.canClear());
    // A request that should not come cannot be waited for, so this gives a stray one 200 ms to
    // arrive.
    QTest::qWait(200);
    QVERIFY(f.standIn.requests().isEmpty());
}

void SettingsControllerTest::shouldSelectTheFirstWorkspaceWhenNoneIsChosen_data()
{
    QTest::addColumn<QJsonArray>("workspaces");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::newRow("two workspaces") << SettingsServiceFixture::twoWorkspaces()
                                    << std::optional<QString>(u"ws-1"_s);
    QTest::newRow("none") << QJsonArray() << std::optional<QString>();
}

// Starts with nothing stored and types a key. The test then picks the first entry if the service
// lists one; with an empty list it still succeeds but leaves no choice behind.
void SettingsControllerTest::shouldSelectTheFirstWorkspaceWhenNoneIsChosen()
{
    QFETCH(QJsonArray, workspaces);
    QFETCH(std::optional<QString>, selected);
    FormFixture f;
    f.standIn.setWorkspaces(workspaces);
    QVERIFY(f.run(f.form.loadSavedCredentials()));

    f.form.setApiKey(f.apiKey);
    QVERIFY(f.form.canTestConnection());
    // The key is there but no workspace is chosen yet, so saving has to wait for the test below.
    QVERIFY(!f.form.canSave());
    QVERIFY(f.run(f.form.testConnection()));

    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Connected as Ada"_s));
    QCOMPARE(f.form.selectedWorkspaceId(), selected);
    QCOMPARE(f.form.workspaces().size(), workspaces.size());
    // Two workspaces: ws-1 gets selected and Save is offered. None: the selection stays empty and
    // Save stays off, although the connection worked.
    QCOMPARE(f.form.canSave(), bool(selected));
    QCOMPARE(f.keychain.getApiKey(), std::nullopt); // only Save stores
}

void SettingsControllerTest::shouldStoreAndSendTheKeyAsTyped()
{
    const QString spaced = u"  spaced key  "_s;
    FormFixture f;
    f.standIn.setApiKey(spaced);

    f.form.setApiKey(spaced);
    QVERIFY(f.run(f.form.testConnection()));
    QVERIFY2(f.form.successMessage() == u"Connected as Ada"_s,
             qPrintable(f.form.errorMessage().value_or(QString())));
    QCOMPARE(f.keychain.getApiKey(), std::nullopt); // tested, not stored
    // The workspaces and the user request; the loop checks that both carry the key unaltered.
    QCOMPARE(f.standIn.requests().size(), 2);
    for (const auto &request : f.standIn.requests())
        QCOMPARE(request.header("X-Api-Key"), std::optional<QByteArray>(spaced.toUtf8()));

    // Can be saved without choosing a workspace by hand, because the test above selected ws-1, the
    // first in the list.
    QVERIFY(f.run(f.form.save()));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Settings saved successfully"_s));
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(spaced));
    QCOMPARE(f.keychain.getWorkspaceId(), std::optional<QString>(u"ws-1"_s));
}

// The key being tested is the one in the form, whatever the keyring holds. Loading sends the
// workspaces and the user request; the failed test adds a single workspaces request, which makes
// three routes in all.
void SettingsControllerTest::shouldTestAWrongKeyWithoutReplacingTheStoredOne()
{
    FormFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-2"_s);
    QVERIFY(f.run(f.form.loadSavedCredentials()));
    // The load already ran a test with the right key. This list is what the failing test has to
    // empty.
    QCOMPARE(f.form.workspaces().size(), 2);

    f.form.setApiKey(u"wrong-key"_s);
    QVERIFY(f.run(f.form.testConnection()));

    QCOMPARE(f.form.errorMessage(), std::optional<QString>(u"Invalid API key"_s));
    QCOMPARE(f.form.successMessage(), std::nullopt);
    // The working key stays stored, and the failure was the typed key's.
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(f.apiKey));
    QCOMPARE(f.standIn.requests().last().header("X-Api-Key"), std::optional<QByteArray>("wrong-key"));
    // The list is gone, the choice stays, so Save is still offered.
    QVERIFY(f.form.workspaces().isEmpty());
    QCOMPARE(f.form.selectedWorkspaceId(), std::optional<QString>(u"ws-2"_s));
    QVERIFY(f.form.canSave());
    // The user request is not sent once the workspaces failed.
    QCOMPARE(f.routes(), (QList<std::optional<Route>>{Route::Workspaces, Route::User, Route::Workspaces}));

    // The other way round: a right key typed over a wrong stored one is the
    // one tested, and the success names its user.
    f.keychain.saveApiKey(u"stale-key"_s);
    f.form.setApiKey(f.apiKey);
    QVERIFY(f.run(f.form.testConnection()));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Connected as Ada"_s));
    QCOMPARE(f.form.errorMessage(), std::nullopt);
    QCOMPARE(f.standIn.requests().last().header("X-Api-Key"), std::optional<QByteArray>(f.apiKey.toUtf8()));
    // The successful test leaves the wrong key in the keyring; replacing it would take a save.
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(u"stale-key"_s));
}

// The rows put the character in the middle, at the end and outside ASCII. U+0085 lies above the
// range below 0x20, so a check limited to that range would let it through.
void SettingsControllerTest::shouldRefuseAKeyWithControlCharacters_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("header smuggled after a line break") << u"abc\r\nX-Evil: 1"_s;
    QTest::newRow("trailing newline of a paste") << u"test-api-key\n"_s;
    QTest::newRow("tab") << u"test\tapi-key"_s;
    QTest::newRow("C1 control") << QString(u"test-api-key"_s + QChar(0x85));
}

// A key goes into a request header, where a line break could start a second header. The refusal
// comes from the action itself and not from a disabled button, and it has to arrive before
// anything is sent or stored.
void SettingsControllerTest::shouldRefuseAKeyWithControlCharacters()
{
    QFETCH(QString, key);
    FormFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.run(f.form.loadSavedCredentials()));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Connected as Ada"_s));
    // Drops the requests of the automatic test, so that the empty list below speaks for the
    // refused key alone.
    f.standIn.clearRequests();
    const QString refusal = u"The API key contains a line break or another control character"_s;

    f.form.setApiKey(key);
    // The form offers the action for such a key; running it gives the reason.
    QVERIFY(f.form.canTestConnection());
    QVERIFY(f.run(f.form.testConnection()));
    QCOMPARE(f.form.errorMessage(), std::optional<QString>(refusal));
    QCOMPARE(f.form.successMessage(), std::nullopt);
    QVERIFY(f.standIn.requests().isEmpty());

    QVERIFY(f.form.canSave());
    QVERIFY(f.run(f.form.save()));
    // Saving reports the same reason as testing, behind its own prefix.
    QCOMPARE(f.form.errorMessage(), std::optional<QString>(u"Failed to save: "_s + refusal));
    QCOMPARE(f.form.successMessage(), std::nullopt);
    // The earlier key is still stored: the refused save did not overwrite it.
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(f.apiKey));
    QCOMPARE(f.state.isConfigured(), false);
}

// An asterisk in the failure column accepts any readable reason. The last row ends its key in
// 0xD800, half of a surrogate pair, which has no valid UTF-8 form, so it fails even though the
// keyring accepts writes.
void SettingsControllerTest::shouldSaveOrReportWhyNot_data()
{
    QTest::addColumn<bool>("keyringRefuses");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("configuredBefore");
    QTest::addColumn<QString>("failure"); // after "Failed to save: "; empty: saved
    QTest::newRow("stored") << false << u"new-key"_s << false << QString();
    // The D-Bus reason varies with the daemon; any readable one will do.
    QTest::newRow("refused while configured") << true << u"new-key"_s << true << u"*"_s;
    QTest::newRow("refused while not configured") << true << u"new-key"_s << false << u"*"_s;
    // The key cannot be stored, while the workspace could be: it must not be.
    QTest::newRow("key the keyring cannot hold")
        << false << QString(u"new-key"_s + QChar(0xD800)) << true << u"the value is not valid text"_s;
}

// Saves a changed key and a changed workspace together. Either both are stored and the state
// becomes configured, or both old values remain and the state is not touched.
void SettingsControllerTest::shouldSaveOrReportWhyNot()
{
    QFETCH(bool, keyringRefuses);
    QFETCH(QString, key);
    QFETCH(bool, configuredBefore);
    QFETCH(QString, failure);
    // In the refusing rows the form can still read what f.keychain stores next, so the load
    // succeeds and just the save fails.
    FormFixture f(keyringRefuses);
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-2"_s);
    QVERIFY(f.run(f.form.loadSavedCredentials()));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Connected as Ada"_s));
    f.state.setIsConfigured(configuredBefore);
    // Created after the state was set up, so it counts nothing but what the save does.
    QSignalSpy stateChanges(&f.state, &AppState::objectWillChange);

    f.form.setApiKey(key);
    f.form.setSelectedWorkspaceId(u"ws-1"_s);
    (void)f.form.save();
    // The write runs off the UI thread; meanwhile no other action is offered.
    QVERIFY(f.form.isBusy());
    // Checked before the event loop runs again, while the write is certain to be pending.
    QVERIFY(f.offersNothing());
    QVERIFY(f.settle());
    QVERIFY(f.form.canSave());
    QVERIFY(f.form.canClear());

    if (failure.isEmpty()) {
        QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Settings saved successfully"_s));
        QCOMPARE(f.form.errorMessage(), std::nullopt);
        QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(key));
        QCOMPARE(f.keychain.getWorkspaceId(), std::optional<QString>(u"ws-1"_s));
        QCOMPARE(f.state.isConfigured(), true);
        // From not configured to configured: one notification, not one for each stored item.
        QCOMPARE(stateChanges.size(), 1);
        return;
    }
    // Without an error this becomes an empty string, which fails the prefix check below and shows
    // up in the test's output.
    const QString message = f.form.errorMessage().value_or(QString());
    const QString prefix = u"Failed to save: "_s;
    QVERIFY2(message.startsWith(prefix), qPrintable(message));
    const QString reason = message.mid(prefix.size());
    // The fallback text is rejected as well, since it would tell the user nothing about why the
    // keyring refused.
    if (failure == u"*"_s)
        QVERIFY2(!reason.trimmed().isEmpty() && reason != u"Unknown error"_s, qPrintable(reason));
    else
        QCOMPARE(reason, failure);
    QCOMPARE(f.form.successMessage(), std::nullopt);
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(f.apiKey));
    // Still ws-2 although ws-1 was chosen, so no new workspace is left beside an old key.
    QCOMPARE(f.keychain.getWorkspaceId(), std::optional<QString>(u"ws-2"_s));
    QCOMPARE(f.state.isConfigured(), configuredBefore);
    // Even setting the same value again must not notify anyone.
    QCOMPARE(stateChanges.size(), 0);
}

// Brings the form into a state with something to remove in each place: stored items, a typed key,
// a choice, an error and a configured flag. Clearing has to reset them all and leave a success
// message.
void SettingsControllerTest::shouldClearBothCredentials()
{
    FormFixture f;
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.run(f.form.loadSavedCredentials()));
    f.form.setApiKeyVisible(true);
    // The wrong key makes the test fail, so there is an error message for the clear to take away.
    f.form.setApiKey(u"wrong-key"_s);
    QVERIFY(f.run(f.form.testConnection()));
    QVERIFY(f.form.errorMessage().has_value());
    f.state.setIsConfigured(true);

    (void)f.form.clear();
    QVERIFY(f.offersNothing());
    QVERIFY(f.settle());

    QCOMPARE(f.form.apiKey(), QString());
    QCOMPARE(f.form.selectedWorkspaceId(), std::nullopt);
    QVERIFY(f.form.workspaces().isEmpty());
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Credentials cleared"_s));
    QCOMPARE(f.form.errorMessage(), std::nullopt);
    QCOMPARE(f.keychain.getApiKey(), std::nullopt);
    QCOMPARE(f.keychain.getWorkspaceId(), std::nullopt);
    QCOMPARE(f.state.isConfigured(), false);
    QVERIFY(!f.form.canTestConnection());
    QVERIFY(!f.form.canSave());
    // Clear stays available on the empty form, which the second clear below relies on.
    QVERIFY(f.form.canClear());
    // Clearing leaves the key's visibility as the user set it.
    QVERIFY(f.form.isApiKeyVisible());

    // Clearing what is not there succeeds just the same.
    f.state.setIsConfigured(true);
    QVERIFY(f.run(f.form.clear()));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Credentials cleared"_s));
    QCOMPARE(f.state.isConfigured(), false);
}

// A failed clear must leave everything in place. The items are put into a collection of the test's
// own, which is locked once the form has read them.
void SettingsControllerTest::shouldReportAClearTheKeyringRefuses()
{
    // Items in a locked collection cannot be deleted without an unlock.
    TestCollection collection(QByteArrayLiteral("clear-test-password"));
    if (collection.path().isEmpty())
        QSKIP("the keyring daemon cannot create a collection without a prompt");
    FormFixture f;
    // Writes into the test's collection, while the form and f.keychain find the items there
    // without being told of it.
    const KeychainService locked(f.keychain.service(), collection.path());
    locked.saveApiKey(f.apiKey);
    locked.saveWorkspaceId(u"ws-1"_s);
    QVERIFY(f.run(f.form.loadSavedCredentials()));
    QCOMPARE(f.form.successMessage(), std::optional<QString>(u"Connected as Ada"_s));
    // Locked after the load, so the form already holds the credentials and the deletion is what
    // fails.
    QVERIFY(collection.lock());
    f.state.setIsConfigured(true);

    QVERIFY(f.run(f.form.clear()));
    const QString message = f.form.errorMessage().value_or(QString());
    QVERIFY2(message.startsWith(u"Failed to clear: "_s), qPrintable(message));
    QCOMPARE(f.form.successMessage(), std::nullopt);
    // Nothing claims the credentials are gone: the form and the panel stay as they were.
    QCOMPARE(f.form.apiKey(), f.apiKey);
    QCOMPARE(f.form.selectedWorkspaceId(), std::optional<QString>(u"ws-1"_s));
    QCOMPARE(f.form.workspaces().size(), 2);
    QCOMPARE(f.state.isConfigured(), true);
    // Unlocked again before the key is read back to prove that it was not deleted.
    QVERIFY(collection.unlock());
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(f.apiKey));
}

void SettingsControllerTest::shouldSurviveDestructionMidAction_data()
{
    QTest::addColumn<bool>("whileLoading");
    QTest::newRow("while the saved values are read") << false;
    QTest::newRow("while the workspaces load") << true;
}

// Destroys the controller at one of two suspension points, the keyring read or the network
// request. The remaining work must end without touching the destroyed object, sending more or
// storing anything.
void SettingsControllerTest::shouldSurviveDestructionMidAction()
{
    QFETCH(bool, whileLoading);
    // The base fixture is used because FormFixture owns its form as a member, which could not be
    // destroyed early. The two workspaces are therefore set by hand.
    ServiceFixture f;
    f.standIn.setWorkspaces(SettingsServiceFixture::twoWorkspaces());
    // Holds the request open, so the controller is sure to go while it is still waiting.
    f.standIn.script(Route::Workspaces, {.stall = true});
    AppState state;
    auto form = std::make_unique<SettingsController>(state, *f.client, f.keychain);
    (void)form->loadSavedCredentials();
    QVERIFY(form->isBusy()); // reading what is saved
    if (whileLoading) {
        // The load must be over first, as no action is offered before that. Nothing is stored, so
        // it ends without a test of its own.
        QVERIFY(QTest::qWaitFor([&form] { return !form->isBusy(); }, 10000));
        form->setApiKey(u"typed-key"_s);
        (void)form->testConnection();
        QVERIFY(form->isLoading());
        // Waits for the request to arrive, so the destruction falls into the wait for the answer
        // and not before the sending.
        QVERIFY(QTest::qWaitFor([&f] { return !f.standIn.requests().isEmpty(); }, 10000));
    }
    form.reset();

    // What was in flight ends without the controller, and changes nothing.
    QTest::qWait(300);
    // One is the stalled workspaces request. A second would be the user request, sent by a
    // coroutine that went on after its controller was gone.
    QCOMPARE(f.standIn.requests().size(), whileLoading ? 1 : 0);
    QCOMPARE(f.keychain.getApiKey(), std::nullopt);
    QCOMPARE(state.isConfigured(), false);
}

// No widget is involved, so a core application with its event loop is enough and no display is
// needed.
QTEST_GUILESS_MAIN(SettingsControllerTest)
#include "SettingsControllerTest.moc"
