// The parts of the stand-ins that hold logic of their own.
#include "FileSystemProxyModel.h"
#include "Sema.h"
#include "SystemHw.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Vt::Korvex::UI;

namespace {

TEST(FileSystemProxyModel, CreatesMediaFoldersAndFindsTheUsbDrive)
{
    QTemporaryDir media;
    ASSERT_TRUE(media.isValid());
    const QString root = media.path();
    FileSystemProxyModel::checkDirectories(root);
    FileSystemProxyModel::checkDirectories(root);
    for (const char* sub : {"tmp", "config", "usbhd"})
        EXPECT_TRUE(QDir(root + "/" + sub).exists()) << sub;

    EXPECT_EQ(FileSystemProxyModel::getPathString(true, root), "file://" + root + "/config");
    EXPECT_TRUE(FileSystemProxyModel::getPathString(false, root).isEmpty());
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("usbhd-sda1")));
    EXPECT_EQ(FileSystemProxyModel::getPathString(false, root), "file://" + root + "/usbhd-sda1");
}

TEST(Sema, SettersSignalOnlyOnChange)
{
    Sema sema;
    int changes = 0;
    QObject::connect(&sema, &Sema::offModeChanged, [&] { ++changes; });
    sema.setOffMode(SemaEnum::SEMA_OFF_MODE_BLINKING_RED);
    EXPECT_EQ(changes, 0);
    sema.setOffMode(SemaEnum::SEMA_OFF_MODE_ON);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(sema.getNameFromSequenceType(1), QStringLiteral("NORDIK SKI"));
    EXPECT_TRUE(sema.getNameFromSequenceType(7).isEmpty());
}

TEST(SystemHw, RecordsOutputsWithoutDrivingAnything)
{
    SystemHw hw;
    hw.setDigitalPin(1000, 3, 0);
    hw.setDigitalPin(26000, 0, 1);
    hw.disableDigitalOut();
    hw.setSound(1250, 300);
    hw.linuxShutDown();
    EXPECT_EQ(hw.outputMask, 2u);
    ASSERT_EQ(hw.digitalPinCalls.size(), 2);
    EXPECT_EQ(hw.digitalPinCalls[1].time, 26000);
    EXPECT_EQ(hw.disableDigitalOutCount, 1);
    EXPECT_EQ(hw.tones.value(0), qMakePair(1250u, 300u));
    EXPECT_EQ(hw.shutDownRequests, 1);
}

}  // namespace
