/*
 * Fixes the numbers behind channels, formats, keys and flags, and registers each enum with Q_ENUM
 * so that Qt's meta-object system can turn names into values and back. The values are written out,
 * so inserting a name does not shift the others. The same number can mean different things in
 * different enums: 65535 is QSTOP as a logical channel but QNO_PHYSICAL_CHANNEL as a physical one.
 */
#pragma once

#include <QObject>

namespace Vt {
namespace Korvex {
namespace UI {

// Enumerations shared by the screens and the native code.
class LumoraEnum : public QObject
{
    Q_OBJECT
public:
    explicit LumoraEnum(QObject* parent = nullptr) : QObject(parent) {}

    enum QLogicalChannel {
        QSTART = 0,
        // Lap n has the value n; the special channels other than QSTART sit at the top of the
        // 16-bit range, clear of the laps.
        QLAP1 = 1, QLAP2 = 2, QLAP3 = 3, QLAP4 = 4, QLAP5 = 5, QLAP6 = 6, QLAP7 = 7, QLAP8 = 8,
        QNO_LOGICAL_CHANNEL = 65531,
        QNOT_ASSIGNED = 65533,
        QAUX = 65534,
        QSTOP = 65535
    };
    Q_ENUM(QLogicalChannel)

    enum QPhysicalChannel {
        QDUMMY_PHYSICAL_CHANNEL = 0,
        QSTART_LINE = 1, QLAP_LINE = 2, QSTOP_LINE = 3, QAUX_LINE = 4,
        QSTART_KEY = 5, QLAP_KEY = 6, QSTOP_KEY = 7, QAUX_KEY = 8,
        // Codes advance in steps of 16, so QPODn_CODE is 16 * (n + 1) for n from 0 to 9:
        // QPOD3_CODE is 16 * 4 = 64.
        QPOD0_CODE = 16, QPOD1_CODE = 32, QPOD2_CODE = 48, QPOD3_CODE = 64, QPOD4_CODE = 80,
        QPOD5_CODE = 96, QPOD6_CODE = 112, QPOD7_CODE = 128, QPOD8_CODE = 144, QPOD9_CODE = 160,
        QRADIO_CODE = 176, QENC_CODE = 192, QNET_CODE = 208,
        // Two names share 216, so a switch cannot have a case for both, and a lookup from value to
        // name cannot tell them apart. 216 to 218 lie inside the 16-wide step that starts at
        // QNET_CODE; the steps resume at 224.
        QUST_CODE = 216, QRADIO_MODEM_CODE = 216,
        QPC_CODE = 217, QSMS_CODE = 218,
        QRADIO_SER_A = 224, QRADIO_SER_B = 240, QRADIO_SER_C = 256, QRADIO2_CODE = 272,
        QPOD0_RADIO_CODE = 288, QPOD1_RADIO_CODE = 304, QPOD_RADIO_CODE_ = 320,
        QPOD_RADIO_CODE_3 = 336, QPOD_RADIO_CODE_4 = 352, QPOD_RADIO_CODE_5 = 368,
        QPOD_RADIO_CODE_6 = 384, QPOD_RADIO_CODE_7 = 400, QPOD_RADIO_CODE_8 = 416,
        QPOD9_RADIO_CODE = 432, QPODA_RADIO_CODE = 448, QPODB_RADIO_CODE = 464,
        QPODC_RADIO_CODE = 480, QPODD_RADIO_CODE = 496, QPODE_RADIO_CODE = 512,
        QPODF_RADIO_CODE = 528, QLAST_CODE = 540,
        QNO_PHYSICAL_CHANNEL = 65535
    };
    Q_ENUM(QPhysicalChannel)

    enum Language { LANGUAGE_ENG = 0, LANGUAGE_ITA = 1, LANGUAGE_DEU = 2, MAX_LANGUAGE = 3, NO_LANGUAGE = 99 };
    // MAX_LANGUAGE is the number of languages, not one of them: valid values run from 0 to 2. The
    // MAX_ entries of the date and time formats work the same way.
    Q_ENUM(Language)

    enum DateFormat { DATE_FORMAT_DD_MM_YYYY = 0, DATE_FORMAT_MM_DD_YYYY = 1, MAX_DATE_FORMAT = 2 };
    Q_ENUM(DateFormat)

    enum TimeFormat { TIME_FORMAT_24_H = 0, TIME_FORMAT_12_H = 1, MAX_TIME_FORMAT = 2 };
    Q_ENUM(TimeFormat)

    // Characters dropped from the end of a formatted time.
    enum TimePrecision {
        // A larger value means a coarser time. With four decimals, 10:20:30.1234 becomes 10:20:30
        // after dropping 5 characters, 10:20:30.1 after 3 and stays whole after 0. The step from 3
        // to 5 removes the last decimal and the point together.
        TIME_PRECISION_SEC = 5,
        TIME_PRECISION_DEC = 3,
        TIME_PRECISION_CEN = 2,
        TIME_PRECISION_MIL = 1,
        TIME_PRECISION_DMIL = 0
    };
    Q_ENUM(TimePrecision)

    // Qt key codes of the device keys.
    enum QKeys {
        QNO_KEY = 0,
        QKEY_0 = 48, QKEY_1 = 49, QKEY_2 = 50, QKEY_3 = 51, QKEY_4 = 52,
        QKEY_5 = 53, QKEY_6 = 54, QKEY_7 = 55, QKEY_8 = 56, QKEY_9 = 57,
        QKEY_ESCAPE = 16777216,
        QKEY_BACK = 16777219,
        QKEY_RETURN = 16777220,
        QKEY_ENTER = 16777221,
        QKEY_PAUSE = 16777224,
        QKEY_ARR_LEFT = 16777234, QKEY_ARR_UP = 16777235, QKEY_ARR_RIGHT = 16777236, QKEY_ARR_DOWN = 16777237,
        QKEY_MIC = 16777250,
        QKEY_ALT = 16777251,
        QKEY_LIGHT = 16777254,
        QKEY_F1 = 16777264, QKEY_F2 = 16777265, QKEY_F3 = 16777266, QKEY_F4 = 16777267,
        QKEY_F5 = 16777268, QKEY_F6 = 16777269, QKEY_F7 = 16777270, QKEY_F8 = 16777271,
        QKEY_F9 = 16777272,
        // QKEY_A to QKEY_F carry the codes of Qt::Key_F10 to Qt::Key_F15, not those of the
        // letters, so KeyEmitter treats them as function keys.
        QKEY_A = 16777273, QKEY_B = 16777274, QKEY_C = 16777275, QKEY_D = 16777276,
        QKEY_E = 16777277, QKEY_F = 16777278,
        QKEY_BDISP = 16777279,
        QKEY_LK_START = 16777280, QKEY_TMP_START = 16777281,
        QKEY_LK_STOP = 16777282, QKEY_TMP_STOP = 16777283,
        QKEY_LK_LAP = 16777284, QKEY_TMP_LAP = 16777285,
        QKEY_LK_AUX = 16777286, QKEY_TMP_AUX = 16777287,
        QKEY_MENU = 16777301,
        QKEY_ON_OFF = 16777399,
        QKEY_SPECIAL = 16777426,
        QKEY_PAPER = 16908290
    };
    Q_ENUM(QKeys)

    // Flags of the time formatter's format word.
    enum QTimeFormatMode {
        // Each flag is a single bit (2^12 to 2^15), so they can be combined with OR and leave the
        // low 12 bits free.
        QFMT_CHECK_FORMAT = 4096,
        QFMT_RUNNING = 8192,
        QFMT_CRONO = 16384,
        QFMT_GAP = 32768
    };
    Q_ENUM(QTimeFormatMode)

    enum EventFlag : qint64 {
        // Single bits again, to be combined and tested with a mask. Some values equal format flags
        // above (4096 is both QFG and QFMT_CHECK_FORMAT), so the two sets must not be mixed in one
        // word.
        QKEYB = 64,
        QNP = 128,
        QNA = 256,
        QSQ = 512,
        QFG = 4096,
        QEL = 8192,
        QSKIPPED = 32768
    };
    Q_ENUM(EventFlag)

    enum RadioType { STANDARD_RADIO_TYPE = 0, TARLO_RADIO_TYPE = 1, ENCDEC_RADIO_TYPE = 2 };
    Q_ENUM(RadioType)

    enum DisplayboardMode { COUNTDOWN_MODE = 0, DISPLAYBOARD_MODE = 1 };
    Q_ENUM(DisplayboardMode)

    enum BrightnessMode { AUTO_BRIGHTNESS = 0, MANUAL_BRIGHTNESS = 1 };
    Q_ENUM(BrightnessMode)
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
