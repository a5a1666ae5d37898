#pragma once
// Where the file writers report to the export run that calls them: its first
// failure reason, its notes, its counters and its cancel request. The run
// installs these; without it the writers only log.
#include <string>

struct DeliveryReportHooks {
    void (*noteFailure)(const std::string& reason) = nullptr;
    void (*appendNote)(const std::string& note) = nullptr;
    void (*countFileWithoutProvenance)() = nullptr;
    void (*addClipsWrittenLower)(int count) = nullptr;
    bool (*cancelRequested)() = nullptr;
};

// Replaces the hooks (all null: only logging).
void SetDeliveryReportHooks(const DeliveryReportHooks& hooks);

void ReportDeliveryFailure(const std::string& reason);
void ReportDeliveryNote(const std::string& note);
void ReportFileWithoutProvenance();
void ReportClipsWrittenLower(int count);
bool DeliveryCancelRequested();
