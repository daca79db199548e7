// What a build that trusts an extra CA (the bench's and the tests' builds,
// which talk to the stand-in) holds beyond a released build: the system's CA
// list, parsed once and kept for the service's TLS configuration. A released
// build leaves the system's CAs to OpenSSL's lookup on demand and holds none.
//
//   tallivo-bench-calist
//
// prints "certificates=N rss_before_kb=R0 rss_kb=R parse_ms=T": the resident
// memory with the TLS library loaded and nothing parsed, then with the list
// held, both after the allocator handed back what it could.

#include <QCoreApplication>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

#include <chrono>
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

void giveBack()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!QSslSocket::supportsSsl()) {
        std::fprintf(stderr, "no TLS backend\n");
        return 1;
    }
    giveBack();
    const long before = residentKb();
    const auto start = std::chrono::steady_clock::now();
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    const std::chrono::duration<double, std::milli> parse = std::chrono::steady_clock::now() - start;
    giveBack();
    const long held = residentKb();
    std::printf("certificates=%lld rss_before_kb=%ld rss_kb=%ld parse_ms=%.1f\n", static_cast<long long>(system.size()),
                before, held, parse.count());
    return 0;
}
