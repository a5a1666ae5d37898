#include "protools/PtxDonor.h"

#include "core/Hash.h"

namespace Ptx {

namespace {

// The digests in the donor table were computed from this value; it is not
// FNV's published one, so a file hashed elsewhere does not match by chance.
constexpr uint64_t kDonorDigestBasis = 0x51a7e5d0c0ffee17ULL;

}  // namespace

uint64_t DonorDigest(const std::vector<uint8_t>& plainImage) {
    return HashBytesFnv1a(kDonorDigestBasis, plainImage.data(), plainImage.size());
}

bool LoadDonorTemplate(File& session, const std::string& folder, const std::string& name,
                       const std::vector<DonorRow>& table) {
    const DonorRow* row = nullptr;
    for (const DonorRow& r : table)
        if (r.name == name) row = &r;
    if (!row) return FailWith(session, "no template named " + name);
    if (!ReadPtxFile(session, folder + name)) return false;
    if (session.image.size() != row->length || DonorDigest(session.image) != row->digest)
        return FailWith(session, "the template " + name + " is not the one the application shipped");
    return true;
}

bool ExportCancelled(const std::atomic<bool>* cancelFlag, std::string* text) {
    if (!cancelFlag || !cancelFlag->load(std::memory_order_relaxed)) return false;
    if (text) *text = "cancelled";
    return true;
}

}  // namespace Ptx
