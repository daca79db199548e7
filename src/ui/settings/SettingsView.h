#pragma once

#include "model/Workspace.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class ElidedLabel;
class KeychainService;
class TallivoService;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QToolButton;

// The Settings window: an "API Key" tab where the user enters the personal API
// key, tests it against the service, picks a workspace and saves or clears both
// keyring items, and an "About" tab that names the program and links to the
// service's pages.
//
// The window owns the form's state (below); every change of it redraws the
// widgets at once. Each showing of the window reads the saved credentials and,
// when both are there, tests them. Of the shared store it writes only
// isConfigured: true after a save, false after a clear.
//
// Keyring writes may block on an unlock prompt, so they run on a thread of their
// own while the action awaits them; as long as one is pending, as while a test
// runs, the three buttons are disabled. Reads run off the UI thread too, and a
// keyring that does not answer shows as the red line. UI thread only; an action
// still running when the window is destroyed finishes without touching it.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    // Hands a link to the browser; QDesktopServices::openUrl unless replaced.
    using UrlOpener = std::function<void(const QUrl &)>;

    SettingsView(AppState &state, TallivoService &service, const KeychainService &keychain,
                 QWidget *parent = nullptr);
    ~SettingsView() override;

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
    // A test is running or a keyring call is pending: the buttons are disabled.
    [[nodiscard]] bool isBusy() const { return m_isLoading || m_pendingKeyringCalls > 0; }
    [[nodiscard]] std::optional<QString> errorMessage() const { return m_errorMessage; }
    [[nodiscard]] std::optional<QString> successMessage() const { return m_successMessage; }

    // The actions. Each runs on the UI thread and may be awaited; a caller that
    // drops the task leaves it running to its end.
    //
    // Fills the form from the keyring and tests the key when a workspace is
    // saved too; runs each time the window is shown. The task ends with the test.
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

    void setUrlOpener(UrlOpener opener);
    // The page where users make API keys: https://<web-app host>/manage-api-keys.
    [[nodiscard]] static QUrl apiKeyPageUrl();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildApiKeyTab();
    QWidget *buildAboutTab();
    QLabel *linkLabel(const QString &text, const QUrl &target, const QString &objectName);
    void applyColours();
    void render();
    void renderWorkspaces();
    void openUrl(const QUrl &url) const;

    // Runs the write off the UI thread; ends with the description of what it
    // threw, absent when it succeeded.
    QCoro::Task<std::optional<QString>> writeToKeyring(std::function<void()> write);

    AppState &m_state;
    TallivoService &m_service;
    const KeychainService &m_keychain;
    UrlOpener m_urlOpener;

    // The form's state.
    QString m_apiKey;
    std::optional<QString> m_selectedWorkspaceId;
    QList<Workspace> m_workspaces;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    bool m_isApiKeyVisible = false;
    int m_pendingKeyringCalls = 0; // reads of the saved values, writes

    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_keyField = nullptr;
    QToolButton *m_eyeButton = nullptr;
    std::optional<bool> m_renderedKeyVisibility; // what the field and the eye show now
    QWidget *m_pickerRow = nullptr;
    QLabel *m_workspaceHint = nullptr;
    QComboBox *m_workspacePicker = nullptr;
    QList<Workspace> m_listedWorkspaces; // what the picker holds now
    QPushButton *m_connectButton = nullptr;
    QWidget *m_connectSpinner = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_successRow = nullptr;
    QLabel *m_successIcon = nullptr;
    ElidedLabel *m_successLabel = nullptr;
    QLabel *m_aboutSymbol = nullptr;
    QList<QLabel *> m_secondaryLabels;

    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // tasks watch it expire
};
