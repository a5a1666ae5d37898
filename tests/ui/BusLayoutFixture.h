#pragma once
// A model hooked up as the open project with undo, for the bus layout edits,
// and a fresh template store (in the test's own folders) and engine state
// around each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "delivery/BusTemplates.h"
#include "tests/edits/BusLayoutEditsFixture.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

class BusLayoutFixture : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        OpenBusLayoutProject(model);
        Forget();
    }
    void TearDown() override {
        Forget();
        CloseBusLayoutProject();
        UserFolderEnv::TearDown();
    }
    static void Forget() {
        ForgetBusLayoutState();
        GetBusTemplates().clear();
        DefaultBusTemplateName().clear();
        BusTemplatesVersion() = -1;
        GetStatusToast() = StatusToast{};
        MarkTestProjectSaved();
        // A rebuild an edit asked for waits as busy work that no driver runs here.
        BusyWorkState& bw = GetBusyWork();
        bw.job = nullptr;
        bw.continuation = nullptr;
        bw.done.store(false);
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
    void AddPinnedEvent(int32_t bus, int32_t shape, int32_t group) { AddPinnedBusEvent(model, bus, shape, group); }
    std::string Name(int g) const { return model.trackLayout.groups[g].name; }
    std::string NameAt(int position) const { return Name(model.trackLayout.busOrder[position]); }

    ProjectModel& model = TestProject().model;
};
