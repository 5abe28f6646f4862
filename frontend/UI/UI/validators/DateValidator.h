#pragma once

#include <QValidator>

namespace Vt {
namespace Korvex {
namespace UI {

// Accepts an empty text or a date in the application's date format; a date
// the reader had to correct is refused and replaced by the corrected text.
class DateValidator : public QValidator
{
    Q_OBJECT
public:
    explicit DateValidator(QObject* parent = nullptr) : QValidator(parent) {}
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override { QValidator::fixup(input); }
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
