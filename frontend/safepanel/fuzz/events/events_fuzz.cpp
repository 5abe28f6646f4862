// libFuzzer over the updater's events as the recovery panel receives them:
// frames into the updater client's message handler, its signals into the
// application object, then one evaluation. Invariants: nothing escapes;
// the state stays one of the panel's states; the shown progress stays
// within 0 to 100 of 100.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QList>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Application.h"
#include "bizupdater.h"

using Vt::Korvex::BizMQ::BizUpdater;
using Vt::Lumora::safepanel::Application;
using Vt::Lumora::safepanel::StatusEnum;

namespace {

// abort() is what libFuzzer records as a crash, so the input that broke the rule is kept.
[[noreturn]] void Broken(const char* what) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

void QuietHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

// Members go in reverse order: the client and the application object are destroyed while the
// QCoreApplication still exists.
struct Panel {
    Panel() {
        // QCoreApplication keeps references to argc and argv, so they must outlive it.
        static int argc = 1;
        static char name[] = "safepanel_events_fuzz";
        static char* argv[] = {name, nullptr};
        qInstallMessageHandler(QuietHandler);
        app = std::make_unique<QCoreApplication>(argc, argv);
        // Nobody answers: the start-up calls give up at once.
        app->setProperty("MQ_TIMEOUT", 1);
        const kv8zmq::Address nowhere{"tcp://127.0.0.1:1", "tcp://127.0.0.1:1"};
        application = std::make_unique<Application>(Application::Platform{nowhere, nowhere, "/nonexistent.ini"});
        client = std::make_unique<BizUpdater>(nowhere);
        // Sender and receiver share a thread, so the slots run inside messageReceived and no event
        // loop is needed.
        QObject::connect(client.get(), &BizUpdater::eventStatusChanged, application.get(), &Application::onStatusChanged);
        QObject::connect(client.get(), &BizUpdater::eventUpdateInProgress, application.get(),
                         &Application::onUpdateInProgress);
        QObject::connect(client.get(), &BizUpdater::eventUpdateResult, application.get(), &Application::onUpdateResult);
        // Connected before init(), so progress signalled during start-up is checked as well.
        QObject::connect(application.get(), &Application::updateProgressChanged, [](int progress, int max) {
            if (progress < 0 || progress > 100 || max != 100) Broken("progress out of range");
        });
        application->init();
    }
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<Application> application;
    std::unique_ptr<BizUpdater> client;
};

// Three real topics, one that merely begins like a real one, and an empty one; the last two take
// the unhandled branch.
const char* const kTopics[] = {"EvtStatusChanged", "EvtUpdateInProgress", "EvtUpdateResult", "EvtStatusChangedX",
                               ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and kept, so the panel's state carries over from one input to the
    // next.
    static Panel panel;
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        QList<QByteArray> frames;
        // Two frames make a well-formed message; 0, 1 and 3 exercise the size check. Each pass
        // consumes input here, so the loop ends.
        const int count = in.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < count; ++i) {
            if (i == 0 && in.ConsumeBool()) {
                frames << QByteArray(kTopics[in.ConsumeIntegralInRange<size_t>(0, std::size(kTopics) - 1)]);
            } else {
                const std::string bytes = in.ConsumeRandomLengthString(256);
                frames << QByteArray(bytes.data(), static_cast<int>(bytes.size()));
            }
        }
        panel.client->messageReceived(frames);
        // No event loop runs to fire the evaluation timer, so the input decides when an evaluation
        // happens.
        if (in.ConsumeBool()) panel.application->evalState();
        const int state = panel.application->state();
        if (state < StatusEnum::STARTUP || state > StatusEnum::POWER_OFF) Broken("state out of range");
    }
    return 0;
}
