/*
 * Connects the AAF file hooks to the graph reader and writer. Create only checks the file kind,
 * save writes the whole graph, and open reads it within the limits given at installation. Errors
 * from the reader and writer are printed and become result codes; a refused read also leaves its
 * reason in a per-thread record, which the next open on that thread clears first.
 */
#include "aaf/sdk/AafStorageFile.h"

#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStorage.h"

#include <cstdio>

namespace {

thread_local AafReadRefusal tLastRefusal;

AAFRESULT CheckAafStoredKind(AafStoredFile& file) {
    return file.fileKind == kAAFFileKind_Aaf512Binary ? AAFRESULT_SUCCESS : kAafErrStorageFileKind;
}

AAFRESULT SaveAafStoredFile(AafStoredFile& file) {
    if (CheckAafStoredKind(file) < 0) return kAafErrStorageFileKind;
    if (!file.graph) return kAafErrStorageWrite;
    std::string error;
    const bool once = (file.modeFlags & kAafFileModeSaveOnce) != 0;
    // In save-once mode the same graph is also passed as the one to release, so it is spent after
    // this call even if the write fails.
    if (!WriteAafGraphFile(file.pathUtf8, *file.graph, kCompoundSmallSector, &error, once ? file.graph : nullptr)) {
        std::printf("[AAF] cannot save %s: %s\n", file.pathUtf8.c_str(), error.c_str());
        return kAafErrStorageWrite;
    }
    return AAFRESULT_SUCCESS;
}

AAFRESULT OpenAafStoredFile(AafStoredFile& file, const AafStoredReadLimits& limits) {
    tLastRefusal = AafReadRefusal{};
    if (!file.graph) return kAafErrStorageRead;
    std::string error;
    AafAuid failedClass;
    if (!ReadAafGraphFile(file.pathUtf8, limits, file.graph, &error, &failedClass)) {
        std::printf("[AAF] cannot read %s: %s\n", file.pathUtf8.c_str(), error.c_str());
        tLastRefusal = AafReadRefusal{error, failedClass};
        // The text is compared whole, so the separate code depends on the reader reporting exactly
        // this constant.
        return error == kCompoundFileTooLarge ? kAafErrStorageTooLarge : kAafErrStorageRead;
    }
    return AAFRESULT_SUCCESS;
}

} // namespace

AafReadRefusal LastAafReadRefusal() { return tLastRefusal; }

void InstallAafFileStorage(const AafStoredReadLimits& limits) {
    AafStorageHooks hooks;
    // Nothing goes on disk before Save: an earlier file stays as it was until then.
    hooks.create = CheckAafStoredKind;
    hooks.save = SaveAafStoredFile;
    hooks.close = [](AafStoredFile&) { return AAFRESULT_SUCCESS; };
    // The lambda copies the limits, because the hook outlives the reference passed in.
    hooks.open = [limits](AafStoredFile& file) { return OpenAafStoredFile(file, limits); };
    SetAafStorageHooks(std::move(hooks));
}
