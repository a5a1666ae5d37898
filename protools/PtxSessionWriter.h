#pragma once
// The Pro Tools session of a session export, written beside its AAF. The
// writer proves the donor sessions beside the program before anything else;
// it does not write the session itself yet.
#include <string>

#include "protools/PTXSessionOptions.h"

inline constexpr const char* kPtxTemplatesDamaged =
    "the Pro Tools templates in the application are missing or damaged - reinstall it";
inline constexpr const char* kPtxWriterNotYet = "the Pro Tools session writer is not available yet";

// False with the reason in error; no file exists at ptxPath from this call.
bool WriteProToolsSession(const std::string& ptxPath, const PTXSessionOptions& options, std::string* error);
