#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One action of the user's that changes the service: a start or a stop, with
// the instant it was pressed. It is kept in the journal from the press until
// the service has answered it.
struct KeptAction
{
    enum class Kind
    {
        Start, // a new running entry from `at`
        Stop,  // the running entry ends at `at`
    };

    QString id;          // unique; names the action in the panel and the log
    Kind kind = Kind::Start;
    QString at;          // the instant, as the service writes it (whole seconds, UTC)
    QString workspaceId; // where it goes
    // A start's fields.
    std::optional<QString> description;
    std::optional<QString> projectId;
    bool billable = false;
    // A stop's entry: the one known to run at the press. Absent when none was
    // known (the entry of a start still kept before it, or a stop from a
    // command that could not look).
    std::optional<QString> entryId;
    // A stop at an earlier moment (the start of an absence) that ends
    // `entryId` or nothing; a plain stop ends whatever runs when first sent.
    bool onlyThatEntry = false;

    [[nodiscard]] static KeptAction start(QString at, QString workspaceId, std::optional<QString> description,
                                          std::optional<QString> projectId, bool billable);
    [[nodiscard]] static KeptAction stop(QString at, QString workspaceId, std::optional<QString> entryId,
                                         bool onlyThatEntry = false);

    [[nodiscard]] QJsonObject toJson() const;
    // Absent when the object is not a whole action.
    [[nodiscard]] static std::optional<KeptAction> fromJson(const QJsonObject &object);

    friend bool operator==(const KeptAction &, const KeptAction &) = default;
};

// The journal file: the actions not yet answered by the service, in the order
// they were made, in $XDG_STATE_HOME/tallivo-menu/journal.json (or
// ~/.local/state/…). Shared by the program and the command line: every change
// is read, changed and written under a lock file beside it, so two writers
// never lose each other's actions.
//
// Each write goes to a new file that is flushed to the disk and then renamed
// over the old one (and the folder flushed too), so a crash or a power loss
// leaves the old journal or the new one, never a torn one. A journal that does
// not read is moved aside (journal.json.damaged-<time>) and counts as empty.
//
// Blocking file work: call it off the UI thread (see KeptActions). Any
// thread; the calls are serialised within the process as well.
class ActionJournal
{
public:
    // `directory`: the user's state folder for the program by default.
    explicit ActionJournal(QString directory = defaultDirectory());

    [[nodiscard]] static QString defaultDirectory();
    [[nodiscard]] QString filePath() const;

    struct Read
    {
        QList<KeptAction> actions;
        // Where a damaged journal was moved; empty when none was.
        QString setAside;
    };
    // The actions kept now. Throws Failure when the folder cannot be locked.
    [[nodiscard]] Read read() const;

    // Reads the journal, lets `change` change its actions and writes them
    // back, all under the lock; returns what was written (and where a damaged
    // journal went). Throws Failure when the journal cannot be written: the
    // old one then stands.
    Read update(const std::function<void(QList<KeptAction> &)> &change) const;

private:
    Read readLocked() const;
    void writeLocked(const QList<KeptAction> &actions) const;

    QString m_directory;
};
