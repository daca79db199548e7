#include "ServiceThread.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {
// How long a closing thread waits for its aborted operations to end. They end
// at once; the limit is there so that a fault cannot hold the caller forever.
constexpr std::chrono::milliseconds operationsEndLimit{2000};
} // namespace

TransferError ServiceThreadDetail::closedError()
{
    return TransferError(TransferError::Reason::Cancelled, QNetworkReply::OperationCanceledError,
                         u"The request was cancelled because the connection to the service was closed"_s);
}

ServiceThread::ServiceThread(const QString &name)
    : m_worker(new QObject)
{
    m_thread.setObjectName(name);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

ServiceThread::~ServiceThread()
{
    close();
    delete m_worker; // and the objects it holds; their thread has ended
}

void ServiceThread::close(const std::function<void()> &abort)
{
    if (m_closed)
        return;
    m_closed = true;
    // Operations still queued for the thread end without running.
    m_closing = true;
    QMetaObject::invokeMethod(
        m_worker,
        [this, &abort] {
            if (abort)
                abort();
            endOperations();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ServiceThread::endOperations()
{
    // An aborted operation ends when its coroutine resumes, through a call queued
    // on this thread. Once the thread has stopped, no queued call is made: the
    // operation would stay suspended for good, keeping all it holds and leaving
    // its caller waiting. So the thread runs on until the last one has ended,
    // and each caller is told it was cancelled.
    if (m_operationsUnderWay == 0)
        return;
    QEventLoop ending;
    m_endingOperations = &ending;
    QTimer::singleShot(operationsEndLimit, &ending, &QEventLoop::quit);
    ending.exec();
    m_endingOperations = nullptr;
}
