#pragma once
// The sidecar beside a delivery, "<name>.qxprints.json": the records of every
// print of one export run, so a delivery carries its own provenance to
// another machine or past the loss of the ledger. Finding a print imports the
// one record that matches a returned file into this machine's ledger.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kPrintsSidecarSuffix = ".qxprints.json";
// A folder beside a returned file that is searched for sidecars too.
inline constexpr const char* kSidecarAudioFilesFolder = "Audio Files";

// The whole sidecar text of these record texts (each ending in a line feed,
// in their sidecar form), in order.
std::string SidecarJson(const std::vector<std::string>& records);
// Writes folder/name.qxprints.json (replacing one that is there); nothing
// unless all three are non-empty. A failure is logged; nothing is returned
// because no delivery ever fails on it.
void WritePrintsSidecar(const std::string& folder, const std::string& name, const std::vector<std::string>& records);

// The sidecars that may describe the file: in its folder, the folder above,
// and its folder's "Audio Files", each folder's in byte order.
std::vector<std::string> FindPrintsSidecars(const std::string& path);
// The texts of the objects in a sidecar's "records" array, as they stand.
std::vector<std::string> SplitSidecarRecords(const std::string& text);

// True when a sidecar beside path names exactly one print matching the
// token, the identity hash or the sample hash, and that print is now in the
// ledger (written to its records folder and indexed). Two matches in one
// sidecar are ambiguous: nothing is imported.
bool ImportPrintsSidecar(const std::string& path, const std::string& token, std::optional<uint64_t> fileIdHash,
                         const std::string& pcmHashText);
