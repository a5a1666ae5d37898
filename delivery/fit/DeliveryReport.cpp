/*
 * Builds the plain text that tells the user what a delivery fit did. RunFit picks one of three
 * texts: a fixed sentence when source channels are kept, another when no bus declares tracks, or
 * the full report with header, busses, folds and a warning. The full report only reads the plan
 * and its pools, so it has to be built after tracks, deferred layers and bus widths are settled.
 */
#include "delivery/fit/DeliveryReport.h"

#include "core/CLocale.h"
#include "core/EventGroups.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"

namespace {
constexpr size_t kReportLineBytes = 512;  // a longer line is cut

// A line cut to 511 bytes, never inside a character.
void AppendReportLine(std::string& report, const std::string& line) { report += CutUtf8(line, kReportLineBytes - 1); }

// Zero takes the plural too. It does not serve "bus", which needs "ses" and is handled where it is
// used.
const char* Plural(int count) { return count == 1 ? "" : "s"; }

int SlotsOf(const BusGroup& bus) { return bus.slotCount < kMaxBusSlots ? bus.slotCount : kMaxBusSlots; }

// "2 stereo + 1 5.1"
std::string Declaration(const BusGroup& bus) {
    std::string text;
    for (int s = 0; s < SlotsOf(bus); ++s) {
        if (s > 0) text += " + ";
        text += std::to_string(bus.slots[s].n);
        text += ' ';
        text += SlotFormatName(bus.slots[s].fmt);
    }
    return text;
}
}  // namespace

std::string KeepSourceChannelsReport(int sourceTracks) {
    return "Delivery: Channels = \"Keep source channels\" - every layer ships with its own channels, at full width (" +
           std::to_string(sourceTracks) +
           " tracks). Nothing folded, nothing converted. Bus declarations apply to \"Conform to layout\" deliveries "
           "and are not used by this export.\n";
}

std::string UndeclaredLayoutReport(int sourceTracks) {
    return "Delivery: no bus declares tracks - the session ships at full width (" + std::to_string(sourceTracks) +
           " tracks).\n";
}

std::string ConformedDeliveryReport(const DeliveryPlan& plan, const std::vector<TrackPool>& pools) {
    std::string report;
    const TrackLayout& layout = plan.layout;
    const int busCount = ActiveBusCount(layout);

    int declaring = 0;
    for (int b = 0; b < busCount; ++b) declaring += SlotsOf(layout.groups[b]) > 0 ? 1 : 0;
    // The noun and the verb bend opposite ways: "1 bus declares tracks" but "2 busses declare
    // tracks".
    AppendReportLine(report, CLocale::FormatString("Delivery: %d bus%s declare%s tracks\n", declaring,
                                                   declaring == 1 ? "" : "ses", declaring == 1 ? "s" : ""));
    const int folds = static_cast<int>(plan.folds.size());
    AppendReportLine(report, CLocale::FormatString("Session %d tracks -> delivery %d tracks, %d fold%s\n\n",
                                                   plan.sourceTracks, plan.deliveredTracks, folds, Plural(folds)));

    report += "Busses\n";
    for (int b = 0; b < busCount; ++b) {
        const BusGroup& bus = layout.groups[b];
        const std::string name(FixedTextView(bus.name));
        // A bus without slots has no pools to count, so its width is read from the layout, which
        // the fit left as the session had it.
        if (SlotsOf(bus) == 0) {
            const int width = BusWidth(layout, b);
            AppendReportLine(report, CLocale::FormatString("  %-20s free  (%d track%s, as the session)\n", name.c_str(),
                                                           width, Plural(width)));
        } else {
            int used = 0;
            // A bus has one pool per format, so the lanes are added up: a stereo pool using 2 and
            // a 5.1 pool using 1 print as 3 used.
            for (const TrackPool& pool : pools)
                if (pool.bus == b) used += pool.lanesUsed;
            AppendReportLine(report, CLocale::FormatString("  %-20s declares %-24s  %d used\n", name.c_str(),
                                                           Declaration(bus).c_str(), used));
        }
    }

    if (!plan.folds.empty()) {
        report += "\nFolds\n";
        for (const DeliveryFold& fold : plan.folds) {
            // A fold emptied during planning stays in the list but gets no entry, and the bounds
            // check guards the read of the comp's name below.
            if (fold.members.empty() || fold.comp < 0 || static_cast<size_t>(fold.comp) >= plan.blocks.size()) continue;
            AppendReportLine(report, CLocale::FormatString("  %s  (%s, %d layers)\n",
                                                           plan.blocks[static_cast<size_t>(fold.comp)].name.c_str(),
                                                           fold.reason.c_str(), static_cast<int>(fold.members.size())));
            for (int32_t m : fold.members) {
                if (m < 0 || static_cast<size_t>(m) >= plan.blocks.size()) continue;
                const ResultBlock& member = plan.blocks[static_cast<size_t>(m)];
                // Shows the member's own start and length in seconds, not those of the comp.
                AppendReportLine(report, CLocale::FormatString("      %-40s  %7.2fs  %5.2fs\n", member.name.c_str(),
                                                               static_cast<double>(member.startTime),
                                                               static_cast<double>(member.duration)));
            }
        }
        // This fixed text spans several lines and is added whole, without passing through the line
        // limit.
        report +=
            "\nEvery folded clip carries the record of its members, so Unbounce to\nSource opens it back into "
            "them - in the project, or from\nthe exported BWAV after a round trip through Pro Tools.\n";
    }

    if (plan.deferred >= 1) {
        // The printed lines count as one for the line limit. The number covers layers that wanted
        // a declared track and got neither a lane nor a place in a fold.
        AppendReportLine(report,
                         CLocale::FormatString(
                             "\n*** WARNING: %d layer%s could not be placed and are NOT in this\ndelivery. Raise the "
                             "declaration on the bus that is full, or bounce\nevents together on the timeline.\n",
                             plan.deferred, Plural(plan.deferred)));
    }
    return report;
}
