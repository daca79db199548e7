#pragma once

#include "LinkLabel.h"
#include "model/Workspace.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class BusyIndicator;
class ElidedLabel;
class SettingsController;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;

// The Settings window: an "API Key" tab where the user enters the personal API
// key, tests it against the service, picks a workspace and saves or clears both
// keyring items, and an "About" tab (AboutTab).
//
// The window draws the form's controller (SettingsController), which must
// outlive it: every change of the form redraws the widgets at once, and the
// widgets act on it. Each showing of the window reads the saved credentials and, when both
// are there, tests them. While the form is busy the three buttons are disabled
// and a spinner stands in Connect's label during a test. UI thread only.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(SettingsController &controller, QWidget *parent = nullptr);
    ~SettingsView() override;

    // Puts `tab` (the Preferences) between the API key and About.
    void addPreferencesTab(QWidget *tab);

    [[nodiscard]] SettingsController &controller() { return m_controller; }

    // Links go to QDesktopServices::openUrl unless replaced.
    void setUrlOpener(UrlOpener opener);
    // The page where users make API keys: https://<web-app host>/manage-api-keys.
    [[nodiscard]] static QUrl apiKeyPageUrl();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildApiKeyTab();
    QWidget *buildKeySection(QWidget *tab);
    QWidget *buildWorkspaceSection(QWidget *tab);
    QWidget *buildActionSection(QWidget *tab);
    void applyColours();
    void render();
    void renderKeyVisibility();
    void renderWorkspaces();
    void openUrl(const QUrl &url) const;

    SettingsController &m_controller;
    UrlOpener m_urlOpener;

    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_keyField = nullptr;
    QAbstractButton *m_eyeButton = nullptr;
    std::optional<bool> m_renderedKeyVisibility; // what the field and the eye show now
    QWidget *m_pickerRow = nullptr;
    QLabel *m_workspaceHint = nullptr;
    QComboBox *m_workspacePicker = nullptr;
    QList<Workspace> m_listedWorkspaces; // what the picker holds now
    QPushButton *m_connectButton = nullptr;
    BusyIndicator *m_connectSpinner = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_successRow = nullptr;
    QLabel *m_successIcon = nullptr;
    ElidedLabel *m_successLabel = nullptr;
    QList<QLabel *> m_secondaryLabels;
};
