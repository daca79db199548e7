#pragma once

// The D-Bus path calls (secret-paths.h) are only declared for callers that
// accept libsecret's unstable API; reads use them to skip item proxies.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <QByteArray>
#include <QHash>

#include <atomic>
#include <mutex>
#include <optional>

// What the program keeps of the keyring between reads: one connection to the
// Secret Service with its encrypted session, and the D-Bus path of each item
// found, so that a read is a single GetSecrets call. Never a secret: every read
// fetches the value from the keyring.
//
// A remembered path is trusted only while the keyring has announced no change
// since it was found. The daemon announces every item created, changed (a new
// secret, other attributes, locked) or deleted with a signal, and it sends that
// signal before it answers any later call, so a signal that matters has always
// arrived by the time the answer to a read does. The connection is given up
// when the daemon leaves the bus, and after any failed call.
//
// One instance for the program, used from any thread; it is never destroyed, as
// the bus connection's worker thread may still call its filter at exit.
class KeyringLink
{
public:
    static KeyringLink &instance();

    // The open connection with a reference for the caller, or nullptr when there
    // is none or the daemon it spoke to has left the bus since.
    SecretService *service();

    // Keeps a connection just opened, unless another thread got there first: the
    // one to use, with a reference for the caller (the one passed in is consumed).
    SecretService *adopt(SecretService *opened);

    // Gives up the connection after a failed call, with every path found through it.
    void drop(SecretService *service);

    // How many prompts are waiting for the user's answer.
    [[nodiscard]] int promptsOpen() const { return m_promptsOpen.load(); }

    // How many changes the keyring has announced so far.
    [[nodiscard]] quint64 changes() const { return m_changes.load(); }

    struct Found
    {
        QByteArray path;
        quint64 changes = 0; // changes() before the search that found it
    };

    [[nodiscard]] std::optional<Found> found(const QByteArray &key, SecretService *service);

    void remember(const QByteArray &key, SecretService *service, Found found);

    void forget(const QByteArray &key);

private:
    KeyringLink() = default;

    void dropLocked();

    // Has the bus deliver the keyring's signals and the comings and goings of
    // its name to this connection, and counts them as they arrive. Sent without
    // waiting for an answer: the bus handles a connection's messages in order,
    // so the rules apply before any later call reaches the daemon.
    void watch(GDBusConnection *connection);

    // Runs on the connection's worker thread for every incoming message, before
    // any reply that follows it reaches its caller.
    static GDBusMessage *onMessage(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer self);

    std::mutex m_mutex;
    SecretService *m_service = nullptr;
    quint64 m_serviceOwnerChanges = 0;
    QHash<QByteArray, Found> m_found;
    GDBusConnection *m_watched = nullptr;
    guint m_filter = 0;
    std::atomic<quint64> m_changes{0};
    std::atomic<quint64> m_ownerChanges{0};
    std::atomic<int> m_promptsOpen{0};
};
