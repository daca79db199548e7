// Decodes a list of today's time entries as the service client decodes the
// time-entries reply, and prints how long one list takes and the process's
// peak memory. Run one list size per process so the peak is that size's own:
//
//   tallivo-bench-decode ENTRIES REPETITIONS
//
// prints "entries=N bytes=B median_ms=M min_ms=A max_ms=Z hwm_before_kb=H0 hwm_kb=H"
// where hwm_before_kb is the peak with the reply's bytes in memory, before any
// decoding.

#include "model/JsonRecordReader.h"
#include "model/TimeEntry.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

long peakKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: tallivo-bench-decode ENTRIES REPETITIONS\n", stderr);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int repetitions = std::atoi(argv[2]);
    if (count < 0 || repetitions < 1) {
        std::fputs("tallivo-bench-decode: ENTRIES >= 0 and REPETITIONS >= 1\n", stderr);
        return 2;
    }

    const QByteArray reply = entriesJson(count);
    const long before = peakKb();
    std::vector<double> milliseconds;
    qsizetype decoded = 0;
    for (int round = 0; round < repetitions; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const QList<TimeEntry> entries = JsonReply::decodeList<TimeEntry>(reply);
        const auto end = std::chrono::steady_clock::now();
        decoded = entries.size();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (decoded != count) {
        std::fprintf(stderr, "tallivo-bench-decode: decoded %lld of %d entries\n",
                     static_cast<long long>(decoded), count);
        return 1;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("entries=%d bytes=%lld median_ms=%.3f min_ms=%.3f max_ms=%.3f hwm_before_kb=%ld hwm_kb=%ld\n",
                count, static_cast<long long>(reply.size()), milliseconds[milliseconds.size() / 2],
                milliseconds.front(), milliseconds.back(), before, peakKb());
    return 0;
}
