/*
 * Hands out a byte array once, front to back: m_read only grows, and seek() and reset() refuse to
 * move it back.
 */
#include "OneShotBody.h"

#include <algorithm>
#include <cstring>
#include <utility>

OneShotBody::OneShotBody(QByteArray bytes, QObject *parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
{
    open(QIODevice::ReadOnly);
}

qint64 OneShotBody::bytesAvailable() const
{
    // The base class adds what it has buffered but not yet handed to the reader.
    return (m_bytes.size() - m_read) + QIODevice::bytesAvailable();
}

bool OneShotBody::seek(qint64 /*position*/)
{
    return false;
}

bool OneShotBody::reset()
{
    return false;
}

qint64 OneShotBody::readData(char *data, qint64 maxSize)
{
    const qsizetype remaining = m_bytes.size() - m_read;
    if (remaining == 0)
        return -1; // all of it was read; there is no more
    // Ten bytes read with a maxSize of 4 come as 4, 4 and 2, then -1.
    const qsizetype count = std::min<qsizetype>(remaining, maxSize);
    std::memcpy(data, m_bytes.constData() + m_read, static_cast<size_t>(count));
    m_read += count;
    return count;
}

qint64 OneShotBody::writeData(const char * /*data*/, qint64 /*maxSize*/)
{
    return -1;
}
