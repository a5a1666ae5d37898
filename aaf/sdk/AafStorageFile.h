#pragma once
// Puts the files of the AAF call surface on disk: Save writes the file's
// graph as an AAF file of 512-byte sectors, replacing an earlier file at the
// path only once the new one is complete; Close has nothing left to do; an
// existing file (512- or 4096-byte sectors) is read when it is opened, all
// but its embedded essence, which is read from the file as it is asked for.
#include "aaf/sdk/AafSdk.h"
#include "aaf/sdk/AafStorage.h"

// Save could not write the file (the reason goes to the log).
constexpr AAFRESULT kAafErrStorageWrite = AafCode(0x80120130);
// The file kind is not one this storage writes.
constexpr AAFRESULT kAafErrStorageFileKind = AafCode(0x80120131);
// The file could not be read as an AAF file (the reason goes to the log).
constexpr AAFRESULT kAafErrStorageRead = AafCode(0x80120132);
// The file is larger than the reader takes.
constexpr AAFRESULT kAafErrStorageTooLarge = AafCode(0x80120133);

// Installs the hooks (replacing any others); files are read within limits.
void InstallAafFileStorage(const AafStoredReadLimits& limits = {});

// Why the last file this thread opened for reading was refused: the reader's
// reason, and the class of the object it was reading then (null for the
// container itself). Empty after a read that succeeded.
struct AafReadRefusal {
    std::string reason;
    AafAuid objectClass;
};
AafReadRefusal LastAafReadRefusal();
