// Small measuring aids for bench/run.sh, where the shell is too coarse:
//
//   tallivo-bench-probe cpu PID...          CPU time (user + system, all threads,
//                                           ended ones included) of each process
//                                           in ns, one per line
//   tallivo-bench-probe exec FILE CMD ARGS  writes the wall-clock time in ns to
//                                           FILE, then becomes CMD
//   tallivo-bench-probe now                 the wall-clock time in ns
//
// The CPU time comes from the process's CPU-time clock, the same counter
// /proc/PID/stat reports in 10 ms ticks, here to the nanosecond.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/types.h>
#include <unistd.h>

namespace {

long long nanoseconds(const timespec &time)
{
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

long long wallClockNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

int usage()
{
    std::fputs("usage: tallivo-bench-probe cpu PID... | exec FILE CMD [ARGS...] | now\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage();
    const char *command = argv[1];
    if (std::strcmp(command, "now") == 0) {
        std::printf("%lld\n", wallClockNs());
        return 0;
    }
    if (std::strcmp(command, "cpu") == 0) {
        int status = 0;
        for (int index = 2; index < argc; ++index) {
            const auto pid = static_cast<pid_t>(std::strtol(argv[index], nullptr, 10));
            clockid_t clock{};
            timespec used{};
            if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
                std::fprintf(stderr, "tallivo-bench-probe: no CPU clock for %s\n", argv[index]);
                std::puts("-1");
                status = 1;
                continue;
            }
            std::printf("%lld\n", nanoseconds(used));
        }
        return status;
    }
    if (std::strcmp(command, "exec") == 0) {
        if (argc < 4)
            return usage();
        FILE *file = std::fopen(argv[2], "w");
        if (!file) {
            std::fprintf(stderr, "tallivo-bench-probe: cannot write %s: %s\n", argv[2], std::strerror(errno));
            return 1;
        }
        std::fprintf(file, "%lld\n", wallClockNs());
        std::fclose(file);
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "tallivo-bench-probe: cannot run %s: %s\n", argv[3], std::strerror(errno));
        return 127;
    }
    return usage();
}
