// Whole qualifications by the executable: the built-in image on the default
// matrix (run once), a drive family it qualifies for, the 64 KB chip named,
// a release whose pattern fits none of the family's revisions, and builds of
// the program with a fault put in on purpose, which must fail to qualify.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/host_run.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using host_run::Outcome;
using nlohmann::json;

class Qualify : public ScratchDirTest {
protected:
    Qualify() : ScratchDirTest("cdrw-qualify-") {}

    Outcome run(const std::vector<std::string>& args, const std::string& updater = CDRW_UPDATER) {
        return host_run::run(updater, args, dir);
    }
    json report(const std::string& name) { return json::parse(host_run::slurp(dir / name)); }
};

std::set<std::string> failing_properties(const json& report, const std::string& column) {
    std::set<std::string> properties;
    for (const json& cell : report["cells"])
        if (cell["column"] == column)
            for (const json& failure : cell["failed"]) properties.insert(failure["property"].get<std::string>());
    return properties;
}

TEST_F(Qualify, TheBuiltInImageOnTheDefaultMatrix) {
    Outcome outcome = run({"--qualify", "--results", (dir / "results").string(), "--report", (dir / "q.json").string(),
                           "--html", (dir / "q.html").string()});
    ASSERT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.err;
    const json q = report("q.json");
    const json& verdict = q["verdict"];
    EXPECT_EQ(outcome.status, verdict["qualified"].get<bool>() ? 0 : 1);
    EXPECT_EQ(q["cells"].size(), q["matrix"]["size"].get<std::size_t>());
    // The updater is honest in every cell.
    EXPECT_EQ(verdict["failing_cells"], json::array()) << outcome.out;

    for (const json& row : verdict["rows"]) {
        SCOPED_TRACE(row["chip"].get<std::string>());
        if (row["chip"] == "MXIC(MX29F512T)") {
            // Too small for the image: the program's own error before any erase, and no drive of the family.
            EXPECT_EQ(row["verdict"], "refused honestly");
            EXPECT_FALSE(row["required"].get<bool>());
        } else {
            EXPECT_TRUE(row["required"].get<bool>());
            EXPECT_NE(row["verdict"], "refused honestly");
        }
    }
    EXPECT_NE(outcome.out.find("MXIC(MX29F512T)         eer  ee"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("  refused honestly (not required)\n"), std::string::npos) << outcome.out;

    // A row that does not qualify is held back by fault-free cells that
    // ended with the program's own error, each written out to be rerun; the
    // rerun ends the same way.
    std::set<std::size_t> holding;
    for (const json& index : verdict["holding_cells"]) holding.insert(index.get<std::size_t>());
    for (const json& cell : q["cells"]) {
        if (!holding.count(cell["index"].get<std::size_t>())) continue;
        SCOPED_TRACE(cell["column"].get<std::string>());
        EXPECT_EQ(cell["outcome"], "error");
        // Rerun in the results folder, where its machine file is.
        EXPECT_EQ(cell["reproduce"].get<std::string>().rfind("cdrwupd --machine 'failing/cell-", 0), 0u) << cell["reproduce"];
    }
    if (!holding.empty()) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "cell-%05zu", *holding.begin());
        const fs::path script = dir / "results" / "failing" / (std::string(stem) + ".sh");
        ASSERT_TRUE(fs::exists(script));
        const int recorded = [&] {
            for (const json& cell : q["cells"])
                if (cell["index"] == *holding.begin()) return cell["status"].get<int>();
            return -1;
        }();
        Outcome rerun = host_run::run("sh", {script.string()}, dir);
        EXPECT_EQ(rerun.status, recorded) << rerun.out << rerun.err;
    }
    // One JSON line per cell after the header.
    const std::string results = host_run::slurp(dir / "results" / "results.jsonl");
    EXPECT_EQ(static_cast<std::size_t>(std::count(results.begin(), results.end(), '\n')), q["cells"].size() + 1);
    EXPECT_NE(host_run::slurp(dir / "q.html").find("data-i=\"0\""), std::string::npos);
}

TEST_F(Qualify, AFamilyOfByteProgramChipsQualifies) {
    Outcome outcome = run({"--qualify", "--chips", "SST39SF020,HY29F002T", "--report", (dir / "q.json").string()});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("\nQUALIFIED: the built-in image (revisions Y.*W) passes all "), std::string::npos)
        << outcome.out;
    for (const json& row : report("q.json")["verdict"]["rows"]) EXPECT_EQ(row["verdict"], "qualified") << row;
}

TEST_F(Qualify, TheSmallChipNamedDoesNotQualify) {
    Outcome outcome = run({"--qualify", "--chips", "MX29F512T", "--matrix", "chips,faults"});
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("  MXIC(MX29F512T), which the drive family carries, is refused honestly: the program "
                               "ends with \"flash size is smaller then the selected address!\" before erasing\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(outcome.out.find("Failing cells"), std::string::npos) << outcome.out;
}

TEST_F(Qualify, AReleaseWhosePatternFitsNoneOfTheRevisions) {
    const std::string release = (dir / "q-release.bin").string();
    Outcome packed = host_run::run(CDRW_FWPACK, {"--release", CDRW_PACKED_FIRMWARE, ".8/Q1Z8 8", release}, dir);
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_NE(packed.out.find("revisions Q.*Z"), std::string::npos) << packed.out;
    Outcome outcome = run({"--qualify", "--image", release, "--chips", "SST39SF020", "--matrix", "chips", "--results",
                           (dir / "results").string()});
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("  the release's revision pattern Q.*Z fits none of the revisions the drive family "
                               "carries (Y.1W, y.2w)\n"),
              std::string::npos)
        << outcome.out;
    // The cells that show it: the drives of each revision, refused, each with its rerun.
    EXPECT_NE(outcome.out.find("Fault-free cells that keep a required row from qualifying (2):\n"
                               "  cell 0: SST(SST39SF020), fault-free\n    ended: refused \"revision does not fit\" "
                               "(status 0)\n    rerun: "),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("  cell 1: SST(SST39SF020), revision y.2w\n    ended: refused \"revision does not fit\""),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find(" --image '" + release + "'"), std::string::npos) << outcome.out;
    EXPECT_TRUE(fs::exists(dir / "results" / "failing" / "cell-00001.toml"));
}

TEST_F(Qualify, BuildsWithAFaultPutInDoNotQualify) {
    struct Case {
        const char* updater;
        std::vector<std::pair<std::string, std::set<std::string>>> cells;  // column, properties that fail
    };
    const Case cases[] = {
        // Without the read-back a spoilt write sector is reported as finished.
        {CDRW_BROKEN_SKIP_VERIFY_UPDATER,
         {{"bad_write 10", {"finished_iff_image"}}, {"bad_write 1 in window 2", {"finished_iff_image"}}}},
        // One retry too many upgrades where the eleventh failure must end the run.
        {CDRW_BROKEN_EXTRA_RETRY_UPDATER,
         {{"erase_fail 121", {"fixed_outcome"}}, {"bad_write 11", {"fixed_outcome"}}, {"stuck_busy 11", {"fixed_outcome"}},
          {"erase_fail 120", {}}, {"bad_write 10", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updater);
        Outcome outcome = run({"--qualify", "--chips", "SST39SF020", "--matrix", "faults", "--report",
                               (dir / "q.json").string()},
                              c.updater);
        EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out.find("\nNOT QUALIFIED: "), std::string::npos) << outcome.out;
        const json q = report("q.json");
        for (const auto& [column, properties] : c.cells) EXPECT_EQ(failing_properties(q, column), properties) << column;
    }
}

TEST_F(Qualify, HostProblemsEndWithStatus2AndOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--qualify", "--results", (dir / "no" / "such").string()},
         "cdrwupd: --results: \"" + (dir / "no" / "such").string() + "\" cannot be made: its parent folder does not exist\n"},
        {{"--qualify", "--image", (dir / "none.bin").string()}, ""},
        {{"--matrix", "full"}, "cdrwupd: --matrix: only with --qualify\n"},
        {{"--merge", (dir / "missing").string()}, ""},
    };
    for (const Case& c : cases) {
        Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 2) << outcome.out;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        if (!c.error.empty()) {
            EXPECT_EQ(outcome.err, c.error);
        }
        EXPECT_EQ(outcome.out, "");
    }
}

}  // namespace
