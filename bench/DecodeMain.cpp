// Decodes a list of today's time entries as the service client decodes the
// time-entries reply, and prints how long one list takes and the process's
// peak memory. Run one list size per process so the peak is that size's own:
//
//   tallivo-bench-decode ENTRIES REPETITIONS [client|thorough|records]
//
// client (the default) reads the reply as the client does (the fast reading,
// the thorough one where it declines); thorough with Qt's JSON reader only;
// records as a plain list of every record, with Qt's reader.
//
// prints "way=W entries=N bytes=B median_ms=M min_ms=A max_ms=Z hwm_before_kb=H0 hwm_kb=H held_kb=K"
// where hwm_before_kb is the peak with the reply's bytes in memory, before any
// decoding, and held_kb what the decoded records themselves keep resident: the
// resident memory with one decoded list kept, less that once it is gone, both
// after the allocator handed back what it could (as the client does after a
// large reply); live_kb what the allocator counts as handed out to those
// records (the rest of held_kb is pages they share with freed blocks).

#include "model/JsonRecordReader.h"
#include "model/DayAndRunning.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The JSON of `count` finished entries of today, about 440 bytes each, written
// out directly so that building it leaves no JSON tree behind.
QByteArray entriesJson(int count)
{
    const QDateTime startOfDay = QDate::currentDate().startOfDay();
    const QByteArray filler = "Notes on the engine's store and mill, the cards that feed them and the "
                              "operations they chain; cross-checked against the translator's tables "
                              "before the next sitting. Bring the corrected loop for the Bernoulli table."_ba;
    QByteArray json = "["_ba;
    json.reserve(qsizetype(count) * 460 + 2);
    for (int index = count; index >= 1; --index) {
        const QByteArray start =
            startOfDay.addSecs(index).toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s).toLatin1();
        const QByteArray end =
            startOfDay.addSecs(index + 1).toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s).toLatin1();
        if (index != count)
            json += ',';
        json += "{\"id\":\"entry-b"_ba + QByteArray::number(index).rightJustified(6, '0') +
                "\",\"description\":\"Session "_ba + QByteArray::number(index) + ". "_ba + filler +
                "\",\"timeInterval\":{\"start\":\""_ba + start + "\",\"end\":\""_ba + end +
                "\",\"duration\":\"PT1S\"},\"billable\":"_ba + (index % 2 == 0 ? "true"_ba : "false"_ba) +
                ",\"projectId\":\"proj-"_ba + QByteArray::number(index % 3 + 1) +
                "\",\"userId\":\"user-1\",\"workspaceId\":\"ws-1\"}"_ba;
    }
    json += ']';
    return json;
}

// A "Vm...:" figure of /proc/self/status, in kB.
long statusKb(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

long peakKb()
{
    return statusKb("VmHWM:");
}

// Bytes the allocator has handed out and not had back, in kB.
long allocatedKb()
{
#if defined(__GLIBC__)
    return static_cast<long>(mallinfo2().uordblks / 1024);
#else
    return -1;
#endif
}

long residentAfterTrimKb()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return statusKb("VmRSS:");
}

// The entries of the reply, decoded the given way.
QList<TimeEntry> decode(const QByteArray &reply, const QByteArray &way, const QDateTime &now)
{
    if (way == "records")
        return JsonReply::decodeList<TimeEntry>(reply);
    if (way == "thorough")
        return DayAndRunning::decodeThorough(reply, now).day;
    return DayAndRunning::decode(reply, now).day;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4) {
        std::fputs("usage: tallivo-bench-decode ENTRIES REPETITIONS [client|thorough|records]\n", stderr);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int repetitions = std::atoi(argv[2]);
    const QByteArray way = argc == 4 ? QByteArray(argv[3]) : "client"_ba;
    if (way != "client" && way != "thorough" && way != "records") {
        std::fputs("tallivo-bench-decode: the way is client, thorough or records\n", stderr);
        return 2;
    }
    if (count < 0 || repetitions < 1) {
        std::fputs("tallivo-bench-decode: ENTRIES >= 0 and REPETITIONS >= 1\n", stderr);
        return 2;
    }

    const QByteArray reply = entriesJson(count);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const long before = peakKb();
    std::vector<double> milliseconds;
    qsizetype decoded = 0;
    for (int round = 0; round < repetitions; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const QList<TimeEntry> entries = decode(reply, way, now);
        const auto end = std::chrono::steady_clock::now();
        decoded = entries.size();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (decoded != count) {
        std::fprintf(stderr, "tallivo-bench-decode: decoded %lld of %d entries\n",
                     static_cast<long long>(decoded), count);
        return 1;
    }
    const long hwm = peakKb();
    long held = 0;
    long live = 0;
    {
        const QList<TimeEntry> kept = decode(reply, way, now);
        held = residentAfterTrimKb();
        live = allocatedKb();
        if (kept.size() != count)
            return 1;
    }
    held -= residentAfterTrimKb();
    live -= allocatedKb();
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("way=%s entries=%d bytes=%lld median_ms=%.3f min_ms=%.3f max_ms=%.3f hwm_before_kb=%ld "
                "hwm_kb=%ld held_kb=%ld live_kb=%ld\n",
                way.constData(), count, static_cast<long long>(reply.size()), milliseconds[milliseconds.size() / 2],
                milliseconds.front(), milliseconds.back(), before, hwm, held, live);
    return 0;
}
