// Writes the donor sessions the program ships into each given folder, and the
// source of the donor table (length and digest of each) that the program
// compiles, so that files and table come from one run.
// Usage: make_ptx_donors <table.cpp> <folder>...
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileUtil.h"
#include "protools/gen/ProToolsDonors.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <table.cpp> <folder>...\n", argv[0]);
        return 2;
    }
    const std::vector<PtxBuild::NamedDonor> donors = PtxBuild::BuildShippedDonors();
    std::vector<Ptx::DonorRow> rows;
    for (const PtxBuild::NamedDonor& donor : donors) rows.push_back(PtxBuild::DonorRowOf(donor));
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::create_directories(argv[i], ec);
        for (const PtxBuild::NamedDonor& donor : donors) {
            const std::string path = std::string(argv[i]) + "/" + donor.name;
            const std::string_view bytes(reinterpret_cast<const char*>(donor.built.file.data()), donor.built.file.size());
            if (!WriteFileAtomically(path, bytes)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    const std::string table = PtxBuild::DonorTableSource(rows);
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path());
    if (!WriteFileAtomically(argv[1], table)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
