#pragma once
// Temporary stand-in (see standins/README.md): a worker that does nothing
// but finish when asked to quit.

#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

class SerialPathFinder : public QObject
{
    Q_OBJECT
public:
    explicit SerialPathFinder(QObject* parent = nullptr) : QObject(parent)
    {
        connect(this, &SerialPathFinder::quit, this, &SerialPathFinder::quitHandler);
    }

public slots:
    void process() {}
    void quitHandler() { emit finished(); }

signals:
    void quit();
    void finished();
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
