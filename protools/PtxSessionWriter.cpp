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
