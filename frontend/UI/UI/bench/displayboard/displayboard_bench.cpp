// Figures, not a test. Goals: one start-light cycle (reset, mode-4 lamps,
// time, time of day, refresh) into memory at p99 <= 200 us; a picture
// through the simulated "ledmem" (refresh until the writer has latched it)
// within 1.2 x a bare 768-byte pwrite plus the ioctl on the same file at
// p99, the refresh call itself far below either. The second part mounts
// FUSE: run it inside a private mount namespace (tests/system/nsrun BENCH).
#include "Displayboard.h"

#include "tu_attrfs.h"

#include <QCoreApplication>

#include "bench_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

using namespace Vt::Korvex;
using namespace Vt::Korvex::UI;
using benchfig::Clock;

namespace {

class MemoryMatrix : public BizHW::LedMatrixSink
{
public:
    bool write(const unsigned char* pixels, int size) override
    {
        std::copy(pixels, pixels + size, frame);
        return true;
    }
    bool latch() override { return true; }
    unsigned char frame[768];
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;

    Displayboard memory(std::make_unique<MemoryMatrix>());
    auto cycle = [](Displayboard& board, int i) {
        board.reset(false);
        board.showSema(3, false, 2 + i % 3, 0, false, false);
        board.showTime(1, false, -50000LL * (i % 600), false, 2, boost::none);
        board.showTimeOfDay(0, QStringLiteral("12:34:56"), true);
        board.refresh(i);
    };
    benchfig::printUs("cycle into memory (goal p99 <= 200)", benchfig::times<std::micro>(n, [&](int i) { cycle(memory, i); }));

    char tmpl[] = "/tmp/ledmem-bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    auto ticks = std::make_shared<tusim::TickCounter>([] { return int64_t(0); });
    tusim::TuConfigDriver driver(ticks);
    tusim::TuAttrFs fs(driver);
    try {
        fs.Mount(tmpl);
    } catch (const std::exception& e) {
        std::printf("ledmem part skipped: %s (run inside tests/system/nsrun)\n", e.what());
        rmdir(tmpl);
        return 0;
    }
    const std::string path = std::string(tmpl) + "/ledmem";
    {
        Displayboard device(std::make_unique<BizHW::LedMemDevice>(path));
        int fd = open(path.c_str(), O_WRONLY);
        unsigned char pixels[768] = {};
        const int m = std::max(1, n / 10);
        // Interleaved, so both see the same load.
        std::vector<double> handOver, refresh, raw;
        for (int i = 0; i < m; ++i) {
            device.fillRect(0, 0, 1, 1, 1 + i % 7, false);
            auto t0 = Clock::now();
            device.refresh(i);
            handOver.push_back(benchfig::usSince(t0));
            device.waitForMatrix(5000);
            refresh.push_back(benchfig::usSince(t0));
            pixels[0] = static_cast<unsigned char>(1 + i % 7);
            t0 = Clock::now();
            if (pwrite(fd, pixels, sizeof pixels, 0) != 768 || ioctl(fd, 0x7400) != 0)
                std::printf("raw write failed\n");
            raw.push_back(benchfig::usSince(t0));
        }
        close(fd);
        benchfig::printUs("refresh call (hand-over to the writer)", handOver);
        benchfig::printUs("refresh through ledmem until latched", refresh);
        benchfig::printUs("bare pwrite + ioctl on ledmem", raw);
        std::printf("ratio at p99: %.2f (goal <= 1.2)\n", benchfig::percentile(refresh, 0.99) / benchfig::percentile(raw, 0.99));
    }
    fs.Unmount();
    rmdir(tmpl);
    return 0;
}
