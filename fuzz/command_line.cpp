// The command line and files dropped on the window: the input's NUL-separated
// pieces are the arguments, and the same pieces the dropped paths. The project
// taken is the first argument that may name one; each dropped path lands in
// the one list its kind asks for, or in none.
#include "app/CommandLine.h"
#include "app/DropTarget.h"
#include "core/TextUtil.h"
#include "fuzz/FuzzHarness.h"

#include <algorithm>
#include <cstring>

namespace {

std::vector<std::string> Pieces(const std::string& input) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        pieces.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool NamesProject(const std::string& arg) {
    const size_t ext = std::strlen(kProjectArgumentExtension);
    return arg.size() >= 7 && arg[0] != '-' &&
           EqualsIgnoreCaseAscii(std::string_view(arg).substr(arg.size() - ext), kProjectArgumentExtension);
}

size_t CountIn(const std::vector<std::string>& list, const std::string& path) {
    return size_t(std::count(list.begin(), list.end(), path));
}

} // namespace

TL_FUZZ_HARNESS(command_line) {
    const std::vector<std::string> pieces = Pieces(std::string(reinterpret_cast<const char*>(data), size));

    std::vector<const char*> argv = {"tessaloom"};
    for (const std::string& p : pieces) argv.push_back(p.c_str());
    argv.push_back(nullptr);  // as the system ends argv
    const std::string project = CommandLineProjectPath(int(argv.size() - 1), argv.data());
    const auto first = std::find_if(pieces.begin(), pieces.end(), NamesProject);
    FuzzRequire(project == (first == pieces.end() ? std::string() : *first),
                "the project is the first argument that names one");

    GetPendingDrops() = PendingDrops{};
    GetDropHover() = DropHoverState{};
    SetDropHover(pieces, 10.0f, 20.0f, false, 2.0f);
    const bool taken = Drop(pieces, 10.0f, 20.0f, true, 2.0f);
    const PendingDrops& drops = GetPendingDrops();
    const DropHoverState& hover = GetDropHover();
    FuzzRequire(!hover.hasAudio && !hover.hasFolder && !hover.hasVideo, "a drop clears the hover");
    FuzzRequire(drops.x == 5.0f && drops.y == 10.0f, "the drop point is in interface units");
    size_t listed = 0;
    for (const std::string& p : pieces)
        listed += !p.empty() && CountIn(drops.audio, p) + CountIn(drops.folders, p) + CountIn(drops.changeDocuments, p) +
                                        (drops.video == p) + (drops.trace == p) > 0;
    for (const std::string& p : drops.audio) FuzzRequire(IsAudioExtension(PathExtension(p)), "sounds are sounds");
    FuzzRequire(drops.video.empty() || IsVideoExtension(PathExtension(drops.video)), "the video is a video");
    for (const std::string& p : drops.changeDocuments) {
        const std::string_view ext = PathExtension(p);
        // Extensions count in any letter case, as the drop reads them.
        FuzzRequire(EqualsIgnoreCaseAscii(ext, "edl") || EqualsIgnoreCaseAscii(ext, "txt"),
                    "change documents are change lists");
    }
    FuzzRequire(taken == (listed > 0), "a drop is refused exactly when nothing was taken");
    FuzzRequire(drops.altAtDrop == !drops.audio.empty(), "the Alt key is kept only with sounds");

    GetPendingDrops() = PendingDrops{};
    GetDropHover() = DropHoverState{};
    return 0;
}
