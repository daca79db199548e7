/*
 * Keeps the user's unanswered starts and stops in a JSON file that several processes may change.
 * read() and update() hold a JournalLock for their whole run, and readLocked() and writeLocked()
 * rely on it. update() reads the file afresh, applies the caller's change and replaces the file,
 * so a change always starts from what is on disk. Failures to lock or write are thrown as Failure,
 * while a file that does not parse is moved aside and read as empty.
 */
#include "ActionJournal.h"

#include "config/Logging.h"
#include "model/Failure.h"
#include "model/Instant.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QMutex>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// readLocked() takes a file with another number for damaged and moves it aside, so raising this
// sets existing journals aside unless the old format is read as well.
constexpr int formatVersion = 1;
// Limits the wait for other processes only; the wait for the mutex within this process has no
// limit.
constexpr int lockWaitMs = 5000;

// One change at a time within the process; the lock file keeps other processes out.
QMutex &journalMutex()
{
    static QMutex mutex;
    return mutex;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Tells an absent field from a wrong one: missing or null gives nullopt, while a value that is not
// a string clears `ok`. `ok` is never set to true here, so one flag can collect the outcome of
// several calls.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key, bool &ok)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        ok = false;
    return value.toString();
}

// The folder's own entry of the renamed file reaches the disk too.
void flushFolder(const QString &directory)
{
    // Done as far as possible: by now the new journal is in place, so a failure here is not
    // reported.
    const int descriptor = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    (void)::fsync(descriptor);
    ::close(descriptor);
}

// The lock file held with flock(): the kernel lets go of it when its holder
// ends, however it ends, so a writer killed half-way never leaves the
// journal locked (a lock file that only names its holder would, while the
// name is being written).
class JournalLock
{
public:
    explicit JournalLock(const QString &directory)
        : m_guard(&journalMutex())
    {
        // mkpath() also succeeds when the folder is there already.
        if (!QDir().mkpath(directory))
            throw Failure(u"The journal's folder %1 cannot be made"_s.arg(directory));
        // The folder is for its owner alone (0700), also when it existed with wider rights.
        QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_descriptor = ::open(QFile::encodeName(directory + u"/journal.lock"_s).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_descriptor < 0)
            throw Failure(u"The journal's lock in %1 cannot be opened"_s.arg(directory));
        QElapsedTimer waited;
        waited.start();
        // Polled without blocking, every 5 ms, because a blocking flock() could not give up after
        // lockWaitMs.
        while (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
            // Held by another or interrupted by a signal means try again; other errors will not
            // pass by waiting. The descriptor is closed by hand before each throw, since the
            // destructor does not run for an object whose constructor threw. The mutex is released
            // even so, as m_guard is already a complete member.
            if (errno != EWOULDBLOCK && errno != EINTR) {
                ::close(m_descriptor);
                throw Failure(u"The journal's lock in %1 cannot be taken"_s.arg(directory));
            }
            if (waited.elapsed() >= lockWaitMs) {
                ::close(m_descriptor);
                throw Failure(u"The journal in %1 is locked by another program"_s.arg(directory));
            }
            QThread::msleep(5);
        }
    }
    JournalLock(const JournalLock &) = delete;
    JournalLock &operator=(const JournalLock &) = delete;
    ~JournalLock() { ::close(m_descriptor); } // lets go of the lock

private:
    // Taken before the file lock and released after it, since the destructor's body closes the
    // descriptor before the members go.
    QMutexLocker<QMutex> m_guard;
    int m_descriptor = -1;
};

} // namespace

KeptAction KeptAction::start(QString at, QString workspaceId, std::optional<QString> description,
                             std::optional<QString> projectId, bool billable)
{
    KeptAction action;
    action.id = newId();
    action.kind = Kind::Start;
    action.at = std::move(at);
    action.workspaceId = std::move(workspaceId);
    action.description = std::move(description);
    action.projectId = std::move(projectId);
    action.billable = billable;
    return action;
}

// `onlyThatEntry` holds only together with an entry id; without one the flag is dropped, here and
// in fromJson().
KeptAction KeptAction::stop(QString at, QString workspaceId, std::optional<QString> entryId, bool onlyThatEntry)
{
    KeptAction action;
    action.id = newId();
    action.kind = Kind::Stop;
    action.at = std::move(at);
    action.workspaceId = std::move(workspaceId);
    action.entryId = std::move(entryId);
    action.onlyThatEntry = onlyThatEntry && action.entryId;
    return action;
}

// Absent optional fields are left out, not written as null or empty, so an absent description and
// an empty one stay different after fromJson(). Only the fields of the action's own kind are
// written.
QJsonObject KeptAction::toJson() const
{
    QJsonObject object{
        {u"id"_s, id},
        {u"kind"_s, kind == Kind::Start ? u"start"_s : u"stop"_s},
        {u"at"_s, at},
        {u"workspaceId"_s, workspaceId},
    };
    if (kind == Kind::Start) {
        if (description)
            object.insert(u"description"_s, *description);
        if (projectId)
            object.insert(u"projectId"_s, *projectId);
        object.insert(u"billable"_s, billable);
    } else {
        if (entryId)
            object.insert(u"entryId"_s, *entryId);
        if (onlyThatEntry)
            object.insert(u"onlyThatEntry"_s, true);
    }
    return object;
}

// Strict about what is needed to send the action: a known kind, an id, a workspace and an instant
// that parses. A missing `billable` or `onlyThatEntry` reads as false.
std::optional<KeptAction> KeptAction::fromJson(const QJsonObject &object)
{
    KeptAction action;
    const QString kind = object.value(u"kind"_s).toString();
    if (kind == u"start"_s)
        action.kind = Kind::Start;
    else if (kind == u"stop"_s)
        action.kind = Kind::Stop;
    else
        return std::nullopt;
    action.id = object.value(u"id"_s).toString();
    action.at = object.value(u"at"_s).toString();
    action.workspaceId = object.value(u"workspaceId"_s).toString();
    if (action.id.isEmpty() || action.workspaceId.isEmpty() || !Instant::parse(action.at))
        return std::nullopt;
    bool ok = true;
    action.description = optionalText(object, u"description"_s, ok);
    action.projectId = optionalText(object, u"projectId"_s, ok);
    action.entryId = optionalText(object, u"entryId"_s, ok);
    action.billable = object.value(u"billable"_s).toBool();
    action.onlyThatEntry = object.value(u"onlyThatEntry"_s).toBool() && action.entryId;
    if (!ok)
        return std::nullopt;
    return action;
}

ActionJournal::ActionJournal(QString directory)
    : m_directory(std::move(directory))
{}

QString ActionJournal::defaultDirectory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Only an absolute path counts, as the base directory rules say.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.local/state"_s;
    return base + u"/tallivo-menu"_s;
}

QString ActionJournal::filePath() const
{
    return m_directory + u"/journal.json"_s;
}

ActionJournal::Read ActionJournal::read() const
{
    const JournalLock lock(m_directory);
    return readLocked();
}

// `change` runs with the lock held, so it must be short and must not call this journal again: the
// mutex is not recursive. If it throws, nothing is written and the file stays as it was.
ActionJournal::Read ActionJournal::update(const std::function<void(QList<KeptAction> &)> &change) const
{
    const JournalLock lock(m_directory);
    Read journal = readLocked();
    change(journal.actions);
    writeLocked(journal.actions);
    return journal;
}

ActionJournal::Read ActionJournal::readLocked() const
{
    Read journal;
    QFile file(filePath());
    // No file yet is the normal first run: an empty journal, with nothing set aside.
    if (!file.exists())
        return journal;
    // A file that is there but cannot be opened is treated like one that does not parse.
    bool readable = file.open(QIODevice::ReadOnly);
    if (readable) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        const QJsonObject root = document.object();
        // A missing format number reads as 0 and so does not match either.
        readable = error.error == QJsonParseError::NoError && document.isObject() &&
                   root.value(u"format"_s).toInt() == formatVersion && root.value(u"actions"_s).isArray();
        if (readable) {
            const QJsonArray actions = root.value(u"actions"_s).toArray();
            for (const QJsonValue &value : actions) {
                std::optional<KeptAction> action = KeptAction::fromJson(value.toObject());
                // One bad action condemns the whole file. Skipping it would lose it silently at
                // the next write, and could leave a stop without the start it belongs to.
                if (!action) {
                    readable = false;
                    break;
                }
                journal.actions.append(*std::move(action));
            }
        }
    }
    if (readable)
        return journal;

    // Kept for whoever wants to read it by hand; never read again.
    journal.actions.clear();
    // The time goes down to the millisecond because QFile::rename() does not replace an existing
    // file, so two damaged journals need different names.
    journal.setAside =
        filePath() + u".damaged-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss-zzz"_s);
    if (!QFile::rename(filePath(), journal.setAside)) {
        // Not even that: it is left out of the way all the same.
        QFile::remove(filePath());
    }
    qCWarning(lcJournal).noquote() << "The journal did not read; it was moved to" << journal.setAside;
    return journal;
}

void ActionJournal::writeLocked(const QList<KeptAction> &actions) const
{
    QJsonArray array;
    for (const KeptAction &action : actions)
        array.append(action.toJson());
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{u"format"_s, formatVersion}, {u"actions"_s, array}}).toJson(QJsonDocument::Indented);

    // QSaveFile writes beside the journal, flushes the new file to the disk
    // and renames it over the old one only when all of it is there.
    QSaveFile file(filePath());
    // When a step fails the new file is discarded with the QSaveFile and the old journal stands.
    // commit() must come last, since it does the rename.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure(u"The journal %1 cannot be written: %2"_s.arg(filePath(), file.errorString()));
    QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    flushFolder(m_directory);
}
