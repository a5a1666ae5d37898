#pragma once
// A model hooked up as the open project with undo, for the bus layout edits,
// and a fresh template store (in the test's own folders) and engine state
// around each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/StatusToast.h"
#include "delivery/BusTemplates.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/UIState.h"

class BusLayoutFixture : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        UndoContext undo;
        undo.model = &model;
        SetUndoContext(std::move(undo));
        ModelHooks hooks;
        hooks.model = &model;
        SetModelHooks(std::move(hooks));
        Forget();
    }
    void TearDown() override {
        Forget();
        SetModelHooks(ModelHooks{});
        SetUndoContext(UndoContext{});
        UserFolderEnv::TearDown();
    }
    static void Forget() {
        UndoHistory::Clear();
        GetBusTemplates().clear();
        CurrentBusTemplateName().clear();
        DefaultBusTemplateName().clear();
        BusTemplatesVersion() = -1;
        GetDeliveryPlanState() = DeliveryPlanState{};
        GetStatusToast() = StatusToast{};
        GetAudioMixerState().groupGains.fill(1.0f);
        GetAudioMixerState().groupTargetLufs.fill(-24.0f);
        GetAudioMixerState().reverb = ReverbParams{};
        GetUIState().projectModified = false;
        // A rebuild an edit asked for waits as busy work that no driver runs here.
        BusyWorkState& bw = GetBusyWork();
        bw.job = nullptr;
        bw.continuation = nullptr;
        bw.done.store(false);
        bw.busy.store(false);
    }
    // The template names and the default as the store on disk holds them.
    static std::string Stored() {
        const std::vector<BusTemplate> kept = GetBusTemplates();
        const std::string keptDefault = DefaultBusTemplateName();
        LoadBusTemplates();
        std::string names = "default=" + DefaultBusTemplateName();
        for (const BusTemplate& t : GetBusTemplates()) names += "," + t.name;
        GetBusTemplates() = kept;
        DefaultBusTemplateName() = keptDefault;
        return names;
    }
    // An event pinned to bus id `bus` (or Auto) with one layer on `group`.
    void AddPinnedEvent(int32_t bus, int32_t shape, int32_t group) {
        SyncEvent e;
        e.shape = shape;
        e.groupOverride = bus;
        model.events.push_back(e);
        ResultBlock layer;
        layer.eventIdx = static_cast<int32_t>(model.events.size()) - 1;
        layer.group = group;
        layer.filepath = "/sounds/x.wav";
        model.blocks.push_back(layer);
        model.hasBlocks = true;
    }
    std::string Name(int g) const { return model.trackLayout.groups[g].name; }
    std::string NameAt(int position) const { return Name(model.trackLayout.busOrder[position]); }

    ProjectModel model;
};
