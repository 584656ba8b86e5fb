// The drive choice: the operator's answer, the revision match, the selected
// channel and position, and the counts that decide whether the cycle repeats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "harness/scenario.h"

namespace {

using scenario::cdrom;
using scenario::cdrw;
using scenario::machine;

const char kRefusal[] = "Your choice is not in the above list. Thanks your using.";
const char kMismatch[] = "The Firmware Version is different. Please use the same model firmware";
// A refused answer and a mismatched revision end with this line just as a finished upgrade does,
// so finding it says nothing about whether a chip was written.
const char kReboot[] = ">>> Please REBOOT your PC !";

// A refusal counts as a normal end: each of these runs exits with status 0, and only the text
// tells it from an accepted choice.
TEST(DriveChoice, AnswersOutsideTheListAreRefused) {
    struct Case {
        const char* name;
        const char* keys;
        const char* echoed;
    };
    // The two large numbers sit just past a power of two: 4294967298 is 2^32 + 2 and 65537 is 2^16
    // + 1, so a parser that dropped the high bits would take them for list entries 2 and 1.
    const Case cases[] = {
        {"zero", "0\r", "0"},
        {"negative", "-1\r", "-1"},
        {"letter", "q\r", "q"},
        {"one_above_the_count", "4\r", "4"},
        {"huge", "4294967298\r", "4294967298"},   // would wrap to 2 in 32 bits
        {"wraps_16_bits", "65537\r", "65537"},    // would wrap to 1 in 16 bits
        {"end_of_input", "", ""},
        {"sign_only", "-\r", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Result run = scenario::run(sim::demo_machine(), c.keys);
        EXPECT_EQ(run.status, 0);
        // Enter echoes a line end; at end of input nothing was typed.
        std::string answer = *c.keys ? std::string(c.echoed) + "\r\n" : "";
        // One search string spans the prompt, the echo, the refusal and the reboot line, so extra
        // output between any of them fails the test too.
        EXPECT_TRUE(run.console_has("( q : quit ) : " + answer + kRefusal + " \n\n" + kReboot)) << run.console;
        EXPECT_FALSE(run.console_has("Updating"));
    }
}

// An empty line and a line of two spaces are both passed over before 2 is read. The revision does
// not fit, yet the port and select byte are already set, so the choice is stored before the
// mismatch ends the run.
TEST(DriveChoice, BlankLinesThenANumberIsTaken) {
    scenario::Result run = scenario::run(machine({cdrom(1), cdrom(2)}), "\r  \r2\r");
    EXPECT_TRUE(run.screen_has(kMismatch));
    EXPECT_EQ(cdrw::_wPort, 0x170);
    EXPECT_EQ(cdrw::_bMSSel, 0xA0);
}

TEST(DriveChoice, NumberSelectsChannelAndPositionOfThatListEntry) {
    struct Case {
        std::vector<int> positions;
        const char* answer;
        cdrw::WORD port;
        cdrw::BYTE select;
    };
    // Positions 0 and 1 are on port 0x1F0, 2 and 3 on 0x170; even positions select 0xA0, odd ones
    // 0xB0. Answer 2 means position 2 in the first row but position 3 in the third, hence 0xB0
    // there: the answer is an index into the list, not a position.
    const Case cases[] = {
        {{1, 2}, "2\r", 0x170, 0xA0},
        {{1, 2}, "1\r", 0x1F0, 0xB0},
        {{0, 3}, "2\r", 0x170, 0xB0},
        {{0}, "1\r", 0x1F0, 0xA0},
    };
    for (const Case& c : cases) {
        std::vector<sim::DriveConfig> drives;
        for (int position : c.positions) drives.push_back(cdrom(position));
        scenario::Result run = scenario::run(machine(drives), c.answer);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.screen_has(std::string(kMismatch) + "\n\n" + kReboot));
        EXPECT_EQ(cdrw::_wPort, c.port);
        EXPECT_EQ(cdrw::_bMSSel, c.select);
    }
}

TEST(DriveChoice, ListedNumberIsTheDriveChosenEvenBesideAnEmptyRevision) {
    // A drive listed by its name whose revision field holds zeros.
    sim::DriveConfig no_revision = cdrw(0, std::string("\0\0\0\0", 4));
    // If the drive without a revision were left out of the numbering, 2 would mean the CD-RW drive
    // at position 2, whose revision fits, and the upgrade would start on a drive the operator did
    // not pick.
    scenario::Result run = scenario::run(machine({no_revision, cdrom(1), cdrw(2)}), "2\r");
    EXPECT_TRUE(run.screen_has("[1] : VORN    CD-RW RW-8432    ( firmware versin :  )")) << run.screen();
    EXPECT_TRUE(run.screen_has("[2] : VORN    DVD-ROM DV-516   ( firmware versin : D.2A  )"));
    // [2] is the DVD-ROM drive, which does not fit: nothing is written.
    EXPECT_TRUE(run.screen_has(kMismatch));
    // This holds the position, counted from 0, so the answer 2 leaves 1 here.
    EXPECT_EQ(cdrw::CurrentFlashDrive, 1);
    EXPECT_EQ(cdrw::_wPort, 0x1F0);
    EXPECT_EQ(cdrw::_bMSSel, 0xB0);
    EXPECT_FALSE(run.console_has("Updating"));
}

// An entry whose model name is empty (its vendor and product bytes are
// zeros) is not listed and cannot be chosen; the entries after it are
// numbered on without a gap, and only the number printed chooses a drive.
TEST(DriveChoice, PrintedNumberChoosesThatDrivePastAnEntryWithoutAName) {
    sim::DriveConfig nameless = cdrw(0);
    // Built by length because a literal of zeros would end at its first one and give an empty
    // string. The revision stays at its fitting default, which the count checked below relies on.
    nameless.vendor = std::string(8, '\0');
    nameless.product = std::string(16, '\0');
    const std::string dvd = "VORN    DVD-ROM DV-516   ( firmware versin : D.2A  )";
    const std::string cd = "VORN    DVD-ROM DV-516   ( firmware versin : D.3A  )";
    struct Case {
        const char* name;
        std::vector<sim::DriveConfig> drives;
        const char* keys;
        std::vector<std::string> listed;  // in order, numbered from 1
        int chosen;                       // position chosen, -1 refused
    };
    sim::DriveConfig nameless_at_1 = nameless;
    nameless_at_1.position = 1;
    // In the middle rows positions 0, 1 and 2 are occupied but only 0 and 2 are listed, as [1] and
    // [2]. Answer 2 must therefore reach position 2, and 3 is refused although three drives are
    // attached.
    const Case cases[] = {
        {"first_entry_nameless_1_chooses", {nameless, cdrom(2)}, "1\r", {dvd}, 2},
        {"first_entry_nameless_2_refused", {nameless, cdrom(2)}, "2\r", {dvd}, -1},
        {"middle_entry_nameless_2_chooses", {cdrom(0, "D.3A"), nameless_at_1, cdrom(2)}, "2\r", {cd, dvd}, 2},
        {"middle_entry_nameless_3_refused", {cdrom(0, "D.3A"), nameless_at_1, cdrom(2)}, "3\r", {cd, dvd}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Result run = scenario::run(machine(c.drives), c.keys);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.screen_has("there are " + std::to_string(c.listed.size()) + " drives"));
        for (std::size_t i = 0; i < c.listed.size(); ++i)
            EXPECT_TRUE(run.screen_has('[' + std::to_string(i + 1) + "] : " + c.listed[i])) << run.screen();
        // The number after the last listed one must not appear, which would show the nameless
        // entry printed as a row.
        EXPECT_FALSE(run.screen_has('[' + std::to_string(c.listed.size() + 1) + "] :")) << run.screen();
        EXPECT_EQ(cdrw::VornDriveCnt, 1);  // the nameless entry fits, listed or not
        EXPECT_FALSE(run.console_has("Updating"));
        if (c.chosen < 0) {
            EXPECT_TRUE(run.screen_has(kRefusal));
        } else {
            EXPECT_TRUE(run.screen_has(kMismatch));
            EXPECT_EQ(cdrw::CurrentFlashDrive, c.chosen);
        }
    }
}

TEST(RevisionMatch, ComparesCharacters0And1And3IgnoringCase) {
    struct Case {
        const char* revision;
        bool fits;
    };
    const Case cases[] = {
        {"Y.1W", true}, {"y.1w", true}, {"Y.9W", true},  {"Y.1WXYZ", true}, {"Y.1X", false},
        {"Y.1", false}, {"X.1W", false}, {"Y-1W", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cdrw::revision_fits(c.revision), c.fits) << c.revision;
}

TEST(RevisionMatch, MismatchIsRefusedAtTheEnd) {
    for (const char* revision : {"Y.1X", "Y.1"}) {
        SCOPED_TRACE(revision);
        scenario::Result run = scenario::run(machine({cdrw(1, revision)}), "1\r");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.screen_has(std::string(kMismatch) + "\n\n" + kReboot));
        EXPECT_EQ(cdrw::VornDriveCnt, 0);
    }
}

// Quitting at the prompt is enough, because the drives are counted before the question is asked.
// The flag is 1 from two fitting drives on; a single one leaves nothing to repeat for.
TEST(DriveChoice, FittingCountDecidesWhetherTheCycleRepeats) {
    struct Case {
        std::vector<const char*> revisions;
        int count;
        int another;
    };
    const Case cases[] = {{{"D.2A"}, 0, 0}, {{"Y.1W"}, 1, 0}, {{"Y.1W", "y.2w"}, 2, 1}, {{"Y.1W", "D.2A", "Y.3W"}, 2, 1}};
    for (const Case& c : cases) {
        std::vector<sim::DriveConfig> drives;
        int position = 0;
        // Even these DVD-ROM drives count once their revision fits: the model name plays no part
        // in the match.
        for (const char* revision : c.revisions) drives.push_back(cdrom(position++, revision));
        scenario::Result run = scenario::run(machine(drives), "q\r");
        EXPECT_EQ(cdrw::VornDriveCnt, c.count);
        EXPECT_EQ(cdrw::FlashAnotherDrive, c.another);
    }
}

}  // namespace
