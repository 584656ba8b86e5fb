// --firmware names the packed firmware the report compares each flash with,
// --image the release file to run with: anything but one regular file of
// the right size is refused before the run starts, with status 2 and one
// line, and a device or a FIFO is never read (it would block or never end).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class FirmwareOption : public ScratchDirTest {
protected:
    FirmwareOption() : ScratchDirTest("cdrw-firmware-") {}

    // What no option may read: a folder, a FIFO, and a gigabyte that takes
    // no room, to be refused by its size and never read.
    void SetUp() override {
        ScratchDirTest::SetUp();
        fs::create_directory(dir / "folder");
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        host_run::write_bytes(dir / "huge.bin", {});
        ASSERT_EQ(truncate((dir / "huge.bin").c_str(), off_t{1} << 30), 0);
    }
};

TEST_F(FirmwareOption, AnythingButOneFirmwareIsRefusedBeforeTheRun) {
    host_run::write_bytes(dir / "short.bin", std::vector<std::uint8_t>(1000, 0xFF));
    host_run::write_bytes(dir / "one_more.bin", std::vector<std::uint8_t>(262145, 0xFF));
    struct Case {
        fs::path firmware;
        std::string problem;
    };
    const Case cases[] = {
        {dir / "folder", "cannot be read (Is a directory)"},
        {"/proc/self/mem", "cannot be read (Input/output error)"},
        {"/dev/zero", "is not a regular file (a character device)"},
        {dir / "fifo", "is not a regular file (a FIFO)"},
        {dir / "short.bin", "is 1000 bytes; a firmware file is exactly 262144"},
        {dir / "one_more.bin", "is larger than 262144 bytes; a firmware file is exactly 262144"},
        {dir / "huge.bin", "is larger than 262144 bytes; a firmware file is exactly 262144"},
    };
    const fs::path report = dir / "report.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware.string());
        host_run::Outcome run = host_run::run(
            CDRW_UPDATER, {"--report", report.string(), "--firmware", c.firmware.string(), "--keys", "q\r"}, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "cdrwupd: --firmware: \"" + c.firmware.string() + "\" " + c.problem + "\n");
        EXPECT_EQ(run.out, "");  // the program never started
        EXPECT_FALSE(fs::exists(report));
    }
}

TEST_F(FirmwareOption, AReleaseFileThatIsNoRegularFileIsRefusedUnread) {
    struct Case {
        fs::path image;
        std::string problem;
    };
    const Case cases[] = {
        {dir / "folder", " cannot be read (Is a directory)"},
        {"/dev/zero", " is not a regular file (a character device)"},
        {dir / "fifo", " is not a regular file (a FIFO)"},
        {dir / "huge.bin", " is larger than 262497 bytes; a release file is exactly 262497"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.string());
        for (const std::vector<std::string>& extra : {std::vector<std::string>{"--keys", "q\r"}, {"--version"}}) {
            std::vector<std::string> args = {"--image", c.image.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            host_run::Outcome run = host_run::run(CDRW_UPDATER, args, dir);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, "cdrwupd: --image: \"" + c.image.string() + "\"" + c.problem + "\n");
            EXPECT_EQ(run.out, "");
        }
    }
}

}  // namespace
