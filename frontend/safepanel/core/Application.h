// The recovery panel's application object ("application" in QML): the
// updater's status and events turned into the screen's state and texts.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QTranslator>

#include <memory>

#include "StatusEnum.h"
#include "bizpower.h"
#include "bizupdater.h"
#include "updater.pb.h"

namespace Vt::Lumora::safepanel {

// The constructor gathers the device data and status but sets no text; init() starts the state
// machine.
class Application : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString userInfoText READ userInfoText NOTIFY userInfoTextChanged)
    Q_PROPERTY(bool mscConnected READ mscConnected NOTIFY mscConnectedChanged)
    Q_PROPERTY(bool isUpdateReady READ isUpdateReady NOTIFY isUpdateReadyChanged)

public:
    // Where the daemons and the settings are; the program uses defaults().
    struct Platform {
        kv8zmq::Address updater;
        kv8zmq::Address power;
        QString settingsPath;
    };
    static Platform defaults();

    // Compared with the key code passed to keyPressedLong(); other codes are ignored.
    static constexpr int POWER_KEY = 124;
    // How long a finished or failed update stays on screen before the waiting text returns.
    static constexpr int RESULT_SHOWN_MS = 10000;
    static constexpr int POWER_OFF_DELAY_MS = 2000;

    explicit Application(QObject* parent = nullptr);
    Application(const Platform& platform, QObject* parent = nullptr);
    ~Application() override;

    Q_INVOKABLE void init();
    Q_INVOKABLE void startUpdate();
    Q_INVOKABLE void keyPressedLong(int keyCode);
    Q_INVOKABLE QString serialNumber() const;
    Q_INVOKABLE QString versionNumberStr() const;
    Q_INVOKABLE QString tuVersionNumberStr() const;
    Q_INVOKABLE QString updaterVersionNumberStr() const;
    Q_INVOKABLE QString osBuildDateStr() const;

    int state() const { return m_state; }
    const QString& userInfoText() const { return m_userInfoText; }
    bool mscConnected() const { return m_mscConnected; }
    bool isUpdateReady() const { return m_isUpdateReady; }
    // The getters from here down have no property, so QML cannot read them.
    bool lowBattery() const { return m_lowBattery; }
    bool updateRequested() const { return m_updateRequested; }
    bool rebootAfterUpdate() const { return m_rebootAfterUpdate; }
    const QString& resultText() const { return m_resultText; }
    const Updater::RespInfoHwSw& deviceInfo() const { return m_info; }
    const QTimer& evalTimer() const { return m_evalTimer; }

public slots:
    // Called directly by init() and otherwise by the timer; it acts on the current state and may
    // schedule itself again.
    void evalState();
    void onStatusChanged(const Updater::EvtStatusChanged& event);
    void onUpdateInProgress(const Updater::EvtUpdateInProgress& event);
    void onUpdateResult(const Updater::EvtUpdateResult& event);

signals:
    void stateChanged();
    void userInfoTextChanged();
    void mscConnectedChanged();
    void isUpdateReadyChanged();
    // maxProgress is sent as 100, and progress is capped to it.
    void updateProgressChanged(int progress, int maxProgress);
    // Battery values are passed on but not stored, so a receiver connected after init() misses the
    // first ones.
    void batteryPercChanged(int value);
    void isExtSupplyValidChanged(bool value);

private:
    void setState(int state);
    void setUserInfoText(const QString& text);
    void applyStatus(const Updater::RespStatus& status);
    void scheduleEval(int ms);
    void loadLanguage();
    void initBattery();
    void onBatteryValue(const QString& topic, const PowerMessages::RespBatteryValue& value);

    Platform m_platform;
    // init() sets this back to STARTUP, which may start a ready update again.
    int m_state = StatusEnum::STARTUP;
    QString m_userInfoText;
    bool m_mscConnected = false;
    // True only when the updater reports an update and the charge is not low.
    bool m_isUpdateReady = false;
    bool m_lowBattery = false;
    // True from the start request until a result arrives or sending fails; blocks a second request
    // meanwhile.
    bool m_updateRequested = false;
    // Taken from the last result; evalState() looks at it only when that result was a success.
    bool m_rebootAfterUpdate = false;
    // Empty after a success, otherwise the reason shown behind "Update failed: ".
    QString m_resultText;
    // A result is on screen for its time: status news wait until it is over.
    bool m_resultShown = false;
    // Read once in the constructor; if that fails, the number and version texts show zeros.
    Updater::RespInfoHwSw m_info;
    QTimer m_evalTimer;
    QTranslator m_translator;
    // The clients are declared last and so destroyed first, while the members their events write
    // to still exist.
    std::unique_ptr<Korvex::BizMQ::BizPower> m_power;
    std::unique_ptr<Korvex::BizMQ::BizUpdater> m_updater;
};

}  // namespace Vt::Lumora::safepanel
