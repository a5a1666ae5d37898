#pragma once
// The interface state: one record for the process, touched only on the
// interface thread. It sits below the shell so the panels read and write the
// same record the frame driver keeps. Persisted settings live in Preferences
// (project/Prefs.h), not here.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/Activity.h"
#include "core/StatusToast.h"
#include "edits/EventClipboard.h"
#include "engine/AudioMixerState.h"
#include "library/FindQuery.h"
#include "ui/Command.h"

enum BuildRequestKind : int32_t {
    BuildRequestNone = 0,
    BuildRequestBuild = 1,
    BuildRequestAll = 2,
    BuildRequestEvent = 3,
    BuildRequestEvents = 4,
    BuildRequestLayout = 5,  // refresh the layout only, no build
};

// A waiting build request; the build job takes its own copy with the range.
struct BuildRequest {
    int32_t kind = BuildRequestNone;
    int32_t eventIdx = -1;
    std::vector<int32_t> eventIndices;
    float rangeStart = -1.0f;  // seconds, -1 none
    float rangeEnd = -1.0f;
    bool useRange = false;
};

// The In/Out work area is set and not empty.
inline bool InOutValid(float in, float out) { return in >= 0.0f && out >= 0.0f && in < out; }

// A picture waiting to be loaded by the frame loop.
struct PendingPicture {
    std::string path;
    float start = 0.0f;
    bool loadRequested = false;
    bool pictureUpdate = false;   // a picture update asked for it
    bool undoRestore = false;     // an undo or redo restored it
};

// The panel tabs, by the number currentTab holds.
enum MainTab : int32_t {
    TabEvents = 0,
    TabTrace = 1,
    TabLibrary = 2,
    TabMixer = 3,
    TabExport = 4,
    TabSettings = 5,
    TabProject = 6,
};

// The multi-mono stage of a drop: done for the current list, and whether the
// drop was made over a Bed.
struct MultichannelDropState {
    bool prepared = false;
    bool bedFlag = false;
};

// What the engine's event audio was last prepared for; a change of any of
// it, or a quarter second, prepares it again.
struct EventAudioMemo {
    int32_t editCounter = -1;
    const void* events = nullptr;
    size_t eventCount = 0;
    int32_t voiceCount = -1;
    int32_t voiceSerial = -1;
    int32_t layerGeneration = -1;
    double time = -1.0;                   // interface clock
};

struct UIState {
    // The activity notes (GetActivityNotes) and the status toast
    // (GetStatusToast) are kept in core, where edits raise them.
    using Note = ActivityNote;

    // The frame driver's start-up progress; the counter stops at 2 (the third frame).
    bool startupStepsA = false;
    bool startupStepsB = false;
    int32_t frameCounter = 0;
    bool launcherDecided = false;
    bool launcherShown = false;
    bool launcherDismissed = false;       // closed since the program started
    int32_t launcherSelection = -1;       // the launcher's selected recent row
    bool aboutShown = false;
    bool pictureOut = false;              // the picture shows on the second display
    // Taken at the start of every frame.
    bool autoCompleteOpen = false;        // the keyword completion list shows
    bool anyPopupOpen = false;
    float displayWidth = 0.0f, displayHeight = 0.0f;
    bool activityListOpen = false;        // no keyboard shortcuts while the list shows
    bool activityListOpenRequest = false; // the progress strip asks the button to open the list
    bool activityListWasOpen = false;     // the list's state at the end of the last frame
    std::string lastToastSeen;            // the last status toast the activity feed looked at
    bool scrollToTargetRow = false;       // bring the keyword note's current row into view once
    PostedCommand pendingCommand;         // from the menu, an accelerator or a panel; DrawUI takes it

    float playheadTime = 0.0f;
    char sceneKeywords[256] = {};         // keywords new events and scenes take
    int32_t currentTab = TabEvents;       // the main tab (MainTab)
    float tabLabelBlend = 1.0f;           // eased visibility of the tab labels, 0..1
    std::set<int32_t> selectedEvents;
    int32_t currentEvent = -1;
    bool scrollToCurrentEvent = false;
    int32_t listRememberedEvent = -1;
    int32_t pendingRebuildEvent = -1;     // an event whose layers are rendered again
    BuildRequest buildRequest;
    bool lockAfterBuild = false;          // lock every event once the build has ended well
    PendingPicture pendingPicture;
    float workAreaIn = -1.0f;
    float workAreaOut = -1.0f;
    int32_t liveRateLayer = -1;
    bool busyBackdropCaptured = false;    // the overlay's picture of the last normal frame
    bool redisplayAllEvents = false;
    std::set<std::string> groupedFolders;  // event folders shown as one group

    // View state that New and Open put back.
    int32_t focusedLayer = -1;
    bool playing = false;
    float viewStart = 0.0f;                // the timeline's visible range, seconds
    float viewEnd = 30.0f;
    int32_t selectedScene = -1;
    float rangeDragStart = -1.0f;          // the timeline's range drag
    float rangeDragEnd = -1.0f;
    EventCopyBuffer copyBuffer;
    bool focusViewA = false;               // the two focus views
    bool focusViewB = false;
    int32_t focusViewMode = 0;
    int32_t interaction[3] = {-1, -1, -1};  // drags and edits in progress, -1 idle
    std::set<std::string> linkedGroups;    // event folders whose events select together

    // Audio files of the last drop, in drop order, waiting to be added.
    std::vector<std::string> droppedAudioFiles;
    bool dropAsBed = false;
    int32_t dropScene = -1;
    MultichannelDropState multichannelState;
    bool dropOverLibrary = false;         // the drag is over the Library panel
    bool dropOverBed = false;             // over the Events panel with a Bed selected
    bool dropOnLibrary = false;           // the waiting files were dropped on the Library panel
    bool dropOnBed = false;               // ... on the Events panel with a Bed selected
    int32_t selectedLibrary = -1;         // the Library panel's selection
    std::string libraryRenameText;        // the Library panel's rename box
    bool libraryRenameOpen = false;

    // The timeline's drags: the ruler's handles (1 In, 2 Out), the events
    // lane's end drag, move and marquee, and a Scatter rebuilt on release.
    int32_t rulerDrag = 0;
    int32_t resizeEvent = -1;
    bool moveArmed = false;
    bool moveStarted = false;
    float pressTime = 0.0f;               // seconds at the press, clamped to the project
    float grabOffset = 0.0f;              // pressTime minus the grabbed event's time
    bool marqueeActive = false;
    float marqueeX0 = 0.0f, marqueeX1 = 0.0f, marqueeY0 = 0.0f, marqueeY1 = 0.0f;
    bool marqueeInLayers = false;         // started in the layer lanes
    int32_t scatterRebuildEvent = -1;

    // Results of background work the frame picks up.
    std::string pendingUserVideo;         // a picture the user chose or dropped
    // A second picture for a project with events, waiting for the user's
    // answer: match the events to it (same rate only), replace the picture,
    // or keep the current one.
    std::string rateQuestionPicture;
    double rateQuestionNewFps = 0.0, rateQuestionCurrentFps = 0.0;
    bool pictureQuestionOffersMatch = false;      // the rates agree (or one is unknown)
    std::vector<std::string> pictureQuestionEdls;  // cut lists that came with it, for a match
    std::string replacingPicture;         // chosen to replace the picture without matching
    std::string matchingPicture;          // chosen to be matched: the conform starts unasked
    std::vector<std::string> droppedEdlFiles;
    std::string pendingTraceFile;         // a dropped ".qxtrace"
    bool unloadKeepsTrace = false;        // the picture unload keeps the trace data
    std::string lastCodecWarningPath;
    bool traceAutoStartBlocked = false;
    bool variationsRequested = false;
    std::string pendingReconformPath;
    std::string variationsFirstPath;      // the first file of a finished variations export
    uint32_t variationsWritten = 0;
    uint32_t variationsSilent = 0;        // of the same export: silent from sounding sources, not written
    std::string variationsNothingNote;    // of the same export: layers that played nothing, left out
    bool variationsReportPending = false; // a finished export that wrote no file still reports
    bool quitAfterExport = false;
    bool scanWasRunning = false;

    // Editing, view and scene commands.
    std::string lastGroupName;
    char groupNameEdit[64] = {};          // the inspector shows the new group's name
    bool groupNameEditOpen = false;
    std::set<std::string> collapsedGroups;
    int32_t renameScene = -1;
    char sceneNameEdit[64] = {};
    bool sceneNameEditOpen = false;       // the rename box shows
    bool sceneNameEditNew = false;        // for a scene just made
    bool sceneDrawMode = false;           // the timeline draws scenes
    // The scene lane: the view before zooming into a scene (start < 0 none),
    // the background chooser, a drawn scene in progress and the hint's fade.
    float savedSceneViewStart = -1.0f;
    float savedSceneViewSpan = 0.0f;
    int32_t backgroundScene = -1;         // the scene whose background chooser shows
    int32_t backgroundPopupOpenedFor = -1;
    int32_t pendingBackgroundRemoval = -1;  // a background event DrawUI deletes
    bool sceneCreateActive = false;
    float sceneCreateAnchor = 0.0f;
    float sceneCreateMin = 0.0f, sceneCreateMax = 0.0f;  // the gap the drawn scene may fill
    float sceneHintAlpha = 0.0f;
    int32_t sceneDropTarget = -1;         // the scene under dragged sound files
    // Sound files from the shell dragged over the window, for the lanes: the
    // pointer in interface units and whether they would become a Bed.
    bool dropHoverAudio = false;
    float dropHoverX = 0.0f, dropHoverY = 0.0f;
    bool dropHoverAsBed = false;
    bool eventsLaneOpen = false;
    bool drawMode = false;
    bool drawModeSavedView = false;
    float drawSavedViewStart = 0.0f;
    float drawSavedViewSpan = 0.0f;
    int32_t drawSavedCurveLaneMode = 0;
    int32_t curveLaneMode = 0;            // the timeline's curve lane; 2 while drawing
    float drawSpanStart = 0.0f;
    float drawSpanEnd = 0.0f;
    bool panView = false;                 // the inspector shows the selection's panner
    bool eqView = false;                  // or its equaliser
    bool focusKeywords = false;           // the inspector's keywords field takes the keyboard next frame
    bool audioFocus = false;
    float audioFocusSavedStart = 0.0f;
    float audioFocusSavedSpan = 0.0f;
    std::set<int32_t> audioFocusSet;
    float trackScroll = 0.0f;             // the track area's vertical scroll, pixels
    double lastNudgeTime = -1.0e9;        // interface clock; a run of nudges is one undo step
    bool deliveryFitPreview = false;      // the delivery fit plays in place of the project
    int32_t deliveryFitPreviewIndex = -1;

    // The transport clock and the Bed sweep.
    bool interfaceActive = false;         // input or a change this frame; set by the activity check
    int32_t soloBlock = -1;               // the layer whose solo playback runs, -1 none
    float lastPlayheadSeen = 0.0f;        // the playhead when the scene selection last looked
    float lastScrubPlayhead = 0.0f;       // the playhead when scrubbing was last looked for
    double scrubStart = -1.0;             // interface clock, -1 never
    double lastSweepTime = -1.0;          // toolkit time, -1 never
    uint64_t sweepCursor = 0;
    std::vector<uint64_t> eventHashes;    // one per event, as the sweep last saw it
    std::vector<int32_t> changedBeds;     // the Beds the last sweep re-synced
    EventAudioMemo eventAudioMemo;

    // Project and application commands, and the quit sequence.
    bool saveQuestionOpen = false;        // the save-changes question waits for its answer
    double mixerFlashUntil = 0.0;         // toolkit time: the pinned mixer shows its outline until then
    bool findMode = false;                // the material panel finds sounds
    bool focusFindBox = false;            // the material panel takes the keyboard into its search box
    bool materialPanelFocus = false;      // the material panel has the keyboard
    float materialPanelRect[4] = {};      // the panel as last drawn: left, top, right, bottom
    FindState findState;

    // The event context menu: the layer and fill chunk under the mouse when
    // the track area opened it, and the variations export it asks for.
    int32_t layerMenuLayer = -1;
    int32_t layerMenuChunk = -1;
    char variationName[128] = {};
    std::set<int32_t> variationsEvents;
    std::string variationsOutputFolder;
    int32_t fadeDragLayer = -1;           // a Clip layer whose fade handle is dragged
    int32_t fadeDragWhich = 0;            // 1 fade-in, 2 fade-out
    int32_t trimDragLayer = -1;           // a Clip layer whose edge is dragged
    int32_t trimDragEdge = 0;             // 1 left edge, 2 right edge
    float trimDragPressX = 0.0f;          // mouse x at the press

    // The Events tab's event list: the scenes bar's rename field, the event
    // showing its layer rows, the layer heard alone (and the last one), the
    // Alloy band heard alone (row + 4 x layer), a layer row to scroll to once
    // and the count of mutes the layer rows made.
    bool sceneListRename = false;
    bool sceneListRenameFocused = false;
    int32_t expandedEvent = -1;
    int32_t auditionLayer = -1;
    int32_t lastAuditionLayer = -1;
    int32_t playingBandKey = -1;
    int32_t scrollToLayer = -1;
    uint32_t muteRevision = 0;
    // The group rename (lastGroupName while groupNameEditOpen) counts its
    // frames: it takes the keyboard on the first and ends on losing it later.
    int32_t groupRenameFrames = 0;
};

UIState& GetUIState();

// Posts a command for the next frame; a later post replaces an earlier one.
void PostCommand(Command command, int32_t index = 0);
// Takes the pending command and resets it.
PostedCommand TakePendingCommand();
