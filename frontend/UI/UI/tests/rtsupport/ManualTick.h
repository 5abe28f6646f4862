#pragma once
// A tick source the test fires by hand, one tick at a time.

#include <QObject>

#include <atomic>

class ManualTick : public QObject
{
    Q_OBJECT
public:
    explicit ManualTick(QObject* parent = nullptr) : QObject(parent) {}
    // Runs the connected tick handler in the calling thread.
    void fire()
    {
        if (running)
            emit timeout();
    }
    std::atomic<bool> running{false};

public slots:
    void start() { running = true; }
    void stop() { running = false; }

signals:
    void timeout();
};
