#include "ledger/LedgerStoreStandIn.h"

#include <filesystem>
#include <system_error>

#include "project/UserFolders.h"

namespace fs = std::filesystem;

std::string LedgerFolder() {
    std::string appData = AppDataFolder();
    return appData.empty() ? std::string() : appData + "/Prints";
}

LedgerFolderStats ListLedgerRecords() {
    LedgerFolderStats stats;
    std::string folder = LedgerFolder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(fs::path(folder), ec)) return stats;
    stats.exists = true;
    fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_regular_file(entryEc)) continue;
        uint64_t size = it->file_size(entryEc);
        if (!entryEc) stats.totalBytes += size;
        const fs::path& path = it->path();
        if (path.extension() == ".json" && path.string().find("records") != std::string::npos) ++stats.recordCount;
    }
    return stats;
}
