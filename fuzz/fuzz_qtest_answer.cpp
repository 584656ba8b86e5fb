// The reader of QEMU's qtest answers: every line is either refused with a
// reason or taken as exactly one of the answers the protocol allows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "qemupc/qtest_answer.h"

namespace {

void check_line(std::string_view line) {
    qemupc::QtestAnswer answer;
    std::string error;
    if (!qemupc::parse_answer(line, answer, error)) {
        if (error.empty()) fuzzing::fail("a refused line without a reason");
        // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it
        // is unsigned, the second catches it.
        for (char c : error)
            if (c < 0x20 || c > 0x7E) fuzzing::fail("a reason with a control byte in it");
        return;
    }
    using Kind = qemupc::QtestAnswer::Kind;
    switch (answer.kind) {
    case Kind::Ok:
        if (!line.starts_with("OK")) fuzzing::fail("an OK taken from another line");
        // A value must be present exactly when something follows the two letters: "OK" alone has
        // size 2 and must carry none, while "OK 0x50" has size 7 and must carry one.
        if (answer.has_value != (line.size() > 2)) fuzzing::fail("an OK value taken from nothing");
        break;
    case Kind::Fail:
        if (!line.starts_with("FAIL")) fuzzing::fail("a FAIL taken from another line");
        break;
    case Kind::IrqRaise:
    case Kind::IrqLower:
        if (!line.starts_with("IRQ ")) fuzzing::fail("an interrupt taken from another line");
        if (answer.irq < 0 || answer.irq > 255) fuzzing::fail("an interrupt line outside 0 to 255");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    while (!stream.empty()) {
        std::size_t end = stream.find('\n');
        // Without a newline, end is npos and substr takes the whole rest, so an unfinished last
        // line is checked too.
        check_line(stream.substr(0, end));
        // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (end == std::string_view::npos) break;
        stream.remove_prefix(end + 1);
    }
    return 0;
}
