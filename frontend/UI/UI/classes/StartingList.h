#pragma once

#include <QSharedPointer>
#include <QString>
#include <QVector>

namespace Vt {
namespace Korvex {
namespace UI {

// One run of the auto-start mode.
struct StartingListItem {
    int bibNumber = 0;
    qint64 startTime = 0;  // absolute ticks
};

struct StartingList {
    QString id;
    QString name;
    QVector<QSharedPointer<StartingListItem>> items;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
