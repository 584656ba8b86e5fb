// The host's command line: what each option becomes, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

using Args = std::vector<std::string>;

// Calls the command line parser and the key decoder directly, without starting a run. A parse
// gives either a filled options value or none, and in the second case a status with the usage text
// or an error: 0 for help, 2 for a refusal. Options that were not given stay empty, which the
// tests keep apart from options given an empty or zero value.
TEST(Options, EveryOptionAndTheProgramsArguments) {
    app::Parsed parsed = app::parse_options({"--machine", "pc.toml", "--keys", "1\\r", "--screen", "--dump", "out",
                                             "--report", "r.json", "--trace", "t.txt", "--speed", "2.5", "--budget",
                                             "60", "--firmware", "fw.bin", "--", "a", "--screen", "--"});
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
    // Three arguments and the program name. Only the first "--" separates; the second is passed
    // on.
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

    // An empty key text is a value of its own: it must not fall back to standard input as a
    // missing --keys does.
    parsed = app::parse_options({"--speed", "max", "--keys", ""});
    ASSERT_TRUE(parsed.options);
    // 0 stands for max and differs from no speed at all. It cannot be typed as a number, since
    // "--speed 0" is refused.
    EXPECT_EQ(parsed.options->speed, 0);
    EXPECT_EQ(parsed.options->keys, "");  // no keys at all: input ends at once
}

TEST(Options, HelpPrintsTheUsageAndEnds) {
    // Help ends the parse without options even though a valid option came before it.
    app::Parsed parsed = app::parse_options({"--machine", "x", "--help"});
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.output.rfind("usage: cdrwupd [options] [-- ARG...]", 0), 0u) << parsed.output;
}

TEST(Options, KeyEscapes) {
    struct Case {
        const char* text;
        std::string keys;
    };
    // The doubled backslashes reach the decoder as single ones. The expected text with a NUL needs
    // its length of 2, as a plain literal would end at the NUL. Hex digits are taken in either
    // case.
    const Case cases[] = {
        {"1\\r3\\r", "1\r3\r"},
        {"a\\nb\\tc\\\\", "a\nb\tc\\"},
        {"\\0x", std::string("\0x", 2)},
        {"\\x41\\x7f\\xFF", "A\x7f\xff"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        std::string keys, error;
        EXPECT_TRUE(app::decode_keys(c.text, keys, error)) << c.text << ": " << error;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

TEST(Options, RefusedWithStatus2AndOneLine) {
    // Each list needs at least one entry, because the failure text below uses the first. Being
    // positive is not enough for a speed: 0.0001 is refused too.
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
        std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_FALSE(parsed.options) << shown;
        EXPECT_EQ(parsed.status, 2) << shown;
        EXPECT_EQ(parsed.error.rfind("cdrwupd: ", 0), 0u) << shown << ": " << parsed.error;
        // The message itself carries no newline, so it stays one line when printed.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << shown << ": " << parsed.error;
    }
}

}  // namespace
