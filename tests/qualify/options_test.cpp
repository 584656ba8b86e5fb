// The command line of a qualification: what it takes, and one line for
// each thing it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/qualify/qualify.h"
#include "app/qualify/qualify_options.h"
#include "sim/chip_catalogue.h"

namespace {

using namespace app::qualify;

// Feeds argument lists straight to the parser and checks what it fills in or how it refuses,
// without running a qualification. A parse gives either a set of options or an error string, so
// the accepting test asserts that options exist before reading them, and the refusing test expects
// none plus one exact message. wants_qualify is tested on its own, because it looks at the same
// arguments to decide whether they ask for a qualification at all.
TEST(QualifyOptions, TakesWhatTheReadmeShows) {
    // The list mixes the accepted spellings: a value as the next argument, a value after "=", and
    // a chip given by name or by a pair of IDs. 0xDA/0x45 must resolve to the same table index as
    // W29C020CP. --results is there because --shard is refused without it.
    QualifyParsed parsed = parse_qualify_options({"--qualify", "--image", "r.bin", "--chips", "SST39SF020,0xDA/0x45",
                                                  "--revisions", "Y.1W,y.2w,Y.3W", "--shard", "2/4", "-j", "3",
                                                  "--results", "out", "--matrix=faults,pc"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const QualifyOptions& o = *parsed.options;
    EXPECT_EQ(o.image, "r.bin");
    EXPECT_EQ(o.chips, (std::vector<int>{sim::find_chip("SST39SF020"), sim::find_chip("W29C020CP")}));
    EXPECT_EQ(o.revisions, (std::vector<std::string>{"Y.1W", "y.2w", "Y.3W"}));
    EXPECT_EQ(o.shard, 2u);
    EXPECT_EQ(o.shards, 4u);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.matrix, "faults,pc");

    // The same merge is parsed with and without -j8, so the refusal can only come from that
    // option. It also shows the number joined to -j.
    parsed = parse_qualify_options({"--merge", "a", "b/", "c.jsonl", "--html", "q.html", "-j8"});
    EXPECT_FALSE(parsed.options) << "-j with --merge";
    parsed = parse_qualify_options({"--merge", "a", "b/", "c.jsonl", "--html", "q.html"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->merge_inputs, (std::vector<std::string>{"a", "b/", "c.jsonl"}));
    // The seed is 2^64 - 1, the largest unsigned 64-bit value; parsing through a signed or
    // narrower type would refuse or change it.
    parsed = parse_qualify_options({"--qualify", "--random", "50", "--seed", "18446744073709551615"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->seed, 18446744073709551615ull);
}

TEST(QualifyOptions, RefusesWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Companion options are supplied where their absence would be refused too: 5/4 comes with
    // --results, so the message must be about K > N, while 1/4 stands without it to get the other
    // refusal. "-3" must be taken as the value of --random, not as an option, and -j is reported
    // under its long name.
    const Case cases[] = {
        {{"--qualify", "--matrix", "faults,disks"},
         "cdrwupd: --matrix: \"disks\" is not a part of the matrix (default, full, or parts of chips, flash, faults, pc)"},
        {{"--qualify", "--chips", "SST39SF02"},
         "cdrwupd: --chips: \"SST39SF02\" is not in the chip table (did you mean SST39SF020, SST39VF020 or "
         "SST39SF040?); cdrwupd --list-chips shows them all"},
        {{"--qualify", "--chips", "SST39SF020,sst39sf020"}, "cdrwupd: --chips: \"sst39sf020\" is named twice"},
        {{"--qualify", "--revisions", "Y.1WX"},
         "cdrwupd: --revisions: \"Y.1WX\" is not a drive revision (1 to 4 printable characters)"},
        {{"--qualify", "--shard", "5/4", "--results", "r"},
         "cdrwupd: --shard: \"5/4\" is not K/N with 1 <= K <= N (the K-th of N slices)"},
        {{"--qualify", "--shard", "1/4"}, "cdrwupd: --shard: only with --results DIR, which --merge reads"},
        {{"--qualify", "--shard", "1/4", "--results", "r", "--html", "q.html"},
         "cdrwupd: --html: not with --shard; give it to --merge of the shards"},
        {{"--qualify", "-j", "0"}, "cdrwupd: --jobs: \"0\" is not a number of workers (1 to 4096)"},
        {{"--qualify", "--seed", "3"}, "cdrwupd: --seed: only with --random COUNT"},
        {{"--qualify", "--random", "10", "--matrix", "full"}, "cdrwupd: --matrix: not with --random, which draws its own PCs"},
        {{"--qualify", "--random", "-3"}, "cdrwupd: --random: \"-3\" is not a number of PCs (1 to 10000000)"},
        {{"--merge"}, "cdrwupd: --merge: missing its RESULTS (results files or folders)"},
        {{"--merge", "a", "--qualify"}, "cdrwupd: --merge: not with --qualify; it merges the results of one"},
        {{"--merge", "a", "--chips", "SST39SF020"}, "cdrwupd: --chips: not with --merge, whose results name what was run"},
        {{"--qualify", "--keys", "1\\r"}, "cdrwupd: --keys: not with --qualify or --merge, which make their own PCs"},
        {{"--qualify", "--matirx", "full"}, "cdrwupd: --matirx: no such option (did you mean --matrix?); see --help"},
        {{"--qualify", "--qualify"}, "cdrwupd: --qualify: given twice"},
        {{"--qualify", "--", "x"}, "cdrwupd: -- ARG...: not with a qualification, which types its own keys and arguments"},
        {{"--qualify", "--image-sha256", "abc"},
         "cdrwupd: --image-sha256: \"abc\" is not a SHA-256: 64 hex digits, as sha256sum prints them"},
        {{"--qualify", "--results="}, "cdrwupd: --results: an empty path"},
    };
    for (const Case& c : cases) {
        QualifyParsed parsed = parse_qualify_options(c.args);
        // EXPECT lets the loop go on after a mismatch, so one run shows each differing message.
        EXPECT_FALSE(parsed.options) << c.error;
        EXPECT_EQ(parsed.error, c.error);
    }
}

// Help or version wins over --qualify in either order, and anything after "--" does not count as
// an option of the host.
TEST(QualifyOptions, HelpAndVersionStandAlone) {
    EXPECT_TRUE(wants_qualify({"--qualify"}));
    EXPECT_TRUE(wants_qualify({"--merge", "a"}));
    EXPECT_FALSE(wants_qualify({"--qualify", "--help"}));
    EXPECT_FALSE(wants_qualify({"--version", "--qualify"}));
    EXPECT_FALSE(wants_qualify({"--", "--qualify"}));  // the program's own argument
}

}  // namespace
