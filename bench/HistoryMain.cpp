// What a long history costs the service client: the list of entries holds
// every entry the user ever made, and the client reads all of it to find
// today's and the running one. For each size of history, the stand-in service
// runs as a child process (tallivo-standin --history N --no-validators: every
// read gets the whole reply) and the client, in this process, reads the day
// and the running entry with the key given (no keyring): a few unmeasured
// cycles, then measured ones. Then, with validators (ETag and Last-Modified,
// the stand-in's default), what a first read and the quiet reads after it
// cost, and from those and the closed panel's requests an hour what an hour
// at rest sends over the network.
//
//   tallivo-bench-history [--standin PATH] [--cycles K] [--warmup W]
//                         [--validated SIZES] [--quiet Q] [--follow FILE] [SIZES...]
//
// SIZES: entries of the days before today (50 5000 50000 200000); --validated:
// the sizes read with validators (5000,50000; "none" for none); --follow: the
// output of tallivo-bench-follow, for the requests an hour at rest (without
// it: 60 looks at the entries, the user and the projects once each).
//
// Every figure of a cycle is taken around one call of
// getTodayAndRunningEntries, from the call to its result:
//  - CPU: this process's CPU time (all threads, those that ended included),
//    and each thread's (the scheduler's count in /proc/self/task/*/schedstat),
//    by thread name: "main" is this program's thread, which awaits the call;
//    "ended" what threads that ended during the cycle used;
//  - peak memory: VmHWM after the cycle, the high-water mark having been set
//    back to the resident memory just before it (/proc/self/clear_refs);
//  - bytes: what went over this process's TCP connections to the stand-in
//    during the cycle, down (received) and up (sent and acknowledged): the
//    TLS records that carry the HTTP exchange, as TCP's payload (no TCP/IP
//    headers), from the kernel's count of each connection (TCP_INFO:
//    tcpi_bytes_received, tcpi_bytes_acked). A connection that closed during
//    the cycle takes its count with it (closed_connections says how many).
// The resident memory (VmRSS) is taken 5 s after the last measured cycle of a
// size: the client hands freed memory back 3 s after a large reply.
//
// Prints "key=value" lines: kind=cycle (one a cycle), kind=size (a size's
// medians, peak the largest), kind=request (the user's and the projects'
// replies), kind=validated (a first read and the quiet ones after it),
// kind=handshake, kind=rest (bytes an hour at rest); a failed cycle prints
// kind=error with the failure's text last, after "text=".

#include "AwaitTask.h"
#include "model/Failure.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString workspaceId = u"ws-1"_s;
const QString userId = u"user-1"_s;
const QString apiKey = u"demo-api-key"_s;

void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 processCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

qint64 threadCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A "Name:   value kB" line of /proc/self/status, in kB.
qint64 statusKb(const char *name)
{
    const QByteArray status = readProcFile(u"/proc/self/status"_s);
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// From now on VmHWM counts from the resident memory of now.
void resetPeak()
{
    QFile file(u"/proc/self/clear_refs"_s);
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Each living thread's CPU time in ns, by thread id, with its name.
struct ThreadTime
{
    QString name;
    qint64 ns = 0;
};
std::map<qint64, ThreadTime> threadTimes()
{
    std::map<qint64, ThreadTime> times;
    const qint64 self = getpid();
    const QStringList tasks = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QByteArray schedstat = readProcFile(u"/proc/self/task/%1/schedstat"_s.arg(task));
        if (schedstat.isEmpty())
            continue;
        const qint64 id = task.toLongLong();
        QString name =
            id == self ? u"main"_s
                       : QString::fromUtf8(readProcFile(u"/proc/self/task/%1/comm"_s.arg(task))).trimmed();
        name.replace(QRegularExpression(u"[^A-Za-z0-9_.:-]"_s), u"_"_s);
        times[id] = {name, schedstat.split(' ').value(0).toLongLong()};
    }
    return times;
}

// The stand-in service as a child process.
class StandIn
{
public:
    StandIn(const QString &program, const QStringList &arguments, const QString &logFile)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setStandardErrorFile(logFile);
        // It ends with this process, however this one ends.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        if (!m_process.waitForStarted(10'000)) {
            m_failure = u"could not start %1: %2"_s.arg(program, m_process.errorString());
            return;
        }
        // A long history takes a while to make.
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 300'000 && (m_baseUrl.isEmpty() || m_caFile.isEmpty())) {
            if (!m_process.waitForReadyRead(1000) && m_process.state() != QProcess::Running)
                break;
            out += m_process.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n')) {
                if (line.startsWith("Base URL: "))
                    m_baseUrl = QString::fromUtf8(line.mid(10).trimmed());
                else if (line.startsWith("CA certificate: "))
                    m_caFile = QString::fromUtf8(line.mid(16).trimmed());
            }
        }
        if (m_baseUrl.isEmpty() || m_caFile.isEmpty())
            m_failure = u"the stand-in printed no base URL and CA file (see %1)"_s.arg(logFile);
    }
    ~StandIn()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    [[nodiscard]] const QString &failure() const { return m_failure; }
    [[nodiscard]] const QString &baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const QString &caFile() const { return m_caFile; }
    [[nodiscard]] quint16 port() const { return quint16(QUrl(m_baseUrl).port()); }

    // Its CPU time so far (user and system, 10 ms ticks), in ms.
    [[nodiscard]] double cpuMs() const
    {
        const QByteArray stat = readProcFile(u"/proc/%1/stat"_s.arg(m_process.processId()));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }

private:
    QProcess m_process;
    QString m_baseUrl;
    QString m_caFile;
    QString m_failure;
};

// Bytes over TCP, as the payload of its segments.
struct Bytes
{
    qint64 down = 0; // from the service to the client
    qint64 up = 0;
};

// The kernel's count of bytes received and acknowledged for each of this
// process's TCP connections to `port` on the loopback, by socket.
std::map<QString, Bytes> connectionBytes(quint16 port)
{
    std::map<QString, Bytes> connections;
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t length = readlink(qPrintable(fds.filePath(name)), target, sizeof target - 1);
        if (length <= 0 || qstrncmp(target, "socket:[", 8) != 0)
            continue;
        const int fd = name.toInt();
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            continue;
        quint16 peerPort = 0;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
        if (peerPort != port)
            continue;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0)
            continue;
        connections[QString::fromLatin1(target, length)] = {qint64(info.tcpi_bytes_received),
                                                            qint64(info.tcpi_bytes_acked)};
    }
    return connections;
}

// What went over the connections between two counts; those that closed in
// between count nothing, and are counted in `closed`.
Bytes bytesBetween(const std::map<QString, Bytes> &before, const std::map<QString, Bytes> &after, int *closed)
{
    Bytes bytes;
    for (const auto &[socket, count] : after) {
        const auto earlier = before.find(socket);
        bytes.down += count.down - (earlier == before.end() ? 0 : earlier->second.down);
        bytes.up += count.up - (earlier == before.end() ? 0 : earlier->second.up);
    }
    *closed = int(std::count_if(before.begin(), before.end(),
                                [&after](const auto &entry) { return !after.count(entry.first); }));
    return bytes;
}

struct Cycle
{
    QString failure; // empty when the result was the expected one
    double wallMs = 0;
    double cpuMs = 0;
    std::map<QString, double> threadMs; // by thread name, "ended" for those gone
    qint64 peakKb = 0;
    Bytes bytes;
    int closedConnections = 0;
    double standInCpuMs = 0;
};

// One call, with its figures; `call` runs it and says what was wrong with its
// result, or nothing.
Cycle measure(const StandIn &standIn, const std::function<QString()> &call)
{
    Cycle cycle;
    const std::map<QString, Bytes> bytesBefore = connectionBytes(standIn.port());
    const double standInBefore = standIn.cpuMs();
    resetPeak();
    const std::map<qint64, ThreadTime> threadsBefore = threadTimes();
    QElapsedTimer wall;
    wall.start();
    const qint64 mainBefore = threadCpuNs();
    const qint64 cpuBefore = processCpuNs();

    cycle.failure = call();

    const qint64 cpuAfter = processCpuNs();
    const qint64 mainAfter = threadCpuNs();
    cycle.wallMs = double(wall.nsecsElapsed()) / 1e6;
    std::map<qint64, ThreadTime> threadsAfter = threadTimes();
    // This thread's own, without the reading of the others' counts around it.
    threadsAfter[getpid()].ns = threadsBefore.at(getpid()).ns + (mainAfter - mainBefore);
    cycle.peakKb = statusKb("VmHWM:");
    cycle.bytes = bytesBetween(bytesBefore, connectionBytes(standIn.port()), &cycle.closedConnections);
    cycle.standInCpuMs = standIn.cpuMs() - standInBefore;
    cycle.cpuMs = double(cpuAfter - cpuBefore) / 1e6;
    double living = 0;
    for (const auto &[id, after] : threadsAfter) {
        const auto before = threadsBefore.find(id);
        const double ms = double(after.ns - (before == threadsBefore.end() ? 0 : before->second.ns)) / 1e6;
        cycle.threadMs[after.name] += ms;
        living += ms;
    }
    cycle.threadMs[u"ended"_s] = std::max(0.0, cycle.cpuMs - living);
    return cycle;
}

template <typename T>
QString failureOf(const TaskOutcome<T> &outcome, std::chrono::milliseconds limit)
{
    if (!outcome.finished)
        return u"no result within %1 s"_s.arg(limit.count() / 1000);
    if (outcome.failure)
        return outcome.failureText();
    return {};
}

constexpr std::chrono::milliseconds cycleLimit = 300s;

// The day and the running entry. The stand-in's history has three finished
// entries of today ("entry-b…") and a timer started an hour ago
// ("entry-running"), which is one of today's too unless the day began less
// than an hour ago.
QString readDay(TallivoService &client)
{
    const auto outcome =
        awaitTask(client.getTodayAndRunningEntries(workspaceId, userId, {}, apiKey), cycleLimit);
    if (QString failure = failureOf(outcome, cycleLimit); !failure.isEmpty())
        return failure;
    const TallivoService::TodayAndRunning &result = *outcome.value;
    const bool runningToday = result.running && result.running->startedOnDayOf(QDateTime::currentDateTime());
    QStringList ids;
    for (const TimeEntry &entry : result.today)
        ids.append(entry.id);
    QStringList expected{u"entry-b000003"_s, u"entry-b000002"_s, u"entry-b000001"_s};
    if (runningToday)
        expected.prepend(u"entry-running"_s);
    const bool runningRight = result.running && result.running->id == u"entry-running"_s;
    if (ids == expected && runningRight)
        return {};
    return u"wrong result: today [%1], running %2"_s.arg(ids.join(u","_s),
                                                         result.running ? result.running->id : u"none"_s);
}

QString readUser(TallivoService &client)
{
    const auto outcome = awaitTask(client.getCurrentUser({}, apiKey), cycleLimit);
    if (QString failure = failureOf(outcome, cycleLimit); !failure.isEmpty())
        return failure;
    return outcome.value->id == userId ? QString() : u"wrong user: %1"_s.arg(outcome.value->id);
}

QString readProjects(TallivoService &client)
{
    const auto outcome = awaitTask(client.getProjects(workspaceId, {}, apiKey), cycleLimit);
    if (QString failure = failureOf(outcome, cycleLimit); !failure.isEmpty())
        return failure;
    return outcome.value->size() == 4 ? QString()
                                      : u"wrong projects: %1 of them"_s.arg(outcome.value->size());
}

// `count` measured reads of the day, each printed: the cycles, how many read
// the day, and the first failure's text.
struct Reads
{
    std::vector<Cycle> cycles;
    int ok = 0;
    QString failure;
};

void print(const QString &line);

// The user's and the projects' requests, each once unmeasured (so that a
// kept reply's validators go with the measured one) and once measured; prints
// both and returns their bytes.
std::pair<Bytes, Bytes> measureUserAndProjects(const StandIn &standIn, TallivoService &client, const QString &phase)
{
    measure(standIn, [&] { return readUser(client); });
    measure(standIn, [&] { return readProjects(client); });
    const Cycle user = measure(standIn, [&] { return readUser(client); });
    const Cycle projects = measure(standIn, [&] { return readProjects(client); });
    for (const auto &[route, cycle] : {std::pair{u"user"_s, &user}, std::pair{u"projects"_s, &projects}}) {
        print(u"kind=request phase=%1 route=%2 ok=%3 down_bytes=%4 up_bytes=%5"_s.arg(phase, route)
                  .arg(cycle->failure.isEmpty() ? 1 : 0)
                  .arg(cycle->bytes.down)
                  .arg(cycle->bytes.up));
    }
    return {user.bytes, projects.bytes};
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print(const QString &line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

QString cycleFields(const Cycle &cycle)
{
    QString fields = u"wall_ms=%1 cpu_ms=%2"_s.arg(cycle.wallMs, 0, 'f', 2).arg(cycle.cpuMs, 0, 'f', 2);
    for (const auto &[name, ms] : cycle.threadMs)
        fields += u" thread.%1=%2"_s.arg(name).arg(ms, 0, 'f', 2);
    fields += u" hwm_kb=%1 down_bytes=%2 up_bytes=%3 standin_cpu_ms=%4"_s.arg(cycle.peakKb)
                  .arg(cycle.bytes.down)
                  .arg(cycle.bytes.up)
                  .arg(cycle.standInCpuMs, 0, 'f', 0);
    if (cycle.closedConnections > 0)
        fields += u" closed_connections=%1"_s.arg(cycle.closedConnections);
    return fields;
}

// One line per cycle, and an error line for a failed one.
void printCycle(const QString &what, int number, const Cycle &cycle)
{
    print(u"kind=cycle %1 cycle=%2 ok=%3 %4"_s.arg(what)
              .arg(number)
              .arg(cycle.failure.isEmpty() ? 1 : 0)
              .arg(cycleFields(cycle)));
    if (!cycle.failure.isEmpty())
        print(u"kind=error %1 cycle=%2 text=%3"_s.arg(what).arg(number).arg(cycle.failure.simplified()));
}

Reads readDays(const StandIn &standIn, TallivoService &client, const QString &what, int count)
{
    Reads reads;
    for (int number = 1; number <= count; ++number) {
        Cycle cycle = measure(standIn, [&] { return readDay(client); });
        printCycle(what, number, cycle);
        if (cycle.failure.isEmpty())
            ++reads.ok;
        else if (reads.failure.isEmpty())
            reads.failure = cycle.failure.simplified();
        reads.cycles.push_back(std::move(cycle));
    }
    return reads;
}

// The median bytes of the cycles that read the right result, if any did.
std::optional<Bytes> medianBytes(const std::vector<Cycle> &cycles)
{
    std::vector<double> down, up;
    for (const Cycle &cycle : cycles) {
        if (!cycle.failure.isEmpty())
            continue;
        down.push_back(double(cycle.bytes.down));
        up.push_back(double(cycle.bytes.up));
    }
    if (down.empty())
        return std::nullopt;
    return Bytes{qint64(median(down)), qint64(median(up))};
}

// The medians of some cycles (the peak: the largest), as "key=value" fields;
// closed_connections: connections that closed during them, whose bytes are
// not counted.
QString summary(const std::vector<Cycle> &cycles)
{
    std::vector<double> wall, cpu, down, up, standIn;
    std::map<QString, std::vector<double>> threads;
    qint64 peak = 0;
    int closed = 0;
    for (const Cycle &cycle : cycles) {
        wall.push_back(cycle.wallMs);
        cpu.push_back(cycle.cpuMs);
        down.push_back(double(cycle.bytes.down));
        up.push_back(double(cycle.bytes.up));
        standIn.push_back(cycle.standInCpuMs);
        peak = std::max(peak, cycle.peakKb);
        closed += cycle.closedConnections;
        for (const auto &[name, ms] : cycle.threadMs)
            threads[name]; // a thread some cycles lack counts 0 there
    }
    for (const Cycle &cycle : cycles) {
        for (auto &[name, values] : threads) {
            const auto found = cycle.threadMs.find(name);
            values.push_back(found == cycle.threadMs.end() ? 0 : found->second);
        }
    }
    QString fields = u"wall_ms=%1 cpu_ms=%2"_s.arg(median(wall), 0, 'f', 2).arg(median(cpu), 0, 'f', 2);
    for (const auto &[name, values] : threads)
        fields += u" thread.%1=%2"_s.arg(name).arg(median(values), 0, 'f', 2);
    fields += u" hwm_kb=%1 down_bytes=%2 up_bytes=%3 standin_cpu_ms=%4"_s.arg(peak)
                  .arg(median(down), 0, 'f', 0)
                  .arg(median(up), 0, 'f', 0)
                  .arg(median(standIn), 0, 'f', 0);
    if (closed > 0)
        fields += u" closed_connections=%1"_s.arg(closed);
    return fields;
}

std::unique_ptr<TallivoService> makeClient(const KeychainService &keychain, const StandIn &standIn)
{
    TallivoService::Options options;
    options.baseUrl = standIn.baseUrl();
    options.extraCaFile = standIn.caFile();
    options.idleTimeout = 60s;
    options.totalTimeout = cycleLimit;
    return std::make_unique<TallivoService>(keychain, options);
}

// The handshakes of a new connection (TCP and TLS, no request): what went
// over it in the second after the client opened it.
Bytes handshakeBytes(TallivoService &client, const StandIn &standIn)
{
    const std::map<QString, Bytes> before = connectionBytes(standIn.port());
    client.openConnection();
    runFor(1s);
    int closed = 0;
    return bytesBetween(before, connectionBytes(standIn.port()), &closed);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const auto option = [&arguments](const QString &name) -> std::optional<QString> {
        const qsizetype at = arguments.indexOf(name);
        if (at < 0 || at + 1 >= arguments.size())
            return std::nullopt;
        const QString value = arguments.at(at + 1);
        arguments.remove(at, 2);
        return value;
    };
    const QString standInProgram =
        option(u"--standin"_s)
            .value_or(
                QDir(QCoreApplication::applicationDirPath()).filePath(u"../tools/standin/tallivo-standin"_s));
    const int cycles = std::max(1, option(u"--cycles"_s).value_or(u"5"_s).toInt());
    const int warmUp = std::max(0, option(u"--warmup"_s).value_or(u"2"_s).toInt());
    const int quiet = std::max(1, option(u"--quiet"_s).value_or(u"10"_s).toInt());
    const QString validatedList = option(u"--validated"_s).value_or(u"5000,50000"_s);
    const std::optional<QString> followFile = option(u"--follow"_s);
    std::vector<int> sizes;
    for (const QString &argument : arguments)
        sizes.push_back(argument.toInt());
    if (sizes.empty())
        sizes = {50, 5000, 50000, 200000};
    std::vector<int> validated;
    for (const QString &size : validatedList.split(u',', Qt::SkipEmptyParts)) {
        if (size != u"none"_s)
            validated.push_back(size.toInt());
    }

    // The closed panel's requests in an hour at rest with a timer running.
    int looks = 60;
    int userReads = 1;
    int projectReads = 1;
    if (followFile) {
        const QByteArray follow = readProcFile(*followFile);
        for (const QByteArray &line : follow.split('\n')) {
            if (!line.contains("scenario=running"))
                continue;
            for (const QByteArray &field : line.split(' ')) {
                const QList<QByteArray> pair = field.split('=');
                if (pair.value(0) == "entries")
                    looks = pair.value(1).toInt();
                else if (pair.value(0) == "user")
                    userReads = pair.value(1).toInt();
                else if (pair.value(0) == "projects")
                    projectReads = pair.value(1).toInt();
            }
        }
    }

    QTemporaryDir logs;
    // Never read: every request is given the key.
    const KeychainService keychain(u"tallivo-bench-history"_s);
    const qint64 rssStart = statusKb("VmRSS:");
    print(u"kind=start rss_kb=%1 cycles=%2 warmup=%3"_s.arg(rssStart).arg(cycles).arg(warmUp));

    std::map<int, Bytes> full; // a read's without validators, by size
    Bytes userFull;
    Bytes projectsFull;
    int failures = 0;

    for (const int size : sizes) {
        const StandIn standIn(standInProgram, {u"--history"_s, QString::number(size), u"--no-validators"_s},
                              logs.filePath(u"standin-%1.log"_s.arg(size)));
        if (!standIn.failure().isEmpty()) {
            print(u"kind=error entries=%1 text=%2"_s.arg(size).arg(standIn.failure()));
            ++failures;
            continue;
        }
        const qint64 rssBefore = statusKb("VmRSS:");
        auto client = makeClient(keychain, standIn);
        const QString what = u"phase=full entries=%1"_s.arg(size);
        for (int number = 1; number <= warmUp; ++number) {
            const Cycle cycle = measure(standIn, [&] { return readDay(*client); });
            printCycle(what + u" warmup=1"_s, number, cycle);
        }
        const auto [measured, ok, failure] = readDays(standIn, *client, what, cycles);
        runFor(5s);
        const qint64 rssAfter = statusKb("VmRSS:");
        if (size == sizes.front()) {
            // The user's and the projects' replies, whole: the same at any size.
            std::tie(userFull, projectsFull) = measureUserAndProjects(standIn, *client, u"full"_s);
        }
        client.reset();
        if (const std::optional<Bytes> bytes = medianBytes(measured))
            full[size] = *bytes;
        // The figures of all measured cycles, failed ones included (a refused
        // reply costs what it cost); its failure last.
        print(u"kind=size entries=%1 cycles=%2 ok=%3 rss_before_kb=%4 rss_after_kb=%5 %6%7"_s.arg(size)
                  .arg(cycles)
                  .arg(ok)
                  .arg(rssBefore)
                  .arg(rssAfter)
                  .arg(summary(measured))
                  .arg(failure.isEmpty() ? QString() : u" error=%1"_s.arg(failure)));
        failures += cycles - ok;
    }

    // With validators: the first read of a fresh client, on a connection
    // opened beforehand, then the quiet reads after it.
    Bytes handshake;
    Bytes userQuiet;
    Bytes projectsQuiet;
    std::map<int, Bytes> quietRead; // a quiet read's, by size
    for (const int size : validated) {
        const StandIn standIn(standInProgram, {u"--history"_s, QString::number(size)},
                              logs.filePath(u"standin-validated-%1.log"_s.arg(size)));
        if (!standIn.failure().isEmpty()) {
            print(u"kind=error entries=%1 text=%2"_s.arg(size).arg(standIn.failure()));
            ++failures;
            continue;
        }
        // The stand-in makes the list's JSON at its first request: one read
        // by another client first, so that the first read here is only a read.
        {
            auto other = makeClient(keychain, standIn);
            (void)readDay(*other);
        }
        auto client = makeClient(keychain, standIn);
        handshake = handshakeBytes(*client, standIn);
        print(u"kind=handshake down_bytes=%1 up_bytes=%2"_s.arg(handshake.down).arg(handshake.up));
        const QString what = u"phase=validated entries=%1"_s.arg(size);
        const Cycle first = measure(standIn, [&] { return readDay(*client); });
        printCycle(what + u" first=1"_s, 1, first);
        const auto [quietCycles, ok, failure] = readDays(standIn, *client, what, quiet);
        if (const std::optional<Bytes> bytes = medianBytes(quietCycles))
            quietRead[size] = *bytes;
        if (size == validated.front()) {
            std::tie(userQuiet, projectsQuiet) = measureUserAndProjects(standIn, *client, u"validated"_s);
        }
        print(u"kind=validated entries=%1 first_ok=%2 first_down_bytes=%3 first_up_bytes=%4 first_cpu_ms=%5 "
              "quiet_cycles=%6 quiet_ok=%7 quiet_%8%9"_s.arg(size)
                  .arg(first.failure.isEmpty() ? 1 : 0)
                  .arg(first.bytes.down)
                  .arg(first.bytes.up)
                  .arg(first.cpuMs, 0, 'f', 2)
                  .arg(quiet)
                  .arg(ok)
                  .arg(summary(quietCycles).replace(u" "_s, u" quiet_"_s))
                  .arg(failure.isEmpty() ? QString() : u" error=%1"_s.arg(failure)));
        failures += quiet - ok + (first.failure.isEmpty() ? 0 : 1);
    }

    // An hour at rest, a timer running, panel closed: `looks` reads of the
    // entries and the user and the projects read `userReads` and
    // `projectReads` times, each the bytes measured above (down and up); with
    // validators nothing changes in that hour, so every read is a quiet one.
    // Kept: all on the one connection, as against the stand-in; new: each look
    // on a new connection with a full handshake, as against a service that
    // closes a connection idle for under a minute.
    const auto rest = [&](int size, bool withValidators, double entriesBytes, const Bytes &user,
                          const Bytes &projects) {
        const double kept = looks * entriesBytes + userReads * double(user.down + user.up) +
                            projectReads * double(projects.down + projects.up);
        const double fresh = kept + looks * double(handshake.down + handshake.up);
        print(u"kind=rest entries=%1 validators=%2 looks=%3 user=%4 projects=%5 bytes_per_hour=%6 "
              "bytes_per_hour_new_connections=%7"_s.arg(size)
                  .arg(withValidators ? u"on"_s : u"off"_s)
                  .arg(looks)
                  .arg(userReads)
                  .arg(projectReads)
                  .arg(kept, 0, 'f', 0)
                  .arg(fresh, 0, 'f', 0));
    };
    for (const int size : validated) {
        if (full.count(size))
            rest(size, false, double(full[size].down + full[size].up), userFull, projectsFull);
        if (quietRead.count(size))
            rest(size, true, double(quietRead[size].down + quietRead[size].up), userQuiet, projectsQuiet);
    }
    print(u"kind=end failures=%1"_s.arg(failures));
    return 0;
}
