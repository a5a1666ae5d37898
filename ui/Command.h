#pragma once
// The commands of the main window, by name. The menu, the keys and some
// panels post one; the frame driver runs at most one per frame. Each
// command's menu place, keys, gates and handler are one row of the
// application's command table, in this order.
#include <cstdint>

enum class Command : int32_t {
    None,
    // The File menu.
    NewProject,
    OpenProject,
    OpenRecent,  // index: the recent project
    Launcher,
    ImportVideo,
    ImportMarkers,
    ImportSession,
    Save,
    SaveAs,
    CloseProject,
    Exit,
    ClearRecent,
    // The Edit menu.
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    Delete,
    SelectAll,
    FindSound,
    Group,
    Ungroup,
    Lock,
    // The Composition menu.
    Build,
    CreateSpot,
    CreateBloom,
    CreateContour,
    CreateFill,
    CreateScatter,
    PlaceClip,
    PlaceBed,
    PlaceRecipe,  // index: the recipe
    PlaceChain,   // index: the chain
    SetIn,
    SetOut,
    ClearWorkArea,
    SaveScene,
    RenameScene,
    DrawMode,
    Mute,
    Bounce,
    // The View menu.
    ZoomIn,
    ZoomOut,
    ZoomToFit,
    PictureExternal,
    EventsTab,
    ProjectTab,
    TraceTab,
    MixerTab,
    LibraryTab,
    ExportTab,
    SettingsTab,
    // The Help menu.
    UserGuide,
    About,
    // Keys only.
    PlayStop,
    Escape,
    StepBack,
    StepForward,
    PanView,
    EqView,
    AudioFocus,
    EventsLane,
    PreviousEvent,
    NextEvent,
    SceneFromWorkArea,
    SceneBoundaryBack,
    SceneBoundaryForward,
    TraceSelectAll,
    TraceInclude,
    TraceExclude,
    TraceApply,
    ExportTabKey,    // Ctrl+6: passes gates the menu's Export does not
    SettingsTabKey,  // Ctrl+7: likewise for Settings
    Count
};

// A command waiting for the frame driver; index picks the row of a list
// submenu (a recent project, a recipe, a chain).
struct PostedCommand {
    Command command = Command::None;
    int32_t index = 0;
    bool operator==(const PostedCommand&) const = default;
};
