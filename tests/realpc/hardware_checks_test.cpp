// The refusal that /proc/ioports can give: which lines hold the IDE ports,
// what the operator is told, and the texts that cannot be checked at all.
#include <gtest/gtest.h>

#include <string>

#include "realpc/hardware_checks.h"

namespace {

// A PC whose IDE controller has no driver: only the PCI device's resources.
constexpr const char* kFreePc =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  00a0-00a1 : pic2\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  0378-037a : parport0\n"
    "  03c0-03df : vga+\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c00f : 0000:00:01.1\n";

// The same with ata_piix loaded: it requests each range under its name.
constexpr const char* kPiixPc =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0170-0177 : 0000:00:01.1\n"
    "    0170-0177 : ata_piix\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "    01f0-01f7 : ata_piix\n"
    "  0376-0376 : 0000:00:01.1\n"
    "    0376-0376 : ata_piix\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "    03f6-03f6 : ata_piix\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c00f : 0000:00:01.1\n"
    "    c000-c00f : ata_piix\n";

TEST(IoportsCheck, FreeWhenOnlyBusResourcesAndNeighboursAreListed) {
    EXPECT_TRUE(realpc::ide_port_claims(kFreePc).empty());
    EXPECT_EQ(realpc::ioports_refusal(kFreePc), "");
}

TEST(IoportsCheck, NamesTheDriverItsPortsAndHowToFreeThem) {
    std::vector<realpc::PortClaim> claims = realpc::ide_port_claims(kPiixPc);
    ASSERT_EQ(claims.size(), 4u);  // the bus-master range c000 is not ours
    EXPECT_EQ(claims[0].first, 0x170);
    EXPECT_EQ(claims[0].last, 0x177);
    EXPECT_EQ(claims[0].holder, "ata_piix");
    EXPECT_EQ(realpc::ioports_refusal(kPiixPc),
              "cdrwupd --hardware: the IDE ports 0170-0177, 01f0-01f7, 0376, 03f6 are held by the kernel driver "
              "ata_piix; unload it (modprobe -r ata_piix) or boot with modprobe.blacklist=ata_piix");
}

struct ClaimCase {
    const char* name;
    const char* ioports;
    const char* holders;  // as the refusal names them; "" for none
};
void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.name; }

class IoportsClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(IoportsClaims, HoldersOfAnyOverlapAreFound) {
    std::string holders;
    for (const realpc::PortClaim& claim : realpc::ide_port_claims(GetParam().ioports))
        holders += (holders.empty() ? "" : ",") + claim.holder;
    EXPECT_EQ(holders, GetParam().holders);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, IoportsClaims,
    ::testing::Values(
        // Legacy drivers claim the ranges at the top level, with no PCI parent.
        ClaimCase{"TopLevelLegacyDriver", "01f0-01f7 : ide0\n03f6-03f6 : ide0\n", "ide0,ide0"},
        // A wider range that covers one alternate status port holds it.
        ClaimCase{"WideRangeOverAlternateStatus", "0370-0377 : pata_legacy\n", "pata_legacy"},
        ClaimCase{"PartialOverlap", "    01f4-01ff : odd_driver\n", "odd_driver"},
        ClaimCase{"AdjacentRangesDoNotHold", "01e8-01ef : a\n0178-0178 : b\n03f7-03f7 : c\n0375-0375 : d\n", ""},
        ClaimCase{"TwoDrivers", "  0170-0177 : pata_via\n  01f0-01f7 : ata_generic\n", "pata_via,ata_generic"},
        // Only a name that is exactly a PCI address is a device resource.
        ClaimCase{"NotQuiteAPciAddress", "01f0-01f7 : 0000:00:01.1 extra\n", "0000:00:01.1 extra"},
        ClaimCase{"MalformedLinesAreSkipped", "01f0 : x\nzzzz-01f7 : y\n01f0-01f7: z\n", ""}),
    [](const ::testing::TestParamInfo<ClaimCase>& param_info) { return std::string(param_info.param.name); });

TEST(IoportsCheck, SeveralDriversAreAllNamed) {
    std::string refusal = realpc::ioports_refusal("  0170-0177 : pata_via\n  01f0-01f7 : ata_generic\n");
    EXPECT_EQ(refusal,
              "cdrwupd --hardware: the IDE ports 0170-0177, 01f0-01f7 are held by the kernel drivers pata_via, "
              "ata_generic; unload them (modprobe -r pata_via ata_generic) or boot with "
              "modprobe.blacklist=pata_via,ata_generic");
}

TEST(IoportsCheck, RefusesTextThatCannotBeChecked) {
    // What a reader without the right to see addresses gets.
    const char* hidden = "0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n  0000-0000 : ata_piix\n";
    EXPECT_TRUE(realpc::ioports_addresses_hidden(hidden));
    EXPECT_FALSE(realpc::ioports_addresses_hidden(kFreePc));
    EXPECT_NE(realpc::ioports_refusal(hidden).find("hides its addresses"), std::string::npos);
    EXPECT_NE(realpc::ioports_refusal("").find("lists no port ranges"), std::string::npos);
}

}  // namespace
