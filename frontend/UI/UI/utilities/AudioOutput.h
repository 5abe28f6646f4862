#pragma once
// One fixed sine tone on the sound card. Each tone has its own worker
// thread and open stream with the samples computed once, so a request costs
// only a wake-up.

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Vt {
namespace Korvex {
namespace UI {

// The stream a player writes to: ALSA's, or a fake in tests.
class PcmStream
{
public:
    struct Params {
        unsigned channels = 1;
        unsigned rate = 0;         // granted rate
        unsigned long frames = 0;  // period size
        unsigned periodUs = 0;     // period time
    };
    virtual ~PcmStream() = default;
    // Opens for playback (blocking), S16_LE, mono, rate near 44100 Hz.
    // Throws VtException "ALSA error ..." naming the step that failed.
    virtual Params open() = 0;
    // Blocking write; frames written or a negative error number.
    virtual long write(const qint16* samples, unsigned long frames) = 0;
    // After an underrun (-EPIPE).
    virtual void recover(long error) = 0;
    virtual QString errorText(long error) const;
};
using PcmFactory = std::function<std::unique_ptr<PcmStream>()>;

// ALSA playback on a named PCM ("default" on the device).
std::unique_ptr<PcmStream> makeAlsaPcm(const QString& device = QStringLiteral("default"));

class AudioOutputThread : public QObject
{
    Q_OBJECT
public:
    AudioOutputThread(QMutex* audioMutex, int freq, int duration, std::unique_ptr<PcmStream> stream);
    ~AudioOutputThread() override;

    // Caller's thread: play once (restarts a tone that is playing).
    void playSound();

    // Samples of one tone: duration × rate / 1000 (64-bit).
    static std::vector<qint16> toneSamples(int freq, int duration, unsigned rate);

signals:
    void quit();
    void finished();

public slots:
    void process();
    void quitHandler();

private:
    bool setUp();
    // Waits for a request; false when quitting.
    bool waitForRequest();
    void playOnce();

    std::vector<qint16> buff;
    int buff_size = 0;
    unsigned long frames = 0;
    unsigned period = 0;
    unsigned channels = 1;
    long pcm = 0;
    std::unique_ptr<PcmStream> stream;
    bool opened = false;
    QMutex* audioMutex;
    int duration;
    int freq;
    QMutex sync;
    QWaitCondition pauseCond;
    std::atomic<bool> toSuspend{true};
    bool isSuspended = false;
    std::atomic<bool> isQuit{false};
};

class AudioOutput : public QObject
{
    Q_OBJECT
public:
    // The stream comes from pcm (ALSA "default" when empty).
    AudioOutput(QMutex* audioMutex, int freq, int duration, QObject* parent = nullptr, const PcmFactory& pcm = {});
    ~AudioOutput() override;

    void playSound();
    int frequency() const { return freq; }
    int durationMs() const { return duration; }

    // Percent 0 to 100 → the "Master" raw value of the device's table.
    static long masterRawVolume(long volume);
    // Sets "Master" of the mixer "default" to the table's value.
    static void setAlsaMasterVolume(long volume);

private:
    AudioOutputThread* audioOutputThread = nullptr;
    int freq;
    int duration;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
