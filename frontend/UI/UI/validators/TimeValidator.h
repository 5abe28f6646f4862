#pragma once

#include <QValidator>

namespace Vt {
namespace Korvex {
namespace UI {

// Accepts an empty text or a time text DateTime can read ("hh:mm:ss.dddd").
class TimeValidator : public QValidator
{
    Q_OBJECT
public:
    explicit TimeValidator(QObject* parent = nullptr) : QValidator(parent) {}
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override { QValidator::fixup(input); }
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
