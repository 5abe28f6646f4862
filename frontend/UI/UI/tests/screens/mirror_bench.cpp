// Figures, not a test: the emulator's matrix mirror, displayData() for a
// picture that changes all 768 lamps against one that changes none, on the
// software back end. Goal: a full change at p99 under 2 ms (a fifth of the
// mirror's 10 ms timer). On a loaded machine the wall-clock figures carry
// the waits for a CPU; the thread's CPU time is printed beside them.
#include "ScreenContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariant>

#include "bench_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using benchfig::Clock;

double threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

QVariantList picture(int value)
{
    QVariantList pixels;
    for (int i = 0; i < 768; ++i)
        pixels.append(value);
    return pixels;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    if (!screentest::installScreenContext(&engine))
        return 1;
    QObject* displayboard = engine.rootContext()->contextProperty(QStringLiteral("displayboard")).value<QObject*>();

    // The mirror finds the clock by name, as it does in the shell.
    QQmlComponent holder(&engine);
    holder.setData("import QtQuick 2.12\n"
                   "import veltrona.Lumora 1.0\n"
                   "QtObject {\n"
                   "    property DateTimeUtil clock: DateTimeUtil { id: dateTimeUtil }\n"
                   "    property var mirror: Qt.createComponent('qrc:/forms/Displayboard.qml').createObject(null)\n"
                   "}\n",
                   QUrl(QStringLiteral("qrc:/mirror_bench.qml")));
    QObject* root = holder.create();
    auto* mirror = root ? qobject_cast<QQuickWindow*>(root->property("mirror").value<QObject*>()) : nullptr;
    if (!mirror) {
        std::fprintf(stderr, "mirror: %s\n", qPrintable(holder.errorString()));
        return 1;
    }
    mirror->setVisible(true);
    QCoreApplication::processEvents();

    const QVariantList red = picture(1), green = picture(2);
    std::vector<double> wall, cpu;
    auto show = [&](const QVariantList& pixels) {
        const auto t0 = Clock::now();
        const double c0 = threadCpuUs();
        QMetaObject::invokeMethod(displayboard, "setMatrix", Q_ARG(QVariant, QVariant(0)), Q_ARG(QVariant, pixels));
        cpu.push_back(threadCpuUs() - c0);
        wall.push_back(benchfig::usSince(t0));
        // Drawn between passes, as the shell would, outside the figure.
        QCoreApplication::processEvents();
    };

    const int n = 500;
    for (int i = 0; i < 20; ++i)
        show(i % 2 ? red : green);
    wall.clear();
    cpu.clear();
    for (int i = 0; i < n; ++i)
        show(i % 2 ? red : green);
    benchfig::printUs("all 768 lamps changed, wall", wall);
    benchfig::printUs("all 768 lamps changed, thread CPU", cpu);
    wall.clear();
    cpu.clear();
    for (int i = 0; i < n; ++i)
        show(green);
    benchfig::printUs("no lamp changed, wall", wall);
    benchfig::printUs("no lamp changed, thread CPU", cpu);
    std::printf("goal: all changed p99 < 2000 us\n");
    delete root;
    return 0;
}
