#include "protools/PtxSessionWriter.h"

#include "protools/PtxDonor.h"

bool WriteProToolsSession(const std::string& ptxPath, const PTXSessionOptions& options, std::string* error) {
    (void)ptxPath;
    const std::string folder = options.templatesFolder + "/";
    for (const char* name : {Ptx::kDonorSession, Ptx::kDonorTracks, Ptx::kDonorParts, Ptx::kDonorMarkers}) {
        Ptx::File donor;
        if (!Ptx::LoadDonorTemplate(donor, folder, name)) {
            if (error) *error = kPtxTemplatesDamaged;
            return false;
        }
    }
    if (error) *error = kPtxWriterNotYet;
    return false;
}

bool WriteProToolsSession(const std::string& ptxPath, const PTXSessionOptions& options,
                          const std::vector<std::string>&, const std::vector<std::string>&,
                          const std::vector<int64_t>&, const std::vector<int64_t>&, const std::vector<int64_t>&,
                          const std::vector<int32_t>&, const std::vector<std::string>&, const std::vector<int32_t>&,
                          const std::vector<std::string>&, int32_t, const std::vector<int32_t>&,
                          const std::vector<int32_t>&, const std::vector<EssenceCurve>&, const std::vector<float>&,
                          const std::vector<SessionMarker>&, const EssenceGroups&, int64_t, float, bool,
                          std::string& failureText) {
    // The session itself is not built from the table yet: the donors are proved and the reason given.
    return WriteProToolsSession(ptxPath, options, &failureText);
}
