#pragma once

#include <QObject>
#include <QString>

namespace Vt {
namespace Korvex {
namespace UI {

// Carries transient texts to the shell's info bar.
class InfoBarMessage : public QObject
{
    Q_OBJECT
public:
    explicit InfoBarMessage(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void showInfoMessage(QString message, int time, QString color);
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
