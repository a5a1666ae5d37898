#pragma once
// The reconform of a returned session: reading an AAF or a Pro Tools
// session-info text on the busy-work thread, building the plan, and handing
// both to the interface thread through reconformReady.
#include <atomic>
#include <string>

#include "conform/reconform/ReconformPlan.h"
#include "interchange/AafImportSession.h"

// Written only by the run's job; read by the interface thread once it has
// seen reconformReady (acquire) and the busy work has ended.
struct ReconformState {
    AafImportSession session;  // the returned session
    ReconformPlan plan;
    std::atomic<bool> reconformReady{false};  // stored with release order
};

ReconformState& GetReconformState();

// Where the run writes a returned AAF's embedded media: "<application
// data>/Reconform Media/<stem>", under the temporary folder without one
// ("/tmp" when that is not known either).
std::string ReconformMediaFolder(const std::string& path);

// Starts the run on a returned file: a session-info text when it reads as
// one (its "SESSION NAME:" line), else an AAF. A file whose start holds an
// AAF's signature or a NUL byte, or of more than 64 MiB, is an AAF without
// being read whole. Nothing happens while busy work or a trace
// analysis runs, or for an empty path.
void StartAAFReconform(const std::string& path);

// The job: reads the file, builds the plan, sets reconformReady whatever
// happened. isSessionInfo picks the reader.
void RunAAFReconform(const std::string& path, const std::string& mediaFolder, bool isSessionInfo);
