#include "SettingsView.h"

#include "config/BuildSettings.h"
#include "model/ApiKeyRule.h"
#include "model/AppState.h"
#include "model/Failure.h"
#include "resources/Icons.h"
#include "service/TallivoService.h"
#include "storage/KeychainError.h"
#include "storage/KeychainService.h"
#include "storage/OffThread.h"
#include "ui/common/ElidedComboBox.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PlainText.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <coroutine>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The named colours of the message lines and of the destructive button, dark
// enough to read as small text on light and dark window backgrounds alike.
const QColor red(0xD9, 0x30, 0x25);
const QColor green(0x1E, 0x8E, 0x3E);

// Text style roles relative to the body font, as the desktop's type ramp has them.
constexpr qreal captionScale = 0.85;
constexpr qreal titleScale = 1.6;

QFont scaledFont(const QFont &base, qreal factor)
{
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(base.pixelSize() * factor));
    return font;
}

void setTextColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    widget->setPalette(palette);
}

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// An indeterminate progress indicator: a ring of spokes whose brightest one goes
// round, drawn at 0.7 of its size about its centre.
class Spinner : public QWidget
{
public:
    explicit Spinner(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % spokes;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        m_timer.start();
    }

    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        m_timer.stop();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(QRectF(rect()).center());
        painter.scale(0.7, 0.7);
        const qreal radius = qMin(width(), height()) / 2.0;
        // Drawn in the active text colour although the button under it is disabled.
        QColor colour = palette().color(QPalette::Active, QPalette::ButtonText);
        for (int i = 0; i < spokes; ++i) {
            // The spoke `m_step` is the brightest, the ones behind it fade out.
            const int age = (m_step - i + spokes) % spokes;
            colour.setAlphaF(1.0f - 0.8f * float(age) / float(spokes - 1));
            painter.setPen(QPen(colour, radius / 4.0, Qt::SolidLine, Qt::RoundCap));
            painter.save();
            painter.rotate(360.0 * i / spokes);
            painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius * 0.9));
            painter.restore();
        }
    }

private:
    static constexpr int spokes = 8;
    QTimer m_timer;
    int m_step = 0;
};

} // namespace

SettingsView::SettingsView(AppState &state, TallivoService &service, const KeychainService &keychain,
                           QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_state(state)
    , m_service(service)
    , m_keychain(keychain)
    , m_urlOpener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setObjectName(u"settingsView"_s);
    setWindowTitle(u"TallivoMenu Settings"_s);
    setFixedSize(450, 300);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(u"tabs"_s);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(buildApiKeyTab(), Icons::icon(u"key"_s), u"API Key"_s);
    m_tabs->addTab(buildAboutTab(), Icons::icon(u"info.circle"_s), u"About"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    applyColours();
    render();
}

SettingsView::~SettingsView()
{
    // Tasks still waiting on the keyring or the service see this and stop.
    m_alive.reset();
}

QWidget *SettingsView::buildApiKeyTab()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"apiKeyTab"_s);
    const QFont caption = scaledFont(font(), captionScale);

    // Section one: the key.
    auto *keyGroup = new QGroupBox(u"Tallivo API Key"_s, tab);
    keyGroup->setObjectName(u"apiKeySection"_s);
    m_keyField = new QLineEdit(keyGroup);
    m_keyField->setObjectName(u"apiKeyField"_s);
    m_keyField->setAccessibleName(u"API Key"_s);
    m_keyField->setEchoMode(QLineEdit::Password);
    connect(m_keyField, &QLineEdit::textEdited, this, &SettingsView::setApiKey);

    m_eyeButton = new QToolButton(keyGroup);
    m_eyeButton->setObjectName(u"eyeButton"_s);
    m_eyeButton->setAutoRaise(true);
    m_eyeButton->setIconSize(QSize(16, 16));
    connect(m_eyeButton, &QToolButton::clicked, this, [this] { setApiKeyVisible(!m_isApiKeyVisible); });

    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(4);
    keyRow->addWidget(m_keyField, 1);
    keyRow->addWidget(m_eyeButton);

    auto *helpText = plainLabel(u"Get your API key from "_s, u"apiKeyHelp"_s, keyGroup);
    helpText->setFont(caption);
    m_secondaryLabels.append(helpText);
    const QUrl keyPage = apiKeyPageUrl();
    auto *keyPageLink = linkLabel(QString::fromUtf16(BuildSettings::webAppHost) + u"/manage-api-keys"_s,
                                  keyPage, u"apiKeyPageLink"_s);
    keyPageLink->setFont(caption);
    auto *helpRow = new QHBoxLayout;
    helpRow->setSpacing(0);
    helpRow->addWidget(helpText);
    helpRow->addWidget(keyPageLink);
    helpRow->addStretch(1);

    auto *keyForm = new QFormLayout(keyGroup);
    keyForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto *keyLabel = new QLabel(u"API Key"_s, keyGroup);
    keyLabel->setTextFormat(Qt::PlainText);
    keyLabel->setBuddy(m_keyField);
    keyForm->addRow(keyLabel, keyRow);
    keyForm->addRow(helpRow);

    // Section two: the workspace.
    auto *workspaceGroup = new QGroupBox(u"Workspace"_s, tab);
    workspaceGroup->setObjectName(u"workspaceSection"_s);
    m_workspaceHint = plainLabel(u"Enter API key and click 'Connect' to load workspaces"_s,
                                 u"workspaceHint"_s, workspaceGroup);
    m_workspaceHint->setFont(caption);
    m_workspaceHint->setWordWrap(true);
    m_secondaryLabels.append(m_workspaceHint);
    m_workspacePicker = new ElidedComboBox(workspaceGroup);
    m_workspacePicker->setObjectName(u"workspacePicker"_s);
    m_workspacePicker->setAccessibleName(u"Workspace"_s);
    m_workspacePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_workspacePicker->setMinimumContentsLength(12);
    connect(m_workspacePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        const QVariant id = m_workspacePicker->itemData(index);
        setSelectedWorkspaceId(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
    });
    m_pickerRow = new QWidget(workspaceGroup);
    m_pickerRow->setObjectName(u"workspacePickerRow"_s);
    auto *pickerLabel = plainLabel(u"Workspace"_s, u"workspacePickerLabel"_s, m_pickerRow);
    pickerLabel->setBuddy(m_workspacePicker);
    auto *pickerForm = new QFormLayout(m_pickerRow);
    pickerForm->setContentsMargins(0, 0, 0, 0);
    pickerForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    pickerForm->addRow(pickerLabel, m_workspacePicker);
    auto *workspaceLayout = new QVBoxLayout(workspaceGroup);
    workspaceLayout->addWidget(m_workspaceHint);
    workspaceLayout->addWidget(m_pickerRow);

    // Section three: the actions and their outcome.
    auto *actionGroup = new QGroupBox(tab);
    actionGroup->setObjectName(u"actionSection"_s);
    m_connectButton = new QPushButton(u"Connect"_s, actionGroup);
    m_connectButton->setObjectName(u"connectButton"_s);
    m_connectButton->setAccessibleName(u"Connect"_s); // also while the spinner stands in its text
    m_connectButton->setAutoDefault(false);
    m_connectSpinner = new Spinner(m_connectButton);
    m_connectSpinner->setObjectName(u"connectSpinner"_s);
    m_connectSpinner->hide();
    auto *spinnerLayout = new QHBoxLayout(m_connectButton);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_connectSpinner, 0, Qt::AlignCenter);
    connect(m_connectButton, &QPushButton::clicked, this, [this] { (void)testConnection(); });

    m_saveButton = new QPushButton(u"Save"_s, actionGroup);
    m_saveButton->setObjectName(u"saveButton"_s);
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { (void)save(); });

    m_clearButton = new QPushButton(u"Clear"_s, actionGroup);
    m_clearButton->setObjectName(u"clearButton"_s);
    m_clearButton->setAutoDefault(false);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { (void)clear(); });

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_connectButton);
    buttonRow->addWidget(m_saveButton);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_clearButton);

    const auto messageRow = [&](const QString &name, QLabel *&icon, QWidget *text) {
        auto *row = new QWidget(actionGroup);
        row->setObjectName(name + u"Row"_s);
        icon = plainLabel(QString(), name + u"Icon"_s, row);
        text->setParent(row);
        text->setObjectName(name);
        text->setFont(caption);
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
    m_errorLabel = plainLabel(QString(), QString());
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorRow = messageRow(u"errorMessage"_s, m_errorIcon, m_errorLabel);
    m_successLabel = new ElidedLabel;
    m_successRow = messageRow(u"successMessage"_s, m_successIcon, m_successLabel);

    auto *actionLayout = new QVBoxLayout(actionGroup);
    actionLayout->addLayout(buttonRow);
    actionLayout->addWidget(m_errorRow);
    actionLayout->addWidget(m_successRow);

    auto *layout = new QVBoxLayout(tab);
    layout->addWidget(keyGroup);
    layout->addWidget(workspaceGroup);
    layout->addWidget(actionGroup);
    layout->addStretch(1);
    return tab;
}

QWidget *SettingsView::buildAboutTab()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"aboutTab"_s);

    m_aboutSymbol = plainLabel(QString(), u"aboutSymbol"_s, tab);
    m_aboutSymbol->setFixedSize(48, 48);

    auto *title = plainLabel(u"TallivoMenu"_s, u"aboutTitle"_s, tab);
    QFont titleFont = scaledFont(font(), titleScale);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    auto *version = plainLabel(u"Version 1.0"_s, u"aboutVersion"_s, tab);
    version->setFont(scaledFont(font(), captionScale));
    m_secondaryLabels.append(version);

    auto *description = plainLabel(u"A native menubar app for quick time tracking with Tallivo."_s,
                                   u"aboutDescription"_s, tab);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    description->setContentsMargins(40, 0, 40, 0);
    m_secondaryLabels.append(description);

    const QFont caption = scaledFont(font(), captionScale);
    auto *home = linkLabel(u"Tallivo"_s, QUrl(QString::fromUtf16(BuildSettings::homeUrl)), u"homeLink"_s);
    home->setFont(caption);
    auto *dot = plainLabel(u"."_s, u"aboutLinkSeparator"_s, tab);
    dot->setFont(caption);
    m_secondaryLabels.append(dot);
    auto *docs =
        linkLabel(u"API Docs"_s, QUrl(QString::fromUtf16(BuildSettings::apiDocsUrl)), u"apiDocsLink"_s);
    docs->setFont(caption);
    auto *links = new QHBoxLayout;
    links->addWidget(home, 0, Qt::AlignVCenter);
    links->addWidget(dot, 0, Qt::AlignVCenter);
    links->addWidget(docs, 0, Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(16);
    layout->addWidget(m_aboutSymbol, 0, Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    layout->addWidget(description);
    layout->addStretch(1);
    layout->addLayout(links);
    layout->setAlignment(links, Qt::AlignHCenter);
    return tab;
}

// A label showing `text` as one link that hands `target` to the URL opener.
// Both are escaped: the targets are build settings, but markup has no business
// in them.
QLabel *SettingsView::linkLabel(const QString &text, const QUrl &target, const QString &objectName)
{
    auto *label = new QLabel(this);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setText(u"<a href=\""_s + target.toString(QUrl::FullyEncoded).toHtmlEscaped() + u"\">"_s +
                   text.toHtmlEscaped() + u"</a>"_s);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(false);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    label->setToolTip(target.toDisplayString());
    // The label's own target, not whatever text the signal carries.
    connect(label, &QLabel::linkActivated, this, [this, target] { openUrl(target); });
    return label;
}

QUrl SettingsView::apiKeyPageUrl()
{
    QUrl url;
    url.setScheme(u"https"_s);
    url.setAuthority(QString::fromUtf16(BuildSettings::webAppHost));
    url.setPath(u"/manage-api-keys"_s);
    return url;
}

void SettingsView::setUrlOpener(UrlOpener opener)
{
    m_urlOpener = std::move(opener);
}

void SettingsView::openUrl(const QUrl &url) const
{
    if (m_urlOpener)
        m_urlOpener(url);
}

void SettingsView::applyColours()
{
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (QLabel *label : std::as_const(m_secondaryLabels))
        setTextColour(label, QPalette::WindowText, secondary);
    setTextColour(m_errorLabel, QPalette::WindowText, red);
    setTextColour(m_successLabel, QPalette::WindowText, green);
    setTextColour(m_clearButton, QPalette::ButtonText, red);
    // The prominent button is filled with the accent colour.
    setTextColour(m_saveButton, QPalette::Button, palette().color(QPalette::Highlight));
    setTextColour(m_saveButton, QPalette::ButtonText, palette().color(QPalette::HighlightedText));

    const qreal ratio = devicePixelRatioF();
    const int captionHeight = QFontMetrics(m_errorLabel->font()).height();
    const QSize messageIcon(captionHeight, captionHeight);
    m_errorIcon->setPixmap(Icons::icon(u"exclamationmark.triangle"_s, red).pixmap(messageIcon, ratio));
    m_successIcon->setPixmap(Icons::icon(u"checkmark.circle"_s, green).pixmap(messageIcon, ratio));
    m_aboutSymbol->setPixmap(
        Icons::icon(u"clock.fill"_s, palette().color(QPalette::Highlight)).pixmap(QSize(48, 48), ratio));
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window system's own show events (after un-minimising, say) are not a
    // new showing of the window.
    if (event->spontaneous())
        return;
    applyColours(); // the screen's pixel ratio is known now
    (void)loadSavedCredentials();
}

void SettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_aboutSymbol)
        applyColours();
}

void SettingsView::setApiKey(const QString &apiKey)
{
    m_apiKey = apiKey;
    render();
}

void SettingsView::setSelectedWorkspaceId(const std::optional<QString> &workspaceId)
{
    m_selectedWorkspaceId = workspaceId;
    render();
}

void SettingsView::setApiKeyVisible(bool visible)
{
    m_isApiKeyVisible = visible;
    render();
}

void SettingsView::render()
{
    if (m_keyField->text() != m_apiKey)
        m_keyField->setText(m_apiKey);
    if (m_renderedKeyVisibility != m_isApiKeyVisible) {
        m_keyField->setEchoMode(m_isApiKeyVisible ? QLineEdit::Normal : QLineEdit::Password);
        if (m_isApiKeyVisible) {
            QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            if (font().pointSizeF() > 0)
                monospaced.setPointSizeF(font().pointSizeF());
            else
                monospaced.setPixelSize(font().pixelSize());
            m_keyField->setFont(monospaced);
        } else {
            m_keyField->setFont(font());
        }
        m_eyeButton->setIcon(Icons::icon(m_isApiKeyVisible ? u"eye.slash"_s : u"eye"_s));
        const QString eyeText = m_isApiKeyVisible ? u"Hide API key"_s : u"Show API key"_s;
        m_eyeButton->setToolTip(eyeText);
        m_eyeButton->setAccessibleName(eyeText);
        m_renderedKeyVisibility = m_isApiKeyVisible;
    }

    renderWorkspaces();

    const bool busy = isBusy();
    m_connectButton->setEnabled(!m_apiKey.isEmpty() && !busy);
    m_saveButton->setEnabled(!m_apiKey.isEmpty() && m_selectedWorkspaceId && !busy);
    m_clearButton->setEnabled(!busy);
    if (m_isLoading) {
        // Keep the button as wide as with its text while the spinner stands in.
        if (!m_connectButton->text().isEmpty())
            m_connectButton->setMinimumSize(m_connectButton->sizeHint());
        m_connectButton->setText(QString());
        m_connectSpinner->show();
    } else {
        m_connectButton->setText(u"Connect"_s);
        m_connectSpinner->hide();
    }

    m_errorLabel->setText(m_errorMessage.value_or(QString()));
    m_errorRow->setVisible(m_errorMessage.has_value());
    m_successLabel->setText(m_successMessage.value_or(QString()));
    m_successRow->setVisible(m_successMessage.has_value());
}

void SettingsView::renderWorkspaces()
{
    m_workspaceHint->setVisible(m_workspaces.isEmpty());
    m_pickerRow->setVisible(!m_workspaces.isEmpty());

    // Filling the picker must not read as the user picking.
    const QSignalBlocker blocker(m_workspacePicker);
    if (m_listedWorkspaces != m_workspaces) {
        m_workspacePicker->clear();
        m_workspacePicker->addItem(u"Select a workspace"_s);
        for (const Workspace &workspace : std::as_const(m_workspaces)) {
            m_workspacePicker->addItem(workspace.name, workspace.id);
            m_workspacePicker->setItemData(m_workspacePicker->count() - 1, PlainText::toolTip(workspace.name),
                                           Qt::ToolTipRole);
        }
        m_listedWorkspaces = m_workspaces;
    }
    // A chosen workspace that is not listed leaves the picker showing nothing.
    int index = 0;
    if (m_selectedWorkspaceId)
        index = m_workspacePicker->findData(*m_selectedWorkspaceId);
    m_workspacePicker->setCurrentIndex(index);
}

QCoro::Task<std::optional<QString>> SettingsView::writeToKeyring(std::function<void()> write)
{
    const std::weak_ptr<int> alive = m_alive;
    ++m_pendingKeyringCalls;
    render();
    std::exception_ptr failure;
    try {
        co_await OffThread<void>(std::move(write));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.expired())
        --m_pendingKeyringCalls; // the caller redraws with its own changes
    if (failure)
        co_return describeFailure(failure);
    co_return std::nullopt;
}

QCoro::Task<> SettingsView::loadSavedCredentials()
{
    const std::weak_ptr<int> alive = m_alive;
    // The buttons wait for the reads, so that what they act on is what was read.
    ++m_pendingKeyringCalls;
    render();
    std::optional<QString> apiKey;
    std::optional<QString> workspaceId;
    std::optional<QString> unreadable;
    try {
        apiKey = co_await m_keychain.readApiKey();
        if (alive.expired())
            co_return;
        workspaceId = co_await m_keychain.readWorkspaceId();
    } catch (const KeychainError &error) {
        unreadable = error.description();
    }
    if (alive.expired())
        co_return;
    --m_pendingKeyringCalls;
    if (unreadable) {
        // An empty field here would read as "no key saved", which is not known.
        m_errorMessage = *unreadable;
        m_successMessage.reset();
        render();
        co_return;
    }

    if (apiKey)
        m_apiKey = *apiKey;
    bool test = false;
    if (workspaceId) {
        m_selectedWorkspaceId = *workspaceId;
        test = !m_apiKey.isEmpty();
    }
    render();
    if (test)
        co_await testConnection();
}

QCoro::Task<> SettingsView::testConnection()
{
    const std::weak_ptr<int> alive = m_alive;
    m_errorMessage.reset();
    m_successMessage.reset();
    if (!ApiKeyRule::isSendable(m_apiKey)) {
        m_errorMessage = ApiKeyRule::unsendableMessage();
        m_workspaces.clear();
        render();
        co_return;
    }
    m_isLoading = true;
    render();

    // The typed key is tested as it stands and stored only by Save, so a
    // wrong key never replaces one that works. Both answers come from this key.
    const QString apiKey = m_apiKey;
    TallivoService &service = m_service;
    std::exception_ptr failure;
    try {
        QList<Workspace> workspaces = co_await service.getWorkspaces({}, apiKey);
        if (alive.expired())
            co_return;
        const TallivoUser user = co_await service.getCurrentUser({}, apiKey);
        if (alive.expired())
            co_return;
        m_workspaces = std::move(workspaces);
        m_isLoading = false;
        m_successMessage = u"Connected as "_s + user.name;
        if (!m_selectedWorkspaceId && !m_workspaces.isEmpty())
            m_selectedWorkspaceId = m_workspaces.first().id;
        render();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    // The chosen workspace stays chosen.
    m_isLoading = false;
    m_errorMessage = describeFailure(failure);
    m_workspaces.clear();
    render();
}

QCoro::Task<> SettingsView::save()
{
    if (m_apiKey.isEmpty() || !m_selectedWorkspaceId)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    if (!ApiKeyRule::isSendable(m_apiKey)) {
        m_errorMessage = u"Failed to save: "_s + ApiKeyRule::unsendableMessage();
        m_successMessage.reset();
        render();
        co_return;
    }

    // The workspace is not stored when the key could not be.
    const std::optional<QString> failure = co_await writeToKeyring(
        [keychain = m_keychain, apiKey = m_apiKey, workspaceId = *m_selectedWorkspaceId] {
            keychain.saveApiKey(apiKey);
            keychain.saveWorkspaceId(workspaceId);
        });
    if (alive.expired())
        co_return;
    if (failure) {
        m_errorMessage = u"Failed to save: "_s + *failure;
        m_successMessage.reset();
        render();
        co_return;
    }
    m_successMessage = u"Settings saved successfully"_s;
    m_errorMessage.reset();
    render();
    m_state.setIsConfigured(true);
}

QCoro::Task<> SettingsView::clear()
{
    const std::weak_ptr<int> alive = m_alive;

    // Each deletion is tried whatever became of the other; a refusal is
    // reported, and the form keeps what the keyring still holds.
    const std::optional<QString> failure = co_await writeToKeyring([keychain = m_keychain] {
        std::exception_ptr first;
        try {
            keychain.deleteApiKey();
        } catch (...) {
            first = std::current_exception();
        }
        keychain.deleteWorkspaceId();
        if (first)
            std::rethrow_exception(first);
    });
    if (alive.expired())
        co_return;
    if (failure) {
        m_errorMessage = u"Failed to clear: "_s + *failure;
        m_successMessage.reset();
        render();
        co_return;
    }
    m_apiKey.clear();
    m_selectedWorkspaceId.reset();
    m_workspaces.clear();
    m_successMessage = u"Credentials cleared"_s;
    m_errorMessage.reset();
    render();
    m_state.setIsConfigured(false);
}
