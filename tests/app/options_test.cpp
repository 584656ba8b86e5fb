// The host's command line: what each option becomes, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/error_line.h"
#include "app/options.h"
#include "sim/clock.h"

namespace {

using Args = std::vector<std::string>;

TEST(Options, EveryOptionAndTheProgramsArguments) {
    // In C++ source "1\\r" is three characters, 1, backslash and r. The single carriage return
    // expected below therefore shows that parse_options has already decoded the escapes.
    app::Parsed parsed = app::parse_options({"--machine", "pc.toml", "--keys", "1\\r", "--screen", "--dump", "out",
                                             "--report", "r.json", "--trace", "t.txt", "--speed", "2.5", "--budget",
                                             "60", "--firmware", "fw.bin", "--", "a", "--screen", "--"});
    // An ASSERT, because the next line dereferences the optional and the test must end here if it
    // is empty.
    ASSERT_TRUE(parsed.options) << parsed.error;
    const app::Options& o = *parsed.options;
    EXPECT_EQ(o.machine, "pc.toml");
    EXPECT_EQ(o.keys, "1\r");
    EXPECT_TRUE(o.screen);
    EXPECT_EQ(o.dump, "out");
    EXPECT_EQ(o.report, "r.json");
    EXPECT_EQ(o.trace, "t.txt");
    EXPECT_EQ(o.speed, 2.5);
    EXPECT_EQ(o.budget_s, 60.0);
    EXPECT_EQ(o.firmware, "fw.bin");
    // After "--" everything is the program's, options of the host included.
    EXPECT_EQ(o.program_args, (Args{"a", "--screen", "--"}));
    // The count is the three arguments plus one, as a C main counts its own name. Without
    // arguments it is 1, which the defaults test checks.
    EXPECT_EQ(o.program_argc(), 4);
}

TEST(Options, DefaultsRunTheDemoUnpacedOnStandardInput) {
    app::Parsed parsed = app::parse_options({});
    ASSERT_TRUE(parsed.options);
    const app::Options& o = *parsed.options;
    EXPECT_FALSE(o.machine);
    EXPECT_FALSE(o.keys);  // keys come from standard input
    EXPECT_FALSE(o.screen);
    EXPECT_FALSE(o.speed);  // paced only for an operator at a terminal
    EXPECT_FALSE(o.budget_s);
    EXPECT_EQ(o.program_argc(), 1);

    // This assignment replaces the value that o refers to, so the checks from here on go through
    // parsed itself.
    parsed = app::parse_options({"--speed", "max", "--keys", ""});
    ASSERT_TRUE(parsed.options);
    // Unpaced is the value 0, which is not the same as an unset speed. A typed "0" is refused, so
    // max is the spelling that gives it.
    EXPECT_EQ(parsed.options->speed, 0);
    EXPECT_EQ(parsed.options->keys, "");  // no keys at all: input ends at once
}

TEST(Options, HelpPrintsTheUsageAndEnds) {
    app::Parsed parsed = app::parse_options({"--help"});
    // Help yields no options although nothing is wrong. A caller has to look at the status, 0 here
    // and 2 for a refusal, to tell the two apart.
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.status, 0);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // check.
    EXPECT_EQ(parsed.output.rfind("usage: cdrwupd [options] [-- ARG...]", 0), 0u) << parsed.output;
}

TEST(Options, KeyEscapes) {
    struct Case {
        const char* text;
        // A std::string, because decoded keys may contain a NUL.
        std::string keys;
    };
    // The expected text for "\\0x" is given with its length, 2, since a plain literal would end at
    // the leading NUL. The case also shows that \0 takes no digits after it: the x stays a key of
    // its own. Hex digits are taken in either case.
    const Case cases[] = {
        {"1\\r3\\r", "1\r3\r"},
        {"a\\nb\\tc\\\\", "a\nb\tc\\"},
        {"\\0x", std::string("\0x", 2)},
        {"\\x41\\x7f\\xFF", "A\x7f\xff"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so that nothing decoded for one case can make the next one
        // pass.
        std::string keys, error;
        EXPECT_TRUE(app::decode_keys(c.text, keys, error)) << c.text << ": " << error;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

TEST(Options, RefusedWithStatus2AndOneLine) {
    // Each row should be wrong in one way only. The rows with a bad --qemu-limit value carry
    // --qemu, as they would otherwise be refused for its absence and say nothing about the value.
    // 0.0001 is positive and still refused, so being above zero is not enough for a speed.
    const Args cases[] = {
        {"--bogus"},
        {"--machine"},                  // no value
        {"stray"},                      // program arguments need "--"
        {"--speed", "0"},
        {"--speed", "-3"},
        {"--speed", "fast"},
        {"--speed", "inf"},
        {"--speed", "0.0001"},
        {"--budget", "0"},
        {"--qemu-limit", "60"},         // only with --qemu
        {"--qemu", "--qemu-limit", "0"},
        {"--qemu", "--qemu-limit", "soon"},
        {"--keys", "\\q"},              // unknown escape
        {"--keys", "\\x4"},             // one hex digit
        {"--keys", "\\xg0"},
        {"--keys", "end\\"},            // lone backslash
    };
    for (const Args& args : cases) {
        app::Parsed parsed = app::parse_options(args);
        // Names the row in a failure by its first two arguments. The two rows that start with
        // --qemu therefore print alike.
        std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_FALSE(parsed.options) << shown;
        EXPECT_EQ(parsed.status, 2) << shown;
        EXPECT_EQ(parsed.error.rfind("cdrwupd: ", 0), 0u) << shown << ": " << parsed.error;
        // Not even a final newline is allowed in the error text.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << shown << ": " << parsed.error;
    }
}

TEST(Options, EachOptionOnceAndNothingBesideAStopThatItDoesNotUse) {
    struct Case {
        Args args;
        std::string error;  // empty: accepted
    };
    // A repeat is recognised across spellings: "--budget 5" and "--budget=6" are the same option,
    // and -h counts as --help. --channel may be repeated as long as the channel numbers differ. An
    // unwanted option is refused whether it stands before the stop, as --machine does before
    // --help, or after it.
    const Case cases[] = {
        {{"--report", "a.json", "--report", "b.json"}, "cdrwupd: --report: given twice"},
        {{"--budget", "5", "--budget=6"}, "cdrwupd: --budget: given twice"},
        {{"--screen", "--screen"}, "cdrwupd: --screen: given twice"},
        {{"-h", "--help"}, "cdrwupd: --help: given twice"},
        {{"--hardware", "--channel", "1=0x1e8,0x3ee", "--channel", "2=0x168,0x36e"}, ""},
        {{"--hardware", "--channel", "1=0x1e8,0x3ee", "--channel", "1=0x1f0,0x3f6"},
         "cdrwupd: --channel: channel 1 given twice"},
        {{"--list-chips", "--json"}, ""},
        {{"--list-chips", "--machine", "pc.toml"}, "cdrwupd: --machine: not with --list-chips, which takes only --json"},
        {{"--list-chips", "--", "a"}, "cdrwupd: -- ARG...: not with --list-chips, which runs no program"},
        {{"--version", "--report", "r.json"}, "cdrwupd: --report: not with --version, which takes only --image"},
        {{"--version", "--json"}, "cdrwupd: --json: not with --version, which takes only --image"},
        {{"--machine", "x", "--help"}, "cdrwupd: --machine: not with --help, which takes no other option"},
        {{"--help", "--version"}, "cdrwupd: --version: not with --help, which takes no other option"},
        {{"--hardware", "--list-controllers"}, ""},
        {{"--hardware", "--list-controllers", "--report", "r.json"},
         "cdrwupd: --report: not with --list-controllers, which takes only --hardware"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        app::Parsed parsed = app::parse_options(c.args);
        EXPECT_EQ(parsed.error, c.error) << shown;
        // Error text, status and options must agree: an accepted line has no error, status 0 and
        // options, a refused one has its message, status 2 and none.
        EXPECT_EQ(parsed.status, c.error.empty() ? 0 : 2) << shown;
        EXPECT_EQ(parsed.options.has_value(), c.error.empty()) << shown;
    }
}

TEST(Options, AValueOfAnyLengthIsCutInTheErrorLine) {
    // 10 * 1024 * 1024 is the 10485760 in the expected lines. Where "--" or "1=" stands in front,
    // the count is 10485762, because it covers the whole quoted argument.
    const std::string huge(10 * 1024 * 1024, '7');
    struct Case {
        Args args;
        std::string start, end;  // of the line
    };
    const Case cases[] = {
        {{"--speed", huge}, "cdrwupd: --speed: \"777", "…\" (10485760 bytes) is neither a positive number nor max"},
        {{"--budget", huge}, "cdrwupd: --budget: \"777", "…\" (10485760 bytes) is not a positive number of seconds"},
        {{"--" + huge}, "cdrwupd: --777", "… (10485762 bytes): no such option; see --help"},
        {{huge}, "cdrwupd: \"777", "…\" (10485760 bytes) is not an option; the program's own arguments go after --"},
        {{"--hardware", "--channel", "1=" + huge}, "cdrwupd: --channel: \"1=777", "…\" (10485762 bytes) is not CHANNEL=BASE,CTRL"},
    };
    for (const Case& c : cases) {
        app::Parsed parsed = app::parse_options(c.args);
        SCOPED_TRACE(c.start);
        EXPECT_EQ(parsed.status, 2);
        // The searches below fix only the start and a later piece of the line. This bound shows
        // that little of the value is left between them.
        EXPECT_LT(parsed.error.size(), 400u);
        EXPECT_EQ(parsed.error.rfind(c.start, 0), 0u) << parsed.error;
        EXPECT_NE(parsed.error.find(c.end), std::string::npos) << parsed.error;
    }

    // The cut keeps whole UTF-8 characters, and a line of many short values
    // is cut as a whole.
    std::string accents;
    // Each é takes two bytes, so the value is 1 + 300 = 301 bytes. The leading a puts every é at
    // an odd offset: 99 of them end at byte 199, and a cut at 200 would split the next one. Hence
    // the 198 bytes of accents expected below.
    for (int i = 0; i < 150; ++i) accents += "é";
    std::string line = app::error_line("--x: \"a" + accents + "\"");
    EXPECT_EQ(line, "cdrwupd: --x: \"a" + accents.substr(0, 198) + "…\" (301 bytes)");
    std::string many;
    // Each value is far too short to be cut by itself. The 1000 pieces of 4 bytes and the 9 bytes
    // of "cdrwupd: " make the 4009 that the line reports.
    for (int i = 0; i < 1000; ++i) many += "\"v\" ";
    line = app::error_line(many);
    // The allowance of 40 leaves room for the ellipsis and the byte count, which are added after
    // the cut.
    EXPECT_LT(line.size(), app::kErrorLineBytes + 40);
    EXPECT_NE(line.find("… (4009 bytes)"), std::string::npos) << line;
    // A prefix that is already there is not added again, and a newline becomes a space, which
    // keeps the message on one line.
    EXPECT_EQ(app::error_line("cdrwupd: a\nb"), "cdrwupd: a b");
}

TEST(Options, ABudgetIsWholeNanosecondsAndToldAsGiven) {
    EXPECT_EQ(app::parse_options({"--budget", "1e-9"}).options->budget_s, 1e-9);
    app::Parsed parsed = app::parse_options({"--budget", "1e-10"});
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.error, "cdrwupd: --budget: \"1e-10\" is less than the clock's nanosecond");
    struct Case {
        std::uint64_t ns;
        const char* told;
    };
    // The budget is told in plain decimals without an exponent or trailing zeros: 60'000'000'010
    // ns is 60.000000010 s and is shown as 60.00000001, while 1 ns needs all nine decimals.
    for (const Case& c : {Case{1, "0.000000001"}, Case{1'500'000'000, "1.5"}, Case{1800 * sim::kNsPerSecond, "1800"},
                          Case{60'000'000'010, "60.00000001"}})
        EXPECT_EQ(sim::Hang(c.ns).what(), "hang: the run passed its virtual-time budget of " + std::string(c.told) + " s");
}

}  // namespace
