#pragma once
// What other threads and earlier frames leave for the interface, picked up
// once per frame: the files of a drop, the picture unload, loads and their
// results, dropped cut lists, a dropped trace file, requests that become
// busy work, and the results of library scans.
#include <cstddef>
#include <string>
#include <vector>

struct ProjectContext;

struct LibraryCollection;

inline constexpr float kVideoDecodeFailureSeconds = 8.0f;
inline constexpr float kLoadingVideoSeconds = 60.0f;
inline constexpr float kTraceImportedSeconds = 5.0f;
inline constexpr float kTraceReadFailureSeconds = 6.0f;
inline constexpr float kPictureUpdateBusySeconds = 3.0f;
inline constexpr float kReferenceAudioLimitSeconds = 8.0f;

inline constexpr const char* kLoadingVideoText = "Loading video\xE2\x80\xA6";

// The drop's pending lists go to the interface state; dropped folders are
// queued for a library scan.
void TakePendingDrops();

// The frame's picture, trace-file and dropped-audio step, in this order:
// the unload request, the load requests, a finished load, the reference
// audio's length note, a dropped trace file, the dropped audio files.
void StepPictureAndDropResults(ProjectContext& ctx);

// Requests that become busy work when nothing is busy (the audio update is
// served with the event renders): an event's re-render, the variations export, a reconform and its plan, and
// the report of a finished variations export.
void StepWorkRequests(ProjectContext& ctx);

// The codec warning for a shown picture whose decoding failed; once per picture.
void StepCodecWarning();

// Notes and toasts for finished library scans, and the outcome of a scan
// that stopped.
void StepLibraryScanResults(LibraryCollection& collection);

// The "Files skipped" note's detail: the count with the one reason all share
// when that is their format, else the count with each file that a known
// format holds named with its reason (the first kSkippedFilesNamed).
inline constexpr size_t kSkippedFilesNamed = 20;
std::string SkippedFilesDetail(const std::vector<std::string>& files, const std::vector<std::string>& reasons);
