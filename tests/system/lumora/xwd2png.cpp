// xwd2png IN.xwd OUT.png: the simulated device's screenshot, as a PNG.
#include "xwdimage.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xwd2png IN.xwd OUT.png\n");
        return 2;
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
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "xwd2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
