#pragma once

#include <QByteArray>
#include <QIODevice>

// A request body Qt's network layer can read once but never rewind, so it cannot send the request again.
class OneShotBody : public QIODevice
{
public:
    // Opened for reading.
    explicit OneShotBody(QByteArray bytes, QObject *parent = nullptr);

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override;
    // Refuse to rewind, without the warning QIODevice gives for a sequential device.
    bool seek(qint64 position) override;
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray m_bytes;
    qsizetype m_read = 0;
};
