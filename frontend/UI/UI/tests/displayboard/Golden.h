// Golden pictures: golden/<name>.txt holds the expected frame as ASCII art.
// A mismatch prints both side by side and writes the actual picture as PNG
// under the build tree; KV8_GOLDEN_UPDATE=1 writes the fixtures that are missing.
#pragma once

#include "ledmatrix.h"

#include <QByteArray>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline ledmatrix::Frame toFrame(const QByteArray& picture)
{
    ledmatrix::Frame f{};
    for (int i = 0; i < ledmatrix::kSize && i < picture.size(); ++i)
        f[static_cast<size_t>(i)] = static_cast<uint8_t>(picture[i]);
    return f;
}

inline ::testing::AssertionResult matchesGolden(const std::string& name, const ledmatrix::Frame& actual)
{
    const std::string path = std::string(GOLDEN_DIR) + "/" + name + ".txt";
    std::ifstream in(path);
    if (!in) {
        const char* update = std::getenv("KV8_GOLDEN_UPDATE");
        if (update && std::string(update) == "1") {
            std::ofstream(path) << ledmatrix::ToAscii(actual);
            return ::testing::AssertionSuccess() << "written " << path;
        }
        return ::testing::AssertionFailure() << "no golden picture " << path << "; actual:\n"
                                             << ledmatrix::ToAscii(actual);
    }
    std::stringstream text;
    text << in.rdbuf();
    ledmatrix::Frame expected{};
    std::string error;
    if (!ledmatrix::ParseAscii(text.str(), expected, &error))
        return ::testing::AssertionFailure() << path << ": " << error;
    const std::string diff = ledmatrix::Diff(expected, actual);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    QDir().mkpath(GOLDEN_FAILURES);
    const std::string png = std::string(GOLDEN_FAILURES) + "/" + name + ".png";
    ledmatrix::WritePng(actual, png);
    return ::testing::AssertionFailure() << name << " differs (actual picture: " << png << ")\n" << diff;
}
