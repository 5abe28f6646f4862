// xwd2png IN.xwd OUT.png: the simulated device's screenshot, as a PNG.
#include "xwdimage.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstring>

namespace {
// Converts one window dump to a PNG: the arguments are checked first, XwdImage then decodes the
// dump, and its pixels are copied one by one into a QImage that Qt writes out.
const char kUsage[] =
    "Usage: xwd2png IN.xwd OUT.png\n"
    "  -h   print this text\n";
}

int main(int argc, char** argv)
{
    // Options are looked for before the arguments are counted, so -h works beside any number of
    // file names, unless an unknown option comes first.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "Unknown option '%s'\n", argv[i]);
            std::fputs(kUsage, stdout);
            return 1;
        }
    }
    if (argc != 3) {
        std::fprintf(stderr, "Expected two file names\n");
        std::fputs(kUsage, stdout);
        return 1;
    }
    XwdImage xwd;
    if (!xwd.load(argv[1])) {
        std::fprintf(stderr, "xwd2png: %s: %s\n", argv[1], xwd.error.c_str());
        return 1;
    }
    QImage image(xwd.width, xwd.height, QImage::Format_RGB32);
    for (int y = 0; y < xwd.height; ++y)
        for (int x = 0; x < xwd.width; ++x) {
            const Rgb p = xwd.at(x, y);
            image.setPixel(x, y, qRgb(p.r, p.g, p.b));
        }
    // Naming the format makes the output a PNG whatever extension the file name has.
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "xwd2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
