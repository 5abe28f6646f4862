// The start light's neighbours in the program: the application object's
// renderer, system facade, links, event log, info bar and message box.
#pragma once

#include "SemaHooks.h"

#include <QMutex>

namespace Vt {
namespace Korvex {
namespace UI {

class Application;

class SemaPeers : public SemaHooks
{
public:
    explicit SemaPeers(Application* app) : app(app) {}
    // The application is going: from now on nothing reaches it.
    void detach();

    Displayboard* renderer() override;
    void setSound(uint freqHz, uint durationMs) override;
    void setSynchroAtTime(const boost::optional<qint64>& time) override;
    void sendText(const QString& text) override;
    void sendEvent(const Common::EntityPtr<Common::Event>& event) override;
    void saveEvent(const Common::EntityPtr<Common::Event>& event) override;
    void showInfoMessage(const QString& text, int ms, const QString& color) override;
    void showMessageBox(const QString& text, int ms) override;
    void askSure(const QString& text, std::function<void(bool yes)> answer) override;
    int displayboardMode() override;
    bool isInTimingMenu() override;
    bool isInTestMenu() override;
    int displayboardTimeColor() override;
    QString versionText() override;
    SemaDeviceStatus deviceStatus() override;
    TimerSoftware* beeperTimer() override;
    std::array<qint64, 3> repetitionPresets() override;
    void setRepetitionPresetsDirect(const std::array<qint64, 3>& presets) override;
    void setRepetitionPreset(qint64 ticks) override;
    void stepRepetitionPreset() override;
    CyclicHandler* scheduler() override;
    void post(std::function<void()> task) override;

private:
    // Held while a call uses the application, so detach() waits for it.
    QRecursiveMutex mutex;
    Application* app;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
