// Starting lists chosen from two computers while a USB drive is slow, as a
// race official has it: the real Lumora, chronod and hubd with the stand-ins
// of the rest, an auto-start run of a stored list going, and a drive whose
// reads the test holds for as long as it likes.
//
// The first computer chooses a list that only the drive has: its read of the
// drive is held. Meanwhile the second computer starts the run again, starts
// it with a stored sequence and chooses a stored list, and each is done
// (answered behind on its own link) while that read is still held. Once the
// drive is let go the first computer's list is the current one. Then the
// first computer's list of all sequences is held on the drive, and the
// second computer's choice of a stored list is done meanwhile. All of it
// twice in a row.
#include "computer_link.h"
#include "held_drive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace frozentest;

namespace {

constexpr long long kSec = kTicksPerSecond;
const char* const kDrive = "/tmp/media/usbhd-sdh1";
const char* const kDriveFile = "late.json";

// A starting list of three entries, the first `ahead` from now, a minute
// apart: they stay ahead for the whole test.
std::string startingList(const std::string& id, const std::string& name, long long ahead)
{
    std::string items;
    const long long first = (nowTicks() + ahead) / kSec * kSec;
    for (int i = 0; i < 3; ++i) {
        const long long at = first + i * 60 * kSec;
        items += std::string(i ? "," : "") + "{\"BibNumber\":" + std::to_string(i + 1) + ",\"Time\":\"" +
                 clockText(at, "%H:%M:%S") + "\",\"Date\":\"" + clockText(at, "%d/%m/%y") + "\"}";
    }
    return "{\"StartingListId\":\"" + id + "\",\"StartingListName\":\"" + name + "\",\"StartingList\":[" + items +
           "]}";
}

class ListsDrive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(device.startWithLumora("CurrentLanguage=0\nIsTapHandlerEnabled=false\nSequenceMode=2\n"), "");
        ASSERT_EQ(device.lumoraUp(), "");
        ASSERT_TRUE(pc.open(30s)) << pc.transcript();
        ASSERT_TRUE(other.open(30s)) << other.transcript();
        ASSERT_EQ(mkdir(kDrive, 0755), 0);
        drive.put(kDriveFile, startingList("lists-late", "late", 3600 * kSec));
        ASSERT_EQ(drive.mount(kDrive), "");
    }
    void TearDown() override
    {
        drive.release();
        if (HasFailure())
            std::printf("Lumora's last lines:\n%s\nThe first computer's frames:\n%s\nThe second's:\n%s\n",
                        tail(device.lumoraLog(), 40).c_str(), tail(pc.transcript(), 30).c_str(),
                        tail(other.transcript(), 30).c_str());
        pc.close();
        other.close();
        device.stop();
        drive.unmount();
    }

    // Sends a command; its ID.
    std::string send(Computer& c, const std::string& section, const std::string& data = "")
    {
        const std::string id = "lists-" + std::to_string(++commands);
        EXPECT_TRUE(c.send(section, id, data));
        return id;
    }
    // A command, acknowledged, and no error for it by the time a question
    // sent behind it on the same link is answered.
    void command(Computer& c, const std::string& section, const std::string& data = "")
    {
        const size_t from = c.frames().size();
        const std::string id = send(c, section, data);
        answer(c, "GetCurrentSequenceId", 30s);
        EXPECT_TRUE(c.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 0ms))
            << section << " not acknowledged";
        EXPECT_FALSE(c.waitFor([&](const std::string& f) { return remotecmd::headerField(f, "Type") == "SemaError"; },
                               0ms, nullptr, from))
            << section << " refused:\n"
            << c.transcript();
    }
    // The answer of a question asked on the link (a reply only the asking
    // link gets, so it comes after everything sent before it on that link is
    // done); empty when none came within the bound.
    std::string answer(Computer& c, const std::string& section, std::chrono::milliseconds bound)
    {
        const size_t from = c.frames().size();
        send(c, section);
        std::string found;
        c.waitFor(
            [&](const std::string& f) {
                return remotecmd::headerField(f, "Type") == "Sema" && remotecmd::headerField(f, "Section") == section;
            },
            bound, &found, from);
        return found;
    }
    // Whether a status that says the run is active comes on the link, asked
    // for there.
    bool saysActive(Computer& c)
    {
        const size_t from = c.frames().size();
        send(c, "GetStatus");
        return c.waitFor(
            [](const std::string& f) {
                return Computer::isStatus(f) && f.find("\"IsActive\":true") != std::string::npos;
            },
            30s, nullptr, from);
    }

    Device device{buildPaths()};
    Computer pc, other;
    HeldDrive drive;
    int commands = 0;
};

TEST_F(ListsDrive, AListReadFromASlowDriveHoldsNoStartOrStoredChoiceOfAnotherLink)
{
    command(pc, "SetSequence",
            "{\"SequenceId\":\"lists-short\",\"SequenceName\":\"LISTS\",\"Sequence\":["
            "{\"Time\":-3,\"Color\":2,\"Sound\":2,\"IsFalseStartWindow\":false},"
            "{\"Time\":0,\"Color\":4,\"Sound\":3,\"IsFalseStartWindow\":true},"
            "{\"Time\":2,\"Color\":1,\"Sound\":0,\"IsFalseStartWindow\":false}]}");
    command(pc, "SetCurrentSequenceId", "{\"SequenceId\":\"lists-short\"}");
    command(pc, "SetStartingList", startingList("lists-heat", "heat", 1800 * kSec));
    command(pc, "SetStartingList", startingList("lists-spare", "spare", 2400 * kSec));
    command(pc, "SetCurrentStartingListName", "{\"StartingListName\":\"heat\"}");
    command(pc, "SetStartSequence", "{\"SequenceMode\":2}");
    ASSERT_TRUE(saysActive(pc)) << "the list does not run:\n" << pc.transcript();

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));

        // The first computer chooses the drive's list: its read is held.
        drive.hold(kDriveFile);
        int reads = drive.readsOf(kDriveFile);
        const size_t pcFrom = pc.frames().size();
        const std::string choice = send(pc, "SetCurrentStartingListName", "{\"StartingListName\":\"late\"}");
        ASSERT_TRUE(drive.waitForReads(kDriveFile, reads + 1, 30s)) << "the drive's list is not read";

        // Meanwhile the second computer's start, its start with the stored
        // sequence and its choice of a stored list are each done. One that
        // waited ends the test: every later question would wait out its
        // bound behind the held read.
        {
            SCOPED_TRACE("a start that reads no document");
            const std::string id = send(other, "SetStartSequence", "{\"SequenceMode\":2}");
            ASSERT_NE(answer(other, "GetCurrentSequenceId", 30s), "") << "the start waited for the drive";
            EXPECT_TRUE(other.waitFor([&](const std::string& f) { return Computer::isAck(f, id); }, 0ms));
            EXPECT_TRUE(saysActive(other));
        }
        {
            SCOPED_TRACE("a start of a stored sequence");
            // A built-in one first (the alpine ski sequence's id), so that
            // the start's own selection shows.
            command(other, "SetCurrentSequenceId", "{\"SequenceId\":\"FB5BC35B-EAF3-4E19-BB64-F5387B230522\"}");
            send(other, "SetStartSequence", "{\"SequenceId\":\"lists-short\",\"SequenceMode\":2}");
            ASSERT_EQ(jsonText(answer(other, "GetCurrentSequenceId", 30s), "SequenceId"), "lists-short")
                << "the start waited for the drive";
        }
        {
            SCOPED_TRACE("a stored list chosen");
            send(other, "SetCurrentStartingListName", "{\"StartingListName\":\"spare\"}");
            ASSERT_EQ(jsonText(answer(other, "GetCurrentStartingListName", 30s), "StartingListName"), "spare")
                << "the choice waited for the drive";
        }
        // All of it while the drive's read was held: it still is.
        EXPECT_EQ(drive.waiting(), 1);
        EXPECT_TRUE(pc.waitFor([&](const std::string& f) { return Computer::isAck(f, choice); }, 0ms));

        // Let go, the drive's list is the current one.
        drive.release();
        EXPECT_EQ(jsonText(answer(pc, "GetCurrentStartingListName", 30s), "StartingListName"), "late");
        EXPECT_FALSE(pc.waitFor([](const std::string& f) { return remotecmd::headerField(f, "Type") == "SemaError"; },
                                0ms, nullptr, pcFrom))
            << pc.transcript();
        EXPECT_TRUE(saysActive(pc));

        // The first computer's list of all sequences is held on the drive;
        // the second's choice of a stored list is done meanwhile.
        drive.hold(kDriveFile);
        reads = drive.readsOf(kDriveFile);
        const size_t listFrom = pc.frames().size();
        send(pc, "GetAllSequences");
        ASSERT_TRUE(drive.waitForReads(kDriveFile, reads + 1, 30s)) << "the drive is not listed";
        send(other, "SetCurrentStartingListName", "{\"StartingListName\":\"heat\"}");
        ASSERT_EQ(jsonText(answer(other, "GetCurrentStartingListName", 30s), "StartingListName"), "heat")
            << "the choice waited for the list of all sequences";
        EXPECT_EQ(drive.waiting(), 1);
        drive.release();
        EXPECT_TRUE(pc.waitFor(
            [](const std::string& f) {
                return remotecmd::headerField(f, "Type") == "Sema" &&
                       remotecmd::headerField(f, "Section") == "GetAllSequences";
            },
            30s, nullptr, listFrom))
            << pc.transcript();
        EXPECT_TRUE(saysActive(other));
    }
}

}  // namespace
