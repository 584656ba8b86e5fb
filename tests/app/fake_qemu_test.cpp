// cdrwupd --qemu with a stand-in QEMU on PATH that breaks the protocol at
// the start or answers too slowly: status 4, one line, nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class FakeQemuRun : public ScratchDirTest {
protected:
    FakeQemuRun() : ScratchDirTest("cdrw-fake-qemu-run-") {}

    // The updater with QEMU this script, and TMPDIR a folder of the test's.
    host_run::Outcome run_with(const std::string& script, const std::vector<std::string>& options) {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "tmp");
        fs::path qemu = dir / "bin" / "qemu-system-x86_64";
        std::ofstream(qemu) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(qemu, fs::perms::owner_all);
        std::ofstream(dir / "empty.toml") << "port_cycle_ns = 1000\n";
        std::vector<std::string> args = {"--qemu", "--machine", (dir / "empty.toml").string(), "--keys", "q\r"};
        args.insert(args.end(), options.begin(), options.end());
        std::string program = "env PATH=" + host_run::quote((dir / "bin").string() + ":/usr/bin:/bin") +
                              " TMPDIR=" + host_run::quote((dir / "tmp").string()) + " " + CDRW_UPDATER;
        return host_run::run(program, args, dir);
    }
};

TEST_F(FakeQemuRun, EndsWithStatus4AndOneLine) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> options;
        const char* error;
    };
    const Case cases[] = {
        {"interrupt_line_then_nonsense", "echo 'IRQ raise 14'; read c; echo HELLO; exec cat >/dev/null", {},
         "cdrwupd: --qemu: QEMU answered \"irq_intercept_in ioapic\" with a line outside the protocol: \"HELLO\""},
        {"slow_answers", "while read c; do sleep 0.1; case \"$c\" in in*) echo 'OK 0x50';; *) echo OK;; esac; done",
         {"--qemu-limit", "0.3"},
         "cdrwupd: --qemu: the run stopped: QEMU took more than 300 ms to answer, its time limit for the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_run::Outcome run = run_with(c.script, c.options);
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, std::string(c.error) + "\n");
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // QEMU's private folder is gone
    }
}

}  // namespace
