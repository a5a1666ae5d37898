// The ".members" sidecar beside a joined multichannel file.
#include "fuzz/FuzzHarness.h"
#include "library/MultiMonoGroups.h"

// Plants the input as the sidecar of a joined file in a scratch multichannel folder, then loads it
// through that file's path.
TL_FUZZ_HARNESS(members_sidecar) {
    const std::string joined = FuzzScratchFolder() + "/Multichannel/0001/Door.wav";
    WriteFuzzFile("Multichannel/0001/Door.wav.members", data, size);
    SetMultichannelFolder(FuzzScratchFolder() + "/Multichannel");
    const std::vector<ChannelMember> members = LoadMembersSidecar(joined);
    (void)FirstMemberOf(joined);
    for (const ChannelMember& m : members) FuzzRequire(!m.path.empty(), "a listed member has a path");
    // The cache and the folder setting outlive this call, so both are reset before the next input.
    detail::ClearMembersSidecarCache();
    SetMultichannelFolder(std::string());
    ClearFuzzScratchFolder();
    return 0;
}
