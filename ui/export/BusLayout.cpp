/*
 * Reads a bus's figures out of the stored delivery plan and converts between the project's bus
 * layout and named templates. MakeBusTemplate takes the snapshot that SaveLayoutAsTemplate puts in
 * the shared template list and writes out. MatchingBusTemplate searches that same list, using the
 * current template name to choose among equals. The plan figures are only read here, so they are
 * as fresh as the last plan refresh.
 */
#include "ui/export/BusLayout.h"

#include <algorithm>
#include <set>

#include "core/EventGroups.h"
#include "core/FixedText.h"
#include "delivery/BusTemplates.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "edits/BusLayoutEdits.h"

namespace {
constexpr int kMaxProposedLayout = 998;
}  // namespace

// Fills the figures in stages: an unknown group or a bus without slots gives zeros, and a bus with
// slots but no valid plan reports only that it declares.
BusUsage BusDeliveryUsage(const ProjectModel& model, int group) {
    BusUsage usage;
    const TrackLayout& layout = model.trackLayout;
    if (group < 0 || group >= ActiveBusCount(layout)) return usage;
    const BusGroup& bus = layout.groups[group];
    usage.declares = bus.slotCount >= 1;
    const DeliveryPlanState& state = GetDeliveryPlanState();
    if (!usage.declares || !state.planValid) return usage;
    usage.declaredTracks = BusDeclaredTracks(bus);
    const DeliveryPlan& plan = state.plan;
    std::set<int32_t> tracks;
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        const ResultBlock& layer = plan.blocks[i];
        if (layer.group != group) continue;
        // Counted before the later tests, so a muted left-out layer still counts.
        if (layer.foldState == FoldLeftOut) {
            ++usage.outLayers;
            continue;
        }
        // Blocks from blockCount onwards are not session layers; of these only fold comps take up
        // a track. Fold members are skipped because their comp stands for them.
        const bool sessionLayer = static_cast<int32_t>(i) < plan.blockCount;
        if (!sessionLayer && layer.foldState != FoldComp) continue;
        if (layer.foldState == FoldMember || layer.muted || layer.filepath.empty()) continue;
        tracks.insert(layer.track);
    }
    // The set counts distinct tracks: layers on 3, 3 and 5 make 2.
    usage.usedTracks = static_cast<int32_t>(tracks.size());
    for (const DeliveryFold& fold : plan.folds) {
        if (fold.members.empty() || fold.comp < 0 || fold.comp >= static_cast<int32_t>(plan.blocks.size())) continue;
        const ResultBlock& comp = plan.blocks[fold.comp];
        if (comp.group == group && comp.foldState == FoldComp) ++usage.folds;
    }
    return usage;
}

BusTemplate MakeBusTemplate(const TrackLayout& layout, const std::string& name) {
    BusTemplate t;
    t.name = name;
    t.busCount = ActiveBusCount(layout);
    for (int i = 0; i < t.busCount; ++i) t.busOrder[i] = layout.busOrder[i];
    for (int k = 0; k < kShapeTypeCount; ++k) {
        int index = layout.shapeHome[k] >= 0 ? BusIndexById(layout, layout.shapeHome[k]) : -1;
        // Templates store a bus index, not an id, and it must stay inside the template. With 3
        // busses, a missing home (-1) becomes 0 and index 4 becomes 2.
        t.shapeHome[k] = std::min(std::max(index, 0), std::max(t.busCount - 1, 0));
    }
    for (int i = 0; i < t.busCount; ++i) {
        const BusGroup& from = layout.groups[i];
        BusTemplateBus& to = t.buses[i];
        CopyFixedText(to.name, from.name);
        to.targetLUFS = from.targetLUFS;
        to.colorIdx = from.colorIdx;
        to.slotCount = std::clamp(from.slotCount, 0, kMaxBusSlots);
        std::copy(std::begin(from.slots), std::end(from.slots), std::begin(to.slots));
    }
    return t;
}

void SaveLayoutAsTemplate(const ProjectModel& model, const std::string& name) {
    if (name.empty()) return;
    BusTemplate t = MakeBusTemplate(model.trackLayout, name);
    // Makes MatchingBusTemplate prefer the template just saved over others with the same bus
    // names.
    CurrentBusTemplateName() = name;
    std::vector<BusTemplate>& templates = GetBusTemplates();
    auto same = std::find_if(templates.begin(), templates.end(), [&](const BusTemplate& x) { return x.name == name; });
    if (same != templates.end())
        *same = std::move(t);
    else
        templates.push_back(std::move(t));
    WriteBusTemplates();
}

// Compares bus count and names position by position; loudness targets, colours and slots play no
// part. The result points into the template list, so don't keep it across a save, which may
// reallocate the list.
const BusTemplate* MatchingBusTemplate(const TrackLayout& layout) {
    const int count = ActiveBusCount(layout);
    const BusTemplate* first = nullptr;
    for (const BusTemplate& t : GetBusTemplates()) {
        if (t.busCount != count) continue;
        bool match = true;
        for (int k = 0; k < count && match; ++k) {
            const int32_t index = t.busOrder[k];
            // The stored index is range-checked before it is used on the bus array.
            match = index >= 0 && index < kMaxBusses && index < t.busCount &&
                    std::string_view(t.buses[index].name) == layout.groups[ResolveLinkedGroup(layout, k)].name;
        }
        if (!match) continue;
        if (t.name == CurrentBusTemplateName()) return &t;
        if (!first) first = &t;
    }
    return first;
}

std::string ProposedTemplateName() {
    // Gaps are filled first: with "Layout 1" and "Layout 3" stored, the result is "Layout 2".
    for (int n = 1; n <= kMaxProposedLayout; ++n) {
        std::string name = "Layout " + std::to_string(n);
        if (!FindBusTemplate(name)) return name;
    }
    return "Layout";
}
