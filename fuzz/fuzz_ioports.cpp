// The check of /proc/ioports before the real PC touches a port: any text is
// either found free or refused with one line, and every claim it reports
// covers some of the IDE ports.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "realpc/hardware_checks.h"

namespace {

constexpr std::string_view kPrefix = "cdrwupd --hardware: ";

bool covers_an_ide_port(const realpc::PortClaim& claim) {
    for (const realpc::PortRange& range : realpc::kIdePortRanges)
        if (claim.first <= range.last && claim.last >= range.first) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const realpc::PortClaim& claim : realpc::ide_port_claims(text)) {
        if (!covers_an_ide_port(claim))
            fuzzing::fail("a claim of no IDE port: " + std::to_string(claim.first) + "-" + std::to_string(claim.last));
        if (claim.holder.find('\n') != std::string::npos) fuzzing::fail("a holder name of more than one line");
    }
    const std::string refusal = realpc::ioports_refusal(text);
    if (refusal.empty()) {
        if (!realpc::ide_port_claims(text).empty()) fuzzing::fail("found free while a driver holds an IDE port");
        return 0;
    }
    if (refusal.compare(0, kPrefix.size(), kPrefix) != 0) fuzzing::fail("a refusal that does not say who refuses: " + refusal);
    if (refusal.find('\n') != std::string::npos) fuzzing::fail("a refusal of more than one line: " + refusal);
    return 0;
}
