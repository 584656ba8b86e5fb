// Every PC of the table through the run's one path: the outputs checked
// before the PC is built, the drive listing with the report and the summary
// after it, and a backup pass. The real PC runs over a port bus onto a
// simulated PC's IDE channels, so no real port is touched; QEMU's row needs
// qemu-system-x86_64 and is skipped without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/machine_file.h"
#include "app/options.h"
#include "app/pc_table.h"
#include "app/real_run_pc.h"
#include "app/run.h"
#include "realpc/port_bus.h"
#include "sim/machine.h"
#include "tests/peer/need_qemu.h"
#include "tests/realpc/machine_port_bus.h"
#include "tests/support/host_run.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Ports that stop answering after `left` accesses, as a real PC's may:
// the access throws, which the real PC takes as a fault of the PC.
class FailingPortBus final : public realpc::PortBus {
public:
    FailingPortBus(realpc::PortBus& inner, int left) : inner_(inner), left_(left) {}
    realpc::BYTE inb(realpc::WORD port) override { return use().inb(port); }
    void outb(realpc::WORD port, realpc::BYTE value) override { use().outb(port, value); }
    realpc::WORD inw(realpc::WORD port) override { return use().inw(port); }
    void outw(realpc::WORD port, realpc::WORD value) override { use().outw(port, value); }

private:
    realpc::PortBus& use() {
        if (left_-- == 0) throw std::runtime_error("the ports stopped answering");
        return inner_;
    }
    realpc::PortBus& inner_;
    int left_;
};

struct PcCase {
    const char* row;        // the table's name of the PC
    int port_cycle_ns;      // QEMU's drive takes minutes to fail the entry at the default
    const char* listed;     // the first drive's line in the program's list
    int backup_status;      // of a backup of that drive
};
void PrintTo(const PcCase& c, std::ostream* out) { *out << c.row; }

const app::PcRow& table_row(const std::string& name) {
    for (const app::PcRow& row : app::pc_table())
        if (row.name == name) return row;
    throw std::runtime_error("no PC row " + name);
}

class PcLifecycle : public ScratchDirTest, public ::testing::WithParamInterface<PcCase> {
protected:
    PcLifecycle() : ScratchDirTest("cdrw-lifecycle-") {}

    void SetUp() override {
        ScratchDirTest::SetUp();
        if (std::string(GetParam().row) == "QEMU") NEED_QEMU();
        machine_path = (dir / "pc.toml").string();
        std::ofstream(machine_path) << "port_cycle_ns = " << GetParam().port_cycle_ns << "\n"
                                    << "[[drive]]\nposition = 1\ntype = \"cdrw\"\nvendor = \"VORN\"\n"
                                       "product = \"CD-RW RW-8432\"\nrevision = \"Y.1W\"\nchip = \"SST39SF020\"\n"
                                       "[[drive]]\nposition = 2\ntype = \"cdrom\"\nvendor = \"VORN\"\n"
                                       "product = \"DVD-ROM\"\nrevision = \"D.3B\"\n";
    }
    void TearDown() override {
        if (keys_fd >= 0) close(keys_fd);
        ScratchDirTest::TearDown();
    }

    bool real() const { return std::string(GetParam().row) == "real"; }

    // The options of a run that types `keys`: on the real PC through the
    // PC's own keyboard, standard input, which is what it reads, unless the
    // host is to type them (`scripted`, as --keys does on every PC).
    app::Options options(const std::string& keys, bool scripted = false) {
        app::Options o;
        o.firmware = CDRW_PACKED_FIRMWARE;
        if (real() && !scripted) {
            int ends[2];
            EXPECT_EQ(pipe(ends), 0);
            EXPECT_EQ(write(ends[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
            close(ends[1]);
            keys_fd = ends[0];
        } else {
            if (!real()) o.machine = machine_path;
            o.keys = keys;
        }
        return o;
    }

    // The row as the table has it; the real PC's built over the simulated
    // PC of the machine file instead of this PC's ports, on its virtual time.
    app::PcRow row() {
        app::PcRow copy = table_row(GetParam().row);
        auto build = copy.build;
        copy.build = [this, build](const app::Options& o, const app::PcPlan& plan) {
            ++builds;
            if (!real()) return build(o, plan);
            app::PcPlan simulated;
            simulated.machine = sim::MachineConfig{};
            std::string error;
            EXPECT_TRUE(app::load_machine_file(machine_path, *simulated.machine, error)) << error;
            behind = std::make_unique<sim::Machine>(*simulated.machine);
            bus = std::make_unique<hwtest::MachinePortBus>(*behind);
            realpc::PortBus* ports = bus.get();
            if (ports_fail_after >= 0) ports = (failing = std::make_unique<FailingPortBus>(*bus, ports_fail_after)).get();
            app::BuiltPc built;
            built.pc = std::make_unique<app::RealRunPc>(*ports, o.channels, o.record.has_value(), keys_fd, *bus);
            return built;
        };
        return copy;
    }

    struct Ran {
        int status;
        std::string out, err;
    };
    Ran run(const app::Options& o) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = app::run_on(row(), o);
        std::string out = testing::internal::GetCapturedStdout();
        return {status, out, testing::internal::GetCapturedStderr()};
    }

    std::string machine_path;
    int keys_fd = -1;
    int builds = 0;
    std::unique_ptr<sim::Machine> behind;  // the real PC's drives
    std::unique_ptr<hwtest::MachinePortBus> bus;
    int ports_fail_after = -1;  // the real PC's ports stop answering after so many accesses
    std::unique_ptr<FailingPortBus> failing;
};

TEST_P(PcLifecycle, OutputsAreCheckedBeforeThePcIsBuilt) {
    app::Options o = options("q\r");
    o.report = (dir / "no" / "such" / "report.json").string();
    Ran ran = run(o);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(builds, 0);
    EXPECT_NE(ran.err.find("--report"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
    EXPECT_EQ(ran.out, "");
}

TEST_P(PcLifecycle, TheListingTheReportAndTheSummary) {
    app::Options o = options("q\r");
    o.report = (dir / "report.json").string();
    o.screen = true;
    Ran ran = run(o);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(builds, 1);
    EXPECT_NE(ran.out.find(GetParam().listed), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Your choice is not in the above list."), std::string::npos) << ran.out;
    // The final screen, then the summary: on every PC the same.
    EXPECT_NE(ran.out.find("Thanks your using.\n\n>>> Please REBOOT your PC !\n"), std::string::npos) << ran.out;
    std::string summary = "Summary (position, model, revision before, outcome):\n  no drive was chosen\n  report: " +
                          *o.report + "\n";
    ASSERT_GE(ran.out.size(), summary.size());
    EXPECT_EQ(ran.out.substr(ran.out.size() - summary.size()), summary) << ran.out;

    nlohmann::json report = nlohmann::json::parse(host_run::slurp(*o.report));
    EXPECT_EQ(report["schema_version"], 2);
    EXPECT_EQ(report["exit_status"], 0);
    // What only a simulation knows is in the report of a simulated PC alone.
    EXPECT_EQ(report.contains("virtual_time_s"), !real()) << report.dump(2);
    EXPECT_EQ(report.contains("channels"), real()) << report.dump(2);
    ASSERT_TRUE(report["drives"].is_array());
    EXPECT_EQ(report["drives"].size(), 2u) << report.dump(2);
}

TEST_P(PcLifecycle, TheBackupPassReadsTheChipOrSaysWhichStepFailed) {
    app::Options o = options("1\r");
    o.backup = (dir / "backup.bin").string();
    Ran ran = run(o);
    EXPECT_EQ(ran.status, GetParam().backup_status) << ran.err;
    EXPECT_NE(ran.out.find("Backup of the flash of drive [1]; nothing is written to it."), std::string::npos) << ran.out;
    if (GetParam().backup_status == 0) {
        EXPECT_EQ(fs::file_size(*o.backup), 262144u);
        EXPECT_NE(ran.out.find("Saved " + *o.backup + ": SST(SST39SF020), 262144 bytes"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.err, "");
    } else {
        EXPECT_FALSE(fs::exists(*o.backup));
        // QEMU's notes on what its drives leave out come first.
        const std::string failed = "cdrwupd: --backup: failed at the upgrade-mode entry: the drive did not reach upgrade "
                                   "mode; \"" + *o.backup + "\" was not written\n";
        ASSERT_GE(ran.err.size(), failed.size());
        EXPECT_EQ(ran.err.substr(ran.err.size() - failed.size()), failed);
    }
}

// The keys the host types (--keys), and --require-upgrade's status for a
// run that upgraded nothing: the drive listed second does not fit.
TEST_P(PcLifecycle, ScriptedKeysAndARunThatUpgradedNoDrive) {
    app::Options o = options("2\r", true);
    o.require_upgrade = true;
    Ran ran = run(o);
    EXPECT_EQ(ran.status, 7) << ran.err;
    EXPECT_NE(ran.out.find("Please slect one dirve for upgrade ( q : quit ) : 2\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("2 ch2 master"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("refused: revision does not fit\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("cdrwupd: --require-upgrade: no drive was upgraded\n"), std::string::npos) << ran.err;
}

// --position answers the prompt with the number its drive is listed under,
// and --verify reads that drive's flash as the backup does: the drive's
// old firmware is not the image.
TEST_P(PcLifecycle, PositionAndVerifyOnTheChosenDrive) {
    app::Options o = options("", true);
    o.keys.reset();
    o.position = 1;
    o.verify = CDRW_PACKED_FIRMWARE;
    Ran ran = run(o);
    EXPECT_EQ(ran.status, GetParam().backup_status == 0 ? 6 : GetParam().backup_status) << ran.err;
    EXPECT_NE(ran.out.find("Please slect one dirve for upgrade ( q : quit ) : 1\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Comparison of the flash of drive [1]; nothing is written to it."), std::string::npos) << ran.out;
    if (GetParam().backup_status == 0)
        EXPECT_NE(ran.out.find("The flash differs from " + *o.verify), std::string::npos) << ran.out;
    else
        EXPECT_NE(ran.err.find("cdrwupd: --verify: failed at the upgrade-mode entry"), std::string::npos) << ran.err;

    o.position = 2;  // listed, but does not fit
    ran = run(o);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out.find("Comparison of"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("cdrwupd: --position 2: the drive at position 2 (ch2 master), revision \"D.3B\""),
              std::string::npos)
        << ran.err;
}

const PcCase kSimulated{"simulated", 1000, "[1] : VORN    CD-RW RW-8432    ( firmware versin : Y.1W", 0};
// QEMU's drive has no upgrade mode.
const PcCase kQemu{"QEMU", 1000000, "[1] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.1W", 5};
const PcCase kReal{"real", 1000, "[1] : VORN    CD-RW RW-8432    ( firmware versin : Y.1W", 0};

std::string case_name(const ::testing::TestParamInfo<PcCase>& param_info) { return param_info.param.row; }

INSTANTIATE_TEST_SUITE_P(EveryPc, PcLifecycle, ::testing::Values(kSimulated, kQemu, kReal), case_name);

// A PC with a recorder writes the drives its discovery found as a machine
// file, which the simulated PC takes.
class PcRecording : public PcLifecycle {};

TEST_P(PcRecording, TheRecordingIsAMachineFileOfTheDrivesFound) {
    const app::PcRow& pc = table_row(GetParam().row);
    ASSERT_NE(std::find(pc.only_with.begin(), pc.only_with.end(), "--record"), pc.only_with.end());
    app::Options o = options("");
    o.record = (dir / "recorded.toml").string();
    Ran ran = run(o);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("Recorded the drives in " + *o.record + "\n"), std::string::npos) << ran.out;
    sim::MachineConfig recorded;
    std::string error;
    ASSERT_TRUE(app::load_machine_file(*o.record, recorded, error)) << error;
    ASSERT_EQ(recorded.drives.size(), 2u) << host_run::slurp(*o.record);
    EXPECT_EQ(recorded.drives[0].position, 1);
    EXPECT_EQ(recorded.drives[0].revision, "Y.1W");
    EXPECT_EQ(recorded.drives[1].position, 2);
    EXPECT_EQ(recorded.drives[1].revision, "D.3B");
}

// A discovery that a fault of the PC cut short records nothing: no file,
// and no line that says the drives were recorded.
TEST_P(PcRecording, ADiscoveryCutShortByAFaultOfThePcLeavesNoFile) {
    app::Options o = options("");
    o.record = (dir / "recorded.toml").string();
    ports_fail_after = 40;
    Ran ran = run(o);
    EXPECT_NE(ran.status, 0);
    EXPECT_NE(ran.err.find("the ports stopped answering"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("Recorded the drives"), std::string::npos) << ran.out;
    EXPECT_FALSE(fs::exists(*o.record));
}

INSTANTIATE_TEST_SUITE_P(EveryPcWithARecorder, PcRecording, ::testing::Values(kReal), case_name);

// The table's rules: an option that goes with one PC alone is refused
// without it and taken with it; an option a PC has no use for is refused
// with it; and two PCs at once are refused.
TEST(PcTable, EachRowsOptionsGoWithItAlone) {
    auto error = [](const std::vector<std::string>& args) { return app::parse_options(args).error; };
    auto value_for = [](std::string_view name) -> std::vector<std::string> {
        if (name == "--channel") return {"--channel", "1=0x1e8,0x3ee"};
        if (name == "--qemu-limit") return {"--qemu-limit", "60"};
        if (name == "--record") return {"--record", "pc.toml"};
        if (name == "--keys") return {"--keys", "1\\r"};
        if (name == "--speed") return {"--speed", "2"};
        if (name == "--budget") return {"--budget", "60"};
        if (name == "--list-controllers") return {"--list-controllers"};
        return {std::string(name), "x"};
    };
    std::vector<std::string> picked;
    for (const app::PcRow& row : app::pc_table()) {
        SCOPED_TRACE(std::string(row.name));
        if (row.option.empty()) {
            EXPECT_TRUE(row.only_with.empty() && row.refuses.empty());
            continue;
        }
        picked.emplace_back(row.option);
        for (std::string_view name : row.only_with) {
            std::vector<std::string> args = value_for(name);
            EXPECT_EQ(error(args), "cdrwupd: " + std::string(name) + ": only with " + std::string(row.option));
            args.insert(args.begin(), std::string(row.option));
            EXPECT_EQ(error(args), "");
        }
        for (std::string_view name : row.refuses) {
            std::vector<std::string> args = value_for(name);
            EXPECT_TRUE(app::parse_options(args).options) << name;
            args.insert(args.begin(), std::string(row.option));
            EXPECT_EQ(error(args), "cdrwupd: " + std::string(row.option) + ": " + std::string(name) + " " +
                                       std::string(row.refused_because));
        }
        app::Parsed parsed = app::parse_options({std::string(row.option)});
        ASSERT_TRUE(parsed.options);
        EXPECT_EQ(&app::pc_row(*parsed.options), &row);
    }
    EXPECT_EQ(&app::pc_row(*app::parse_options({}).options), &app::pc_table().front());
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(error(picked), "cdrwupd: --qemu: not with --hardware");
}

}  // namespace
