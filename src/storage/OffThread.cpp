#include "OffThread.h"

#include <limits>

QThreadPool &OffThreadPool::instance()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::numeric_limits<int>::max());
        made->setExpiryTimeout(10'000); // ms; longer than the panel's pause between cycles
        return made;
    }();
    return *pool;
}
