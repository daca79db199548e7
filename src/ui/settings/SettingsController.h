#pragma once

#include "model/Lifetime.h"
#include "model/Workspace.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class AppState;
class KeychainService;
class TallivoService;

// The Settings form without its widgets: the API key the user typed, the chosen
// workspace, the workspaces and the outcome of the last action, and the four
// actions behind the buttons: read what is saved, test the typed key, save, clear.
// Every change of the form's state emits changed(), at once. Of the shared store
// it writes only isConfigured: true after a save, false after a clear.
//
// Keyring writes may block on an unlock prompt, so they run on a thread of their
// own while the action awaits them; as long as one is pending, as while a test
// runs, the form is busy and no action should start. Reads run off the UI thread
// too, and a keyring that does not answer shows as the error message.
// UI thread only; an action still running when the controller is destroyed
// finishes without touching it.
class SettingsController : public QObject
{
    Q_OBJECT

public:
    SettingsController(AppState &state, TallivoService &service, const KeychainService &keychain,
                       QObject *parent = nullptr);
    ~SettingsController() override;

    // The form's state. The setters act as the user would in the form.
    [[nodiscard]] QString apiKey() const { return m_apiKey; }
    void setApiKey(const QString &apiKey);
    // Absent for "Select a workspace". May name a workspace that is not listed.
    [[nodiscard]] std::optional<QString> selectedWorkspaceId() const { return m_selectedWorkspaceId; }
    void setSelectedWorkspaceId(const std::optional<QString> &workspaceId);
    [[nodiscard]] bool isApiKeyVisible() const { return m_isApiKeyVisible; }
    void setApiKeyVisible(bool visible);
    // The workspaces of the last successful test; emptied by a failed one.
    [[nodiscard]] const QList<Workspace> &workspaces() const { return m_workspaces; }
    // A connection test is running.
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    // A test is running or a keyring call is pending.
    [[nodiscard]] bool isBusy() const { return m_isLoading || m_pendingKeyringCalls > 0; }
    [[nodiscard]] std::optional<QString> errorMessage() const { return m_errorMessage; }
    [[nodiscard]] std::optional<QString> successMessage() const { return m_successMessage; }

    // Which actions the form offers now: Connect wants a key, Save a key and a
    // workspace; none while the form is busy.
    [[nodiscard]] bool canTestConnection() const { return !m_apiKey.isEmpty() && !isBusy(); }
    [[nodiscard]] bool canSave() const { return canTestConnection() && m_selectedWorkspaceId.has_value(); }
    [[nodiscard]] bool canClear() const { return !isBusy(); }

    // The actions. Each runs on the UI thread and may be awaited; a caller that
    // drops the task leaves it running to its end.
    //
    // Fills the form from the keyring and tests the key when a workspace is
    // saved too. The task ends with the test.
    QCoro::Task<> loadSavedCredentials();
    // Loads the workspaces and the user with the typed key, without storing it:
    // what is stored changes only on Save. A key with a control character is
    // refused before anything is sent.
    QCoro::Task<> testConnection();
    // Stores key and workspace; marks the program configured when both are stored.
    QCoro::Task<> save();
    // Deletes both items, empties the form and marks the program not configured;
    // when the keyring refuses, says so and leaves the form as it is.
    QCoro::Task<> clear();

Q_SIGNALS:
    // Any part of the form's state changed.
    void changed();

private:
    // Awaits a keyring write while the form counts it as pending; ends with
    // the description of what it threw, absent when it succeeded.
    QCoro::Task<std::optional<QString>> writeToKeyring(QCoro::Task<> write);
    // The outcome line: one message, the other one gone.
    void reportError(const QString &message);
    void reportSuccess(const QString &message);

    AppState &m_state;
    TallivoService &m_service;
    const KeychainService &m_keychain;

    QString m_apiKey;
    std::optional<QString> m_selectedWorkspaceId;
    QList<Workspace> m_workspaces;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    bool m_isApiKeyVisible = false;
    int m_pendingKeyringCalls = 0; // reads of the saved values, writes

    Lifetime m_alive; // tasks watch it end
};
