#pragma once
// The start light's vocabulary, shared with the screens and the remote links;
// the numbers travel in documents, settings and commands and never change.

#include <QObject>
#include <QtGlobal>

namespace Vt {
namespace Korvex {
namespace UI {

class SemaEnum : public QObject
{
    Q_OBJECT
public:
    explicit SemaEnum(QObject* parent = nullptr) : QObject(parent) {}

    enum SemaColor {
        NO_SEMA_COLOR = 0, SEMA_COLOR_OFF = 1, SEMA_COLOR_RED = 2, SEMA_COLOR_YELLOW = 3, SEMA_COLOR_GREEN = 4,
        SEMA_COLOR_PIXEL = 5, SEMA_COLOR_YELLOW_PIXEL = 6, SEMA_COLOR_ALL = 7, MAX_SEMA_COLOR = 8
    };
    Q_ENUM(SemaColor)
    enum SemaSound {
        NO_SEMA_SOUND = 0, SEMA_SOUND_BIP = 1, SEMA_SOUND_BOOP = 2, SEMA_SOUND_LONG_BIP = 3,
        SEMA_SOUND_LONG_BOOP = 4, MAX_SEMA_SOUND = 5
    };
    Q_ENUM(SemaSound)
    enum SemaOffMode {
        SEMA_OFF_MODE_OFF = 0, SEMA_OFF_MODE_ONLY_RED = 1, SEMA_OFF_MODE_BLINKING_RED = 2, SEMA_OFF_MODE_ON = 3,
        MAX_SEMA_OFF_MODE = 4
    };
    Q_ENUM(SemaOffMode)
    enum SemaSequenceType {
        SEMA_SEQUENCE_ALPINE_SKI = 0, SEMA_SEQUENCE_NORDIC_SKI = 1, SEMA_SEQUENCE_RALLY = 2,
        SEMA_SEQUENCE_SHAKEDOWN = 3, SEMA_SEQUENCE_UPHILL_NO_COUNTDOWN = 4, SEMA_SEQUENCE_UPHILL_COUNTDOWN = 5,
        SEMA_SEQUENCE_CUSTOM = 6, NO_SEMA_SEQUENCE = 7
    };
    Q_ENUM(SemaSequenceType)
    enum SemaSequenceMode {
        SEQUENCE_MODE_MANUAL = 0, SEQUENCE_MODE_AUTO = 1, SEQUENCE_MODE_AUTOSTART = 2, MAX_SEQUENCE_MODE = 3
    };
    Q_ENUM(SemaSequenceMode)
    enum VisualizationMode {
        VISUALIZATION_MODE_1 = 0, VISUALIZATION_MODE_2 = 1, VISUALIZATION_MODE_3 = 2, VISUALIZATION_MODE_4 = 3,
        VISUALIZATION_MODE_5 = 4, VISUALIZATION_MODE_6 = 5, VISUALIZATION_MODE_7 = 6, MAX_VISUALIZATION_MODE = 7
    };
    Q_ENUM(VisualizationMode)
};

// One step of a sequence: a moment relative to the zero.
struct SemaInterval {
    qint64 time = 0;  // whole seconds, negative before the zero
    SemaEnum::SemaSound sound = SemaEnum::NO_SEMA_SOUND;
    SemaEnum::SemaColor color = SemaEnum::NO_SEMA_COLOR;
    bool isFalseStartWindow = false;

    bool operator==(const SemaInterval& o) const
    {
        return time == o.time && sound == o.sound && color == o.color && isFalseStartWindow == o.isFalseStartWindow;
    }
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
