#include "SettingsController.h"

#include "model/ApiKeyRule.h"
#include "model/AppState.h"
#include "model/Failure.h"
#include "model/Outcome.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"

#include <coroutine>
#include <utility>

using namespace Qt::StringLiterals;

SettingsController::SettingsController(AppState &state, TallivoService &service,
                                       const KeychainService &keychain, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_service(service)
    , m_keychain(keychain)
{}

SettingsController::~SettingsController()
{
    // Tasks still waiting on the keyring or the service see this and stop.
    m_alive.end();
}

void SettingsController::setApiKey(const QString &apiKey)
{
    if (m_apiKey == apiKey)
        return;
    m_apiKey = apiKey;
    Q_EMIT changed();
}

void SettingsController::setSelectedWorkspaceId(const std::optional<QString> &workspaceId)
{
    if (m_selectedWorkspaceId == workspaceId)
        return;
    m_selectedWorkspaceId = workspaceId;
    Q_EMIT changed();
}

void SettingsController::setApiKeyVisible(bool visible)
{
    if (m_isApiKeyVisible == visible)
        return;
    m_isApiKeyVisible = visible;
    Q_EMIT changed();
}

void SettingsController::reportError(const QString &message)
{
    m_errorMessage = message;
    m_successMessage.reset();
    Q_EMIT changed();
}

void SettingsController::reportSuccess(const QString &message)
{
    m_successMessage = message;
    m_errorMessage.reset();
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> SettingsController::writeToKeyring(QCoro::Task<> write)
{
    const Lifetime::Watch alive = m_alive.watch();
    ++m_pendingKeyringCalls;
    Q_EMIT changed();
    const Outcome<void> written = co_await settled(std::move(write));
    if (!alive.ended())
        --m_pendingKeyringCalls; // the caller reports this with its own changes
    if (!written.succeeded())
        co_return written.failureText();
    co_return std::nullopt;
}

QCoro::Task<> SettingsController::loadSavedCredentials()
{
    const Lifetime::Watch alive = m_alive.watch();
    // The actions wait for the reads, so that what they act on is what was read.
    ++m_pendingKeyringCalls;
    Q_EMIT changed();
    Outcome<KeychainService::Credentials> read = co_await settled(m_keychain.readCredentials());
    if (alive.ended())
        co_return;
    --m_pendingKeyringCalls;
    if (!read.succeeded()) {
        // An empty field here would read as "no key saved", which is not known.
        reportError(read.failureText());
        co_return;
    }

    if (read.value->apiKey)
        m_apiKey = *read.value->apiKey;
    bool test = false;
    if (read.value->workspaceId) {
        m_selectedWorkspaceId = *read.value->workspaceId;
        test = !m_apiKey.isEmpty();
    }
    Q_EMIT changed();
    if (test)
        co_await testConnection();
}

QCoro::Task<> SettingsController::testConnection()
{
    const Lifetime::Watch alive = m_alive.watch();
    m_errorMessage.reset();
    m_successMessage.reset();
    if (!ApiKeyRule::isSendable(m_apiKey)) {
        m_errorMessage = ApiKeyRule::unsendableMessage();
        m_workspaces.clear();
        Q_EMIT changed();
        co_return;
    }
    m_isLoading = true;
    Q_EMIT changed();

    // The typed key is tested as it stands and stored only by Save, so a
    // wrong key never replaces one that works. Both answers come from this key.
    const QString apiKey = m_apiKey;
    TallivoService &service = m_service;
    std::exception_ptr failure;
    try {
        QList<Workspace> workspaces = co_await service.getWorkspaces({}, apiKey);
        if (alive.ended())
            co_return;
        const TallivoUser user = co_await service.getCurrentUser({}, apiKey);
        if (alive.ended())
            co_return;
        m_workspaces = std::move(workspaces);
        m_isLoading = false;
        m_successMessage = u"Connected as "_s + user.name;
        if (!m_selectedWorkspaceId && !m_workspaces.isEmpty())
            m_selectedWorkspaceId = m_workspaces.first().id;
        Q_EMIT changed();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.ended())
        co_return;
    // The chosen workspace stays chosen.
    m_isLoading = false;
    m_errorMessage = describeFailure(failure);
    m_workspaces.clear();
    Q_EMIT changed();
}

QCoro::Task<> SettingsController::save()
{
    if (m_apiKey.isEmpty() || !m_selectedWorkspaceId)
        co_return;
    const Lifetime::Watch alive = m_alive.watch();
    if (!ApiKeyRule::isSendable(m_apiKey)) {
        reportError(u"Failed to save: "_s + ApiKeyRule::unsendableMessage());
        co_return;
    }

    // The workspace is not stored when the key could not be.
    const std::optional<QString> failure =
        co_await writeToKeyring(m_keychain.saveCredentials(m_apiKey, *m_selectedWorkspaceId));
    if (alive.ended())
        co_return;
    if (failure) {
        reportError(u"Failed to save: "_s + *failure);
        co_return;
    }
    reportSuccess(u"Settings saved successfully"_s);
    m_state.setIsConfigured(true);
}

QCoro::Task<> SettingsController::clear()
{
    const Lifetime::Watch alive = m_alive.watch();

    // A refusal is reported, and the form keeps what the keyring still holds.
    const std::optional<QString> failure = co_await writeToKeyring(m_keychain.deleteCredentials());
    if (alive.ended())
        co_return;
    if (failure) {
        reportError(u"Failed to clear: "_s + *failure);
        co_return;
    }
    m_apiKey.clear();
    m_selectedWorkspaceId.reset();
    m_workspaces.clear();
    reportSuccess(u"Credentials cleared"_s);
    m_state.setIsConfigured(false);
}
