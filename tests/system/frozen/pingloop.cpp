// The benchmark's baseline: an event loop with nothing to do but Lumora's
// ping responder, on the same display. Ended by the benchmark's signal.
#include "watchdogsrv.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    Vt::Korvex::BizMQ::WatchdogSrv responder;
    std::printf("answering on %s\n", qPrintable(responder.endpoint()));
    std::fflush(stdout);
    return app.exec();
}
