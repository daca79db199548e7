/*
 * Shows the controller's form and hands the user's input back to it. An edit or click calls the
 * controller, which emits changed(), and render() then copies the whole form state into the
 * widgets; the widgets themselves decide nothing about what is allowed. Colours and icons take a
 * separate path through applyColours(), since they depend on the palette and the screen and not on
 * the form. Opening the window starts the read of the saved credentials, whose result arrives
 * through the same signal.
 */
#include "SettingsView.h"

#include "AboutTab.h"
#include "SettingsController.h"
#include "config/BuildSettings.h"
#include "resources/Icons.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/ElidedComboBox.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PlainText.h"
#include "ui/common/Style.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using Style::TextStyle;

// The tabs are built first, because applyColours() and render() use widgets that the build
// functions create. The first render() is needed because changed() reports later changes, not the
// state the controller already holds.
SettingsView::SettingsView(SettingsController &controller, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_controller(controller)
    , m_urlOpener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setObjectName(u"settingsView"_s);
    setWindowTitle(u"TallivoMenu Settings"_s);
    setFixedSize(450, 300);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(u"tabs"_s);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(buildApiKeyTab(), Icons::icon(u"key"_s), u"API Key"_s);
    // The lambda goes through openUrl(), which looks up m_urlOpener at the click, so a later
    // setUrlOpener() also reaches links that already exist.
    m_tabs->addTab(new AboutTab([this](const QUrl &url) { openUrl(url); }), Icons::icon(u"info.circle"_s),
                   u"About"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    connect(&m_controller, &SettingsController::changed, this, &SettingsView::render);
    applyColours();
    render();
}

// The controller goes first, while the widgets that act on it still stand;
// tasks still waiting on the keyring or the service see it gone and stop.
SettingsView::~SettingsView() = default;

// Index 1 lies between "API Key" and "About". The tab widget becomes the tab's parent and so owns
// it.
void SettingsView::addPreferencesTab(QWidget *tab)
{
    m_tabs->insertTab(1, tab, Icons::icon(u"gearshape"_s), u"Preferences"_s);
}

QWidget *SettingsView::buildApiKeyTab()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"apiKeyTab"_s);
    auto *layout = new QVBoxLayout(tab);
    layout->addWidget(buildKeySection(tab));
    layout->addWidget(buildWorkspaceSection(tab));
    layout->addWidget(buildActionSection(tab));
    layout->addStretch(1);
    return tab;
}

// The key, the eye that shows or hides it, and where to get one.
QWidget *SettingsView::buildKeySection(QWidget *tab)
{
    auto *group = new QGroupBox(u"Tallivo API Key"_s, tab);
    group->setObjectName(u"apiKeySection"_s);
    m_keyField = new QLineEdit(group);
    m_keyField->setObjectName(u"apiKeyField"_s);
    m_keyField->setAccessibleName(u"API Key"_s);
    m_keyField->setEchoMode(QLineEdit::Password);
    // textEdited fires for the user's typing and not for setText(), so the text that render()
    // writes does not come back as an edit.
    connect(m_keyField, &QLineEdit::textEdited, &m_controller, &SettingsController::setApiKey);

    m_eyeButton = Style::symbolButton(u"eyeButton"_s, u"eye"_s, u"Show API key"_s, group);
    // Flips just the controller's flag; the field, the icon and the tooltip follow in
    // renderKeyVisibility(). With the controller as context, the connection ends when the
    // controller is destroyed.
    connect(m_eyeButton, &QAbstractButton::clicked, &m_controller,
            [this] { m_controller.setApiKeyVisible(!m_controller.isApiKeyVisible()); });

    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(4);
    keyRow->addWidget(m_keyField, 1);
    keyRow->addWidget(m_eyeButton);

    QLabel *helpText = Style::plainLabel(u"apiKeyHelp"_s, TextStyle::Caption, true, group);
    helpText->setText(u"Get your API key from "_s);
    m_secondaryLabels.append(helpText);
    QLabel *keyPageLink = linkLabel(
        QString::fromUtf16(BuildSettings::webAppHost) + u"/manage-api-keys"_s, apiKeyPageUrl(),
        u"apiKeyPageLink"_s, [this](const QUrl &url) { openUrl(url); }, group);
    keyPageLink->setFont(Style::font(TextStyle::Caption));
    auto *helpRow = new QHBoxLayout;
    helpRow->setSpacing(0);
    helpRow->addWidget(helpText);
    helpRow->addWidget(keyPageLink);
    helpRow->addStretch(1);

    auto *form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    QLabel *keyLabel = Style::plainLabel(QString(), group);
    keyLabel->setText(u"API Key"_s);
    keyLabel->setBuddy(m_keyField);
    form->addRow(keyLabel, keyRow);
    // A row without a label spans both columns of the form.
    form->addRow(helpRow);
    return group;
}

// The hint until a test listed the workspaces, then the picker.
QWidget *SettingsView::buildWorkspaceSection(QWidget *tab)
{
    auto *group = new QGroupBox(u"Workspace"_s, tab);
    group->setObjectName(u"workspaceSection"_s);
    m_workspaceHint = Style::plainLabel(u"workspaceHint"_s, TextStyle::Caption, true, group);
    m_workspaceHint->setText(u"Enter API key and click 'Connect' to load workspaces"_s);
    m_workspaceHint->setWordWrap(true);
    m_secondaryLabels.append(m_workspaceHint);
    m_workspacePicker = new ElidedComboBox(group);
    m_workspacePicker->setObjectName(u"workspacePicker"_s);
    m_workspacePicker->setAccessibleName(u"Workspace"_s);
    // The width follows the minimum length of 12 characters set below rather than the longest
    // workspace name, so a long name cannot push the fixed window's layout apart.
    m_workspacePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_workspacePicker->setMinimumContentsLength(12);
    connect(m_workspacePicker, &QComboBox::currentIndexChanged, &m_controller, [this](int index) {
        // -1 means that no item is current, which is not a choice by the user; the controller
        // keeps its workspace.
        if (index < 0)
            return;
        // The first item, "Select a workspace", carries no data, so index 0 gives an invalid value
        // and clears the selection. Index 1 gives the id of the first listed workspace.
        const QVariant id = m_workspacePicker->itemData(index);
        m_controller.setSelectedWorkspaceId(id.isValid() ? std::optional<QString>(id.toString())
                                                          : std::nullopt);
    });
    // Label and picker share one widget, so that renderWorkspaces() can hide them together in
    // exchange for the hint.
    m_pickerRow = new QWidget(group);
    m_pickerRow->setObjectName(u"workspacePickerRow"_s);
    QLabel *pickerLabel = Style::plainLabel(u"workspacePickerLabel"_s, m_pickerRow);
    pickerLabel->setText(u"Workspace"_s);
    pickerLabel->setBuddy(m_workspacePicker);
    auto *pickerForm = new QFormLayout(m_pickerRow);
    pickerForm->setContentsMargins(0, 0, 0, 0);
    pickerForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    pickerForm->addRow(pickerLabel, m_workspacePicker);
    auto *layout = new QVBoxLayout(group);
    layout->addWidget(m_workspaceHint);
    layout->addWidget(m_pickerRow);
    return group;
}

// Connect, Save and Clear, and the outcome of the last action below them.
QWidget *SettingsView::buildActionSection(QWidget *tab)
{
    auto *group = new QGroupBox(tab);
    group->setObjectName(u"actionSection"_s);
    m_connectButton = new QPushButton(u"Connect"_s, group);
    m_connectButton->setObjectName(u"connectButton"_s);
    m_connectButton->setAccessibleName(u"Connect"_s); // also while the spinner stands in its text
    m_connectButton->setAutoDefault(false);
    // As tall as a line of the button's text.
    m_connectSpinner = new BusyIndicator(m_connectButton->fontMetrics().height(), m_connectButton);
    m_connectSpinner->setObjectName(u"connectSpinner"_s);
    m_connectSpinner->hide();
    // A layout inside the button keeps the spinner centred when the button's size changes.
    auto *spinnerLayout = new QHBoxLayout(m_connectButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_connectSpinner, 0, Qt::AlignCenter);
    // Dropping the task does not stop the test. It runs on, and its outcome reaches the window
    // through changed(). Save and Clear work in the same way.
    connect(m_connectButton, &QPushButton::clicked, &m_controller,
            [this] { (void)m_controller.testConnection(); });

    m_saveButton = new QPushButton(u"Save"_s, group);
    m_saveButton->setObjectName(u"saveButton"_s);
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, &m_controller, [this] { (void)m_controller.save(); });

    m_clearButton = new QPushButton(u"Clear"_s, group);
    m_clearButton->setObjectName(u"clearButton"_s);
    m_clearButton->setAutoDefault(false);
    connect(m_clearButton, &QPushButton::clicked, &m_controller,
            [this] { (void)m_controller.clear(); });

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_connectButton);
    buttonRow->addWidget(m_saveButton);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_clearButton);

    // Wraps a text widget and a new icon label in a hidden row. `icon` is a reference to the
    // member's pointer, so the call sets m_errorIcon or m_successIcon, while the text widget is
    // created by the caller without a parent and gets one here. The name "errorMessage" also
    // yields "errorMessageRow" and "errorMessageIcon".
    const auto messageRow = [group](const QString &name, QLabel *&icon, QWidget *text) {
        auto *row = new QWidget(group);
        row->setObjectName(name + u"Row"_s);
        icon = Style::plainLabel(name + u"Icon"_s, row);
        text->setParent(row);
        text->setObjectName(name);
        text->setFont(Style::font(TextStyle::Caption));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(icon, 0, Qt::AlignTop);
        layout->addWidget(text, 1);
        row->hide();
        return row;
    };
    // A failure's text wraps; the success line carries the user's name from the
    // service, which must not widen the window, so it stays on one line.
    m_errorLabel = Style::plainLabel(QString());
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorRow = messageRow(u"errorMessage"_s, m_errorIcon, m_errorLabel);
    m_successLabel = new ElidedLabel;
    m_successRow = messageRow(u"successMessage"_s, m_successIcon, m_successLabel);

    auto *layout = new QVBoxLayout(group);
    layout->addLayout(buttonRow);
    layout->addWidget(m_errorRow);
    layout->addWidget(m_successRow);
    return group;
}

QUrl SettingsView::apiKeyPageUrl()
{
    QUrl url;
    url.setScheme(u"https"_s);
    // An authority may include a port, which setHost() would not accept.
    url.setAuthority(QString::fromUtf16(BuildSettings::webAppHost));
    url.setPath(u"/manage-api-keys"_s);
    return url;
}

void SettingsView::setUrlOpener(UrlOpener opener)
{
    m_urlOpener = std::move(opener);
}

// An empty opener makes a click do nothing; calling an empty std::function would throw.
void SettingsView::openUrl(const QUrl &url) const
{
    if (m_urlOpener)
        m_urlOpener(url);
}

// Runs at construction, when the window is shown and after a palette change. It touches widgets of
// the key, workspace and action sections, so these must have been built.
void SettingsView::applyColours()
{
    for (QLabel *label : std::as_const(m_secondaryLabels))
        Style::setTextColour(label, Style::secondary());
    Style::setTextColour(m_errorLabel, Style::red());
    Style::setTextColour(m_successLabel, Style::green());
    Style::setTextColour(m_clearButton, Style::red());
    // The prominent button is filled with the accent colour.
    Style::setColour(m_saveButton, QPalette::Button, Style::accent());
    Style::setColour(m_saveButton, QPalette::ButtonText, palette().color(QPalette::HighlightedText));

    const qreal ratio = devicePixelRatioF();
    // The label already has the caption font from messageRow, so each icon is as tall as one line
    // of the message beside it.
    const int captionHeight = QFontMetrics(m_errorLabel->font()).height();
    const QSize messageIcon(captionHeight, captionHeight);
    m_errorIcon->setPixmap(
        Icons::icon(u"exclamationmark.triangle"_s, Style::red()).pixmap(messageIcon, ratio));
    m_successIcon->setPixmap(Icons::icon(u"checkmark.circle"_s, Style::green()).pixmap(messageIcon, ratio));
}

// Reads the keyring again at each opening, so a saved key replaces one that was typed but not
// saved. Skipping spontaneous events keeps a half-filled form intact when the window is minimised
// and restored.
void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window system's own show events (after un-minimising, say) are not a
    // new showing of the window.
    if (event->spontaneous())
        return;
    applyColours(); // the screen's pixel ratio is known now
    (void)m_controller.loadSavedCredentials();
}

void SettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor still runs. m_successIcon is the last of
    // the widgets used by applyColours() to be created, so once it is set the others exist too.
    if (event->type() == QEvent::PaletteChange && m_successIcon)
        applyColours();
}

// Runs after any change of the form, even a single typed character, so each step must be harmless
// when its part has not changed.
void SettingsView::render()
{
    const SettingsController &form = m_controller;
    // While the user types, the field already holds the controller's text. Setting it again would
    // move the cursor to the end and drop the undo history.
    if (m_keyField->text() != form.apiKey())
        m_keyField->setText(form.apiKey());
    renderKeyVisibility();
    renderWorkspaces();

    m_connectButton->setEnabled(form.canTestConnection());
    m_saveButton->setEnabled(form.canSave());
    m_clearButton->setEnabled(form.canClear());
    if (form.isLoading()) {
        // Keep the button as wide as with its text while the spinner stands in.
        if (!m_connectButton->text().isEmpty())
            m_connectButton->setMinimumSize(m_connectButton->sizeHint());
        // Once the text is gone, sizeHint() would describe an empty button. That is why a second
        // render() during the same test skips the measuring above and keeps the first minimum
        // size.
        m_connectButton->setText(QString());
        m_connectSpinner->show();
    } else {
        m_connectButton->setText(u"Connect"_s);
        m_connectSpinner->hide();
    }

    // The text is cleared with the message, so a hidden row holds no outcome of an earlier action.
    m_errorLabel->setText(form.errorMessage().value_or(QString()));
    m_errorRow->setVisible(form.errorMessage().has_value());
    m_successLabel->setText(form.successMessage().value_or(QString()));
    m_successRow->setVisible(form.successMessage().has_value());
}

void SettingsView::renderKeyVisibility()
{
    const bool visible = m_controller.isApiKeyVisible();
    // Most changes do not concern the eye, so the echo mode, fonts and icon are left alone unless
    // the flag differs from what was last drawn.
    if (m_renderedKeyVisibility == visible)
        return;
    m_keyField->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    if (visible) {
        QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // A font sized in pixels reports a point size of -1, so the pixel size is copied instead.
        // Either way the shown key is as large as the window's text.
        if (font().pointSizeF() > 0)
            monospaced.setPointSizeF(font().pointSizeF());
        else
            monospaced.setPixelSize(font().pixelSize());
        m_keyField->setFont(monospaced);
    } else {
        m_keyField->setFont(font());
    }
    // The icon and its text name what the next click does, not the present state.
    m_eyeButton->setIcon(Icons::icon(visible ? u"eye.slash"_s : u"eye"_s));
    const QString eyeText = visible ? u"Hide API key"_s : u"Show API key"_s;
    m_eyeButton->setToolTip(eyeText);
    m_eyeButton->setAccessibleName(eyeText);
    m_renderedKeyVisibility = visible;
}

// The hint and the picker take turns: a failed test empties the list and brings the hint back,
// while the controller keeps the chosen workspace for the next successful test.
void SettingsView::renderWorkspaces()
{
    const QList<Workspace> &workspaces = m_controller.workspaces();
    m_workspaceHint->setVisible(workspaces.isEmpty());
    m_pickerRow->setVisible(!workspaces.isEmpty());

    // Filling the picker must not read as the user picking.
    const QSignalBlocker blocker(m_workspacePicker);
    // Refilling just when the list differs spares the picker a rebuild at each typed character.
    // Adding the first item to an empty picker makes it current, which without the blocker would
    // reach the controller as index 0 and clear the chosen workspace.
    if (m_listedWorkspaces != workspaces) {
        m_workspacePicker->clear();
        m_workspacePicker->addItem(u"Select a workspace"_s);
        for (const Workspace &workspace : workspaces) {
            m_workspacePicker->addItem(workspace.name, workspace.id);
            // The item just added is the last one: after the first workspace the count is 2 and
            // its index is 1, behind "Select a workspace". Qt may read a tooltip as rich text, so
            // the service's name goes through PlainText::toolTip() first.
            m_workspacePicker->setItemData(m_workspacePicker->count() - 1, PlainText::toolTip(workspace.name),
                                           Qt::ToolTipRole);
        }
        m_listedWorkspaces = workspaces;
    }
    // A chosen workspace that is not listed leaves the picker showing nothing.
    int index = 0;
    // With no workspace chosen, index 0 stays and shows "Select a workspace"; an id that is not
    // found gives -1.
    if (const std::optional<QString> selected = m_controller.selectedWorkspaceId())
        index = m_workspacePicker->findData(*selected);
    // Set even when the list was not refilled, since the selection can change by itself, for
    // example when the form is cleared or loaded.
    m_workspacePicker->setCurrentIndex(index);
}
