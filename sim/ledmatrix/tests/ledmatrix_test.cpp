/*
 * Checks the text, picture and recorder output against small frames whose expected bytes can be
 * worked out by hand. The ASCII tests go through ToAscii and ParseAscii in both directions, while
 * the picture and recorder tests write into a fresh temporary directory and read the files back.
 * Only the recorder test depends on time, and it derives its limit from the time measured.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "ledmatrix.h"

namespace {

ledmatrix::Frame Sample() {
  // Since 7 is -1 modulo 8, colours count down along a row: 0, 7, 6 and so on. 48 is a multiple of
  // 8, so without the i / 48 term all rows would be alike; with it row 1 starts at 337 % 8 = 1.
  ledmatrix::Frame f{};
  for (int i = 0; i < ledmatrix::kSize; ++i) f[i] = static_cast<uint8_t>((i * 7 + i / 48) % 8);
  return f;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LedMatrixAscii, EveryColourHasItsLetterAndReadsBack) {
  ledmatrix::Frame f{};
  for (int c = 0; c < 8; ++c) f[c] = static_cast<uint8_t>(c);
  const std::string text = ledmatrix::ToAscii(f);
  EXPECT_EQ(text.substr(0, 49), ".RGYBMCW" + std::string(40, '.') + "\n");
  EXPECT_EQ(text.size(), 16u * 49u);
  ledmatrix::Frame back{};
  ASSERT_TRUE(ledmatrix::ParseAscii(text, back));
  EXPECT_EQ(back, f);
  const ledmatrix::Frame s = Sample();
  ASSERT_TRUE(ledmatrix::ParseAscii("# a comment\n" + ledmatrix::ToAscii(s) + "\n", back));
  EXPECT_EQ(back, s);
}

struct BadAscii {
  const char* name;
  std::string text;
  // A part of the expected error text, not the whole message.
  const char* reason;
};

TEST(LedMatrixAscii, WrongShapesAndLettersAreRefused) {
  const std::string row(48, '.');
  std::string rows15;
  for (int i = 0; i < 15; ++i) rows15 += row + "\n";
  const BadAscii cases[] = {
      {"15 rows", rows15, "15 rows"},
      {"17 rows", rows15 + row + "\n" + row + "\n", "more than 16"},
      {"short row", rows15 + std::string(47, '.') + "\n", "47 columns"},
      {"unknown letter", rows15 + std::string(47, '.') + "X\n", "unknown pixel 'X'"},
      {"byte over 7", rows15 + std::string(47, '.') + "?\n", "unknown pixel '?'"},
  };
  for (const auto& c : cases) {
    ledmatrix::Frame f{};
    // A nonzero mark: these texts begin with a dot, so a parser that wrote into the frame early
    // would turn it into 0.
    f[0] = 5;
    std::string error;
    EXPECT_FALSE(ledmatrix::ParseAscii(c.text, f, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(f[0], 5) << c.name << ": a refused text leaves the frame alone";
  }
}

TEST(LedMatrixAscii, DiffMarksTheChangedPixels) {
  const ledmatrix::Frame a = Sample();
  EXPECT_EQ(ledmatrix::Diff(a, a), "");
  ledmatrix::Frame b = a;
  // Flipping one of the three colour bits always changes the pixel and keeps it within 0 to 7.
  // Index 49 is row 1, column 1, and 767 is the last pixel.
  b[49] = static_cast<uint8_t>(a[49] ^ 1);
  b[767] = static_cast<uint8_t>(a[767] ^ 2);
  const std::string d = ledmatrix::Diff(a, b);
  EXPECT_NE(d.find("2 pixels differ"), std::string::npos) << d;
  EXPECT_NE(d.find(std::string(51, ' ') + " ^"), std::string::npos) << d;  // row 1, column 1
}

TEST(LedMatrixPictures, AnsiAndPngShowTheColours) {
  ledmatrix::Frame f{};
  f[0] = 1;
  f[47] = 7;
  const std::string ansi = ledmatrix::ToAnsi(f);
  // Searching backwards from position 0 can match only there, so this tests for a prefix.
  EXPECT_EQ(ansi.rfind("\033[91m", 0), 0u);
  EXPECT_NE(ansi.find("\033[97m"), std::string::npos);

  // mkdtemp writes the final name into this array, so it must be writable and not a string
  // literal.
  char tmpl[] = "/tmp/ledmatrix.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string png = std::string(tmpl) + "/m.png";
  ASSERT_TRUE(ledmatrix::WritePng(f, png, 4));
  QImage image(QString::fromStdString(png));
  ASSERT_EQ(image.size(), QSize(192, 64));
  // At scale 4 an LED lights pixels 1 to 3 of its cell, so (2, 2) is inside the first one. Pixel x
  // = 190 falls in column 47, and x = 6 in the unlit column 1.
  EXPECT_EQ(image.pixel(2, 2) & 0xffffff, 0xff0000u);
  EXPECT_EQ(image.pixel(47 * 4 + 2, 2) & 0xffffff, 0xffffffu);
  EXPECT_NE(image.pixel(4 + 2, 2) & 0xffffff, 0xff0000u);
  std::system(("rm -rf " + std::string(tmpl)).c_str());
}

TEST(LedMatrixRecorder, PacesWritesAndKeepsTheLastFrame) {
  char tmpl[] = "/tmp/ledmatrix.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const auto start = std::chrono::steady_clock::now();
  unsigned long written = 0;
  ledmatrix::Frame last{};
  {
    ledmatrix::Recorder recorder(dir, 10);
    for (int i = 0; i < 50; ++i) {
      last.fill(0);
      // Each frame lights a different pixel, so a stale file cannot pass for the last frame, which
      // has colour 1 at index 49.
      last[i] = static_cast<uint8_t>(1 + i % 7);
      recorder.Offer(last);
      usleep(2000);
    }
    ASSERT_TRUE(recorder.Flush());
    written = recorder.Written();
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(written, 1u);
  // The first write is immediate and later ones are at least 100 ms apart, so 250 ms would allow
  // 250 / 100 + 1 = 3.
  EXPECT_LE(written, static_cast<unsigned long>(ms / 100 + 1)) << "at most ten pictures a second";
  ledmatrix::Frame onDisk{};
  ASSERT_TRUE(ledmatrix::ParseAscii(Slurp(dir + "/matrix.txt"), onDisk));
  EXPECT_EQ(onDisk, last);
  EXPECT_FALSE(Slurp(dir + "/matrix.ansi").empty());
  EXPECT_FALSE(QImage(QString::fromStdString(dir + "/matrix.png")).isNull());
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
