/*
 * Plays one fixed sine tone through ALSA from a worker thread of its own. AudioOutput creates the
 * thread and the worker object; process() opens the stream, computes the samples once and then
 * alternates between waitForRequest() and playOnce() until it is told to quit. Requests and the
 * quit order come from other threads and reach the worker through toSuspend and isQuit, which
 * change under the sync mutex and are signalled with pauseCond, because process() keeps the
 * thread's event loop from running. The mixer functions at the end are static and share nothing
 * with the playing stream.
 */
#include "AudioOutput.h"

#include "Utils.h"
#include "VtException.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace Vt {
namespace Korvex {
namespace UI {

using Exceptions::VtException;

namespace {

// ALSA calls report failure as a negative number, so zero and positive results pass. The step text
// goes last in the message and tells which call failed.
void throwOnAlsaError(int error, const QString& step)
{
    if (error < 0)
        throw VtException(QStringLiteral("ALSA error %1 (%2), %3")
                              .arg(QString::fromLocal8Bit(snd_strerror(error)))
                              .arg(error)
                              .arg(step));
}

class AlsaPcm : public PcmStream
{
public:
    explicit AlsaPcm(const QString& device) : device(device) {}
    ~AlsaPcm() override
    {
        // Draining blocks until the queued samples have been played; closing alone would cut off
        // the end of the tone. If a later step of open() threw, handle is already set and is
        // closed here.
        if (handle) {
            snd_pcm_drain(handle);
            snd_pcm_close(handle);
        }
    }

    Params open() override
    {
        const QByteArray name = device.toLocal8Bit();
        throwOnAlsaError(snd_pcm_open(&handle, name.constData(), SND_PCM_STREAM_PLAYBACK, 0),
                         QStringLiteral("Can't open \"%1\" PCM device").arg(device));
        snd_pcm_hw_params_t* hw = nullptr;
        // The parameter block lives on this function's stack, so the throwing paths have nothing
        // to free and no pointer to it may outlive open().
        snd_pcm_hw_params_alloca(&hw);
        Params p;
        unsigned rate = 44100;
        // This fills the block with all that the device can do. The calls after it narrow the
        // choice, and snd_pcm_hw_params() installs the result, so the granted values are read
        // after that.
        throwOnAlsaError(snd_pcm_hw_params_any(handle, hw), QStringLiteral("snd_pcm_hw_params_any"));
        throwOnAlsaError(snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
                         QStringLiteral("snd_pcm_hw_params_set_access"));
        throwOnAlsaError(snd_pcm_hw_params_set_format(handle, hw, SND_PCM_FORMAT_S16_LE),
                         QStringLiteral("Can't set format S16_LE"));
        throwOnAlsaError(snd_pcm_hw_params_set_channels(handle, hw, 1),
                         QStringLiteral("Can't set channels number %1").arg(1));
        // rate goes in as the wish and comes back as what the device grants. The samples must be
        // computed for the granted rate, or the pitch would be off.
        throwOnAlsaError(snd_pcm_hw_params_set_rate_near(handle, hw, &rate, nullptr),
                         QStringLiteral("Can't set rate near %1").arg(44100));
        throwOnAlsaError(snd_pcm_hw_params(handle, hw), QStringLiteral("Can't set harware parameters"));
        throwOnAlsaError(snd_pcm_hw_params_get_channels(hw, &p.channels),
                         QStringLiteral("snd_pcm_hw_params_get_channels"));
        p.rate = rate;
        snd_pcm_uframes_t frames = 0;
        throwOnAlsaError(snd_pcm_hw_params_get_period_size(hw, &frames, nullptr),
                         QStringLiteral("snd_pcm_hw_params_get_period_size"));
        p.frames = frames;
        throwOnAlsaError(snd_pcm_hw_params_get_period_time(hw, &p.periodUs, nullptr),
                         QStringLiteral("snd_pcm_hw_params_get_period_time"));
        return p;
    }

    long write(const qint16* samples, unsigned long frames) override
    {
        return snd_pcm_writei(handle, samples, frames);
    }

    // An underrun leaves the stream stopped, and further writes would keep failing until it is
    // prepared again.
    void recover(long) override { snd_pcm_prepare(handle); }

    QString errorText(long error) const override
    {
        return QString::fromLocal8Bit(snd_strerror(static_cast<int>(error)));
    }

private:
    QString device;
    snd_pcm_t* handle = nullptr;
};

}  // namespace

QString PcmStream::errorText(long error) const
{
    // Errors arrive negated, as write() returns them, while strerror() takes the positive number.
    return QString::fromLocal8Bit(strerror(static_cast<int>(-error)));
}

std::unique_ptr<PcmStream> makeAlsaPcm(const QString& device)
{
    return std::make_unique<AlsaPcm>(device);
}

AudioOutputThread::AudioOutputThread(QMutex* audioMutex, int freq, int duration, std::unique_ptr<PcmStream> stream)
    : stream(std::move(stream)), audioMutex(audioMutex), duration(duration), freq(freq)
{
}

AudioOutputThread::~AudioOutputThread() = default;

// A full-scale sine that starts at zero. With freq 441, duration 100 and rate 44100 there are 4410
// samples; one cycle takes 100 of them, so sample 25 is the first peak, 32767. A duration of zero
// or less gives an empty vector.
std::vector<qint16> AudioOutputThread::toneSamples(int freq, int duration, unsigned rate)
{
    // In 64 bits: "duration / 1000 × rate" is 0 in integers for any tone
    // shorter than a second.
    const qint64 count = duration > 0 ? qint64(duration) * rate / 1000 : 0;
    std::vector<qint16> samples(static_cast<size_t>(count));
    for (qint64 i = 0; i < count; ++i)
        samples[size_t(i)] = static_cast<qint16>(32767.0 * std::sin(2.0 * M_PI * freq * double(i) / rate));
    return samples;
}

bool AudioOutputThread::setUp()
{
    QMutexLocker lock(audioMutex);  // one stream opens at a time
    try {
        const PcmStream::Params p = stream->open();
        channels = p.channels;
        frames = p.frames;
        period = p.periodUs;
        buff_size = int(frames * channels * 2);
        // toneSamples() divides by the rate, and a period of 0 frames would keep the loop in
        // playOnce() from ever advancing.
        if (p.rate == 0 || frames == 0)
            throw VtException(QStringLiteral("ALSA error: no rate or period granted"));
        buff = toneSamples(freq, duration, p.rate);
        opened = true;
    } catch (const std::exception& e) {
        // The exception must not leave a slot that the thread's event loop runs, so it ends here
        // and process() goes by the return value.
        Exceptions::inlineExceptionHandler(e.what(), "process", __FILE__, __LINE__);
        opened = false;
    }
    return opened;
}

bool AudioOutputThread::waitForRequest()
{
    QMutexLocker lock(&sync);
    if (toSuspend) {
        isSuspended = true;
        // The loop tests again after each wake-up, since a wait can end without a request.
        // toSuspend starts as true, so the first pass waits too.
        while (toSuspend && !isQuit)
            pauseCond.wait(&sync);
        isSuspended = false;
    }
    if (isQuit)
        return false;
    // The flag is reset before the tone starts. A playSound() during the tone clears it again,
    // playOnce() then returns early, and the next pass plays from the start without waiting.
    toSuspend = true;  // the next pass waits
    return true;
}

void AudioOutputThread::playOnce()
{
    const size_t total = buff.size();
    // Whole periods, then the final partial one; never past the buffer.
    for (size_t pos = 0; pos < total;) {
        if (isQuit || !toSuspend)
            return;  // quitting, or a new request starts the tone again
        // The stream is mono, so samples and frames count alike. With 4410 samples and a period of
        // 1024, four whole periods are written and then 314 frames.
        const unsigned long n = std::min<unsigned long>(frames, total - pos);
        pcm = stream->write(buff.data() + pos, n);
        if (pcm == -EPIPE)
            stream->recover(pcm);
        else if (pcm < 0)
            qDebug("ERROR. Can't write to PCM device. %s\n", qPrintable(stream->errorText(pcm)));
        pos += n;
    }
}

void AudioOutputThread::process()
{
    if (setUp()) {
        while (waitForRequest())
            playOnce();
    } else {
        // No stream: requests are ignored until the player is stopped.
        QMutexLocker lock(&sync);
        while (!isQuit)
            pauseCond.wait(&sync);
    }
    emit finished();
}

// Changing the flag under sync keeps the wake-up from falling between the worker's test and its
// wait, where it would be lost.
void AudioOutputThread::playSound()
{
    QMutexLocker lock(&sync);
    toSuspend = false;
    pauseCond.wakeAll();
}

void AudioOutputThread::quitHandler()
{
    QMutexLocker lock(&sync);
    isQuit = true;
    toSuspend = false;
    pauseCond.wakeAll();
}

AudioOutput::AudioOutput(QMutex* audioMutex, int freq, int duration, QObject* parent, const PcmFactory& pcm)
    : QObject(parent), freq(freq), duration(duration)
{
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("AudioOutput thread %1 %2").arg(freq).arg(duration));
    audioOutputThread = new AudioOutputThread(audioMutex, freq, duration, pcm ? pcm() : makeAlsaPcm());
    audioOutputThread->moveToThread(thread);
    connect(thread, &QThread::started, audioOutputThread, &AudioOutputThread::process);
    // Direct, so that the thread can end even while the thread that created it is blocked and runs
    // no event loop.
    connect(audioOutputThread, &AudioOutputThread::finished, thread, &QThread::quit, Qt::DirectConnection);
    // Direct as well: a queued call would wait for the worker's event loop, which process() holds
    // up until this very handler has run.
    connect(audioOutputThread, &AudioOutputThread::quit, audioOutputThread, &AudioOutputThread::quitHandler,
            Qt::DirectConnection);
    thread->start();
}

AudioOutput::~AudioOutput()
{
    Utils::stopThread(&audioOutputThread, true);
}

void AudioOutput::playSound()
{
    if (audioOutputThread)
        audioOutputThread->playSound();
}

// The percentage is clamped and cut to whole tens: 55 gives step 5 and raw[4], 109. Below 10 the
// result is 0, and 100 or more gives 127.
long AudioOutput::masterRawVolume(long volume)
{
    static const long raw[] = {68, 86, 96, 104, 109, 114, 118, 121, 124, 127};
    const long v = std::clamp(volume, 0L, 100L) / 10;
    return v >= 1 ? raw[v - 1] : 0;
}

void AudioOutput::setAlsaMasterVolume(long volume)
{
    snd_mixer_t* handle = nullptr;
    try {
        throwOnAlsaError(snd_mixer_open(&handle, 0), QStringLiteral("snd_mixer_open"));
        // The order is fixed: an element can be found only after the mixer is attached, registered
        // and loaded.
        throwOnAlsaError(snd_mixer_attach(handle, "default"), QStringLiteral("snd_mixer_attach"));
        throwOnAlsaError(snd_mixer_selem_register(handle, nullptr, nullptr), QStringLiteral("snd_mixer_selem_register"));
        throwOnAlsaError(snd_mixer_load(handle), QStringLiteral("snd_mixer_load"));
        snd_mixer_selem_id_t* sid = nullptr;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, "Master");
        snd_mixer_elem_t* elem = snd_mixer_find_selem(handle, sid);
        if (!elem)
            qCritical("ERROR: Cannot set volume for element '%s'\n", "Master");
        else
            throwOnAlsaError(snd_mixer_selem_set_playback_volume_all(elem, masterRawVolume(volume)),
                             QStringLiteral("snd_mixer_selem_set_playback_volume_all"));
    } catch (const std::exception& e) {
        Exceptions::inlineExceptionHandler(e.what(), "setAlsaMasterVolume", __FILE__, __LINE__);
    }
    if (handle)
        snd_mixer_close(handle);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
