// What the operator types at the drive prompt: each answer is refused or
// taken as the reading of one decimal number gives, no answer waits for
// ever, and only the drive chosen is upgraded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/atapi_drive.h"
#include "sim/flash_chip.h"
#include "harness/scenario.h"

namespace {

// Listed as [1] a fitting CD-RW drive, [2] a DVD-ROM drive that does not
// fit, [3] a second fitting CD-RW drive.
constexpr int kFirst = 1;
constexpr int kThird = 3;

enum class Verdict { Refused, Mismatch, Upgraded };

struct Answer {
    const char* name;
    std::string keys;
    Verdict outcome;
    int upgraded = 0;  // the position of the drive upgraded
};

std::vector<Answer> answers() {
    using namespace std::string_literals;
    return {
        {"number", "1\r", Verdict::Upgraded, kFirst},
        {"empty_lines_then_a_number", "\r\r   \r3\r", Verdict::Upgraded, kThird},
        {"letter", "q\r", Verdict::Refused},
        {"plus_sign", "+3\r", Verdict::Upgraded, kThird},
        {"minus_sign", "-3\r", Verdict::Refused},
        {"sign_alone", "+\r", Verdict::Refused},
        {"trailing_text_on_a_listed_drive", "3abc\r", Verdict::Upgraded, kThird},
        {"trailing_text_on_a_drive_that_does_not_fit", "2abc\r", Verdict::Mismatch},
        {"trailing_text_on_no_listed_number", "4abc\r", Verdict::Refused},
        // The rest of the answer line goes with the answer: the repeated
        // cycle's prompt does not take the "1".
        {"second_number_on_the_line", "3 1\r", Verdict::Upgraded, kThird},
        {"wraps_to_3_in_16_bits", "65539\r", Verdict::Refused},
        {"wraps_to_3_in_32_bits", "4294967299\r", Verdict::Refused},
        {"beyond_64_bits", "99999999999999999999999\r", Verdict::Refused},
        {"nul_before_the_number", "\0"s "3\r", Verdict::Upgraded, kThird},
        {"control_keys_before_the_number", "\x1b\t\x03" "3\r", Verdict::Upgraded, kThird},
        {"backspace_over_a_digit", "1\b3\r", Verdict::Upgraded, kThird},
        {"end_of_input", "", Verdict::Refused},
        {"end_of_input_after_empty_lines", "\r\r", Verdict::Refused},
    };
}

TEST(OperatorInput, EachAnswerIsReadAsOneDecimalNumber) {
    const sim::MachineConfig config = scenario::machine(
        {scenario::cdrw(kFirst), scenario::cdrom(2), scenario::cdrw(kThird, "y.2w", "W29C020CP")});
    for (const Answer& answer : answers()) {
        SCOPED_TRACE(answer.name);
        std::vector<std::uint8_t> old_flash[4];
        scenario::Result run = scenario::run(config, answer.keys, 1, [&](sim::Machine& pc) {
            for (int position : {kFirst, kThird})
                old_flash[position] = dynamic_cast<sim::AtapiDrive*>(pc.device(position))->chip()->contents();
        });
        ASSERT_FALSE(run.hang);
        EXPECT_EQ(run.status, 0);
        // Two drives fit, so an upgrade is followed by a second cycle, whose
        // prompt meets the end of input.
        const std::string& console = run.console;
        const std::string discovery = "Detecting CD-ROM drives";
        const std::size_t second_cycle = console.find(discovery, console.find(discovery) + 1);
        const std::string first = console.substr(0, second_cycle);
        EXPECT_NE(first.find("\nPlease slect one dirve for upgrade ( q : quit ) : "), std::string::npos);
        EXPECT_EQ(first.find("Your choice is not in the above list. Thanks your using.") != std::string::npos,
                  answer.outcome == Verdict::Refused);
        EXPECT_EQ(first.find("The Firmware Version is different. Please use the same model firmware") != std::string::npos,
                  answer.outcome == Verdict::Mismatch);
        EXPECT_EQ(first.find("Finished!") != std::string::npos, answer.outcome == Verdict::Upgraded);
        if (answer.outcome == Verdict::Upgraded) {
            ASSERT_NE(second_cycle, std::string::npos);
            EXPECT_TRUE(console.ends_with("( q : quit ) : Your choice is not in the above list. Thanks your using. \n"
                                          "\n>>> Please REBOOT your PC !\n"));
        } else {
            EXPECT_EQ(second_cycle, std::string::npos);
        }
        for (int position : {kFirst, kThird}) {
            SCOPED_TRACE(position);
            const std::vector<std::uint8_t>& flash =
                dynamic_cast<sim::AtapiDrive*>(run.machine->device(position))->chip()->contents();
            if (position == answer.upgraded) {
                EXPECT_TRUE(std::equal(scenario::packed_firmware().begin(), scenario::packed_firmware().end(),
                                       flash.begin()));
            } else {
                EXPECT_EQ(flash, old_flash[position]);
            }
        }
    }
}

}  // namespace
