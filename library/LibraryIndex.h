#pragma once
// The ".qxlib" index file: one per library in the index folder, header lines
// then one tab-separated record line per file.
#include "library/LibraryFile.h"

#include <string>

constexpr int kLibraryIndexSchema = 11;
constexpr const char* kLibraryIndexExtension = ".qxlib";

// Reads an index into a default-constructed library. False when the file
// cannot be opened (library untouched) or it yields no record and no folder.
bool ReadLibraryIndex(const std::string& indexPath, SFXLibrary& library);

// Composes the whole index and writes it through WriteFileAtomically.
bool WriteLibraryIndex(const SFXLibrary& library, const std::string& indexPath);
