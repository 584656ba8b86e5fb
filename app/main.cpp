// cdrwupd: the command line, the run on the PC it chose, the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "app/chip_list.h"
#include "app/firmware_file.h"
#include "app/options.h"
#include "app/qualify/qualify.h"
#include "app/run.h"
#include "realpc/ide_controllers.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Qualification must be split off first, because parse_options refuses its options, such as
    // --matrix and --shard.
    if (app::qualify::wants_qualify(args)) return app::qualify::qualify_main(args);
    app::Parsed parsed = app::parse_options(args);
    if (!parsed.output.empty()) std::fputs(parsed.output.c_str(), stdout);
    if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
    // No options means there is nothing to run: --help and --version leave only output, a bad
    // command line only an error, and the status comes from the parser.
    if (!parsed.options) return parsed.status;
    if (parsed.options->list_chips) {
        std::fputs((parsed.options->json ? app::chip_list_json() : app::chip_list_text()).c_str(), stdout);
        return 0;
    }
    if (parsed.options->list_controllers) {
        std::fputs(realpc::controllers_listing(realpc::read_disk_controllers()).c_str(), stdout);
        return 0;
    }
    // A release file is taken up before the run starts, so one that is refused ends here with
    // kHostError.
    if (parsed.options->image) {
        std::string error;
        if (!app::use_image_file(*parsed.options->image, parsed.options->image_sha256, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return app::kHostError;
        }
    }
    return app::run(*parsed.options);
}
