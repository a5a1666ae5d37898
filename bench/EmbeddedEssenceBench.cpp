// links: tl_aaf
// Imports a returned AAF holding 1 GiB of embedded raw PCM essence, which the
// import writes out as a WAV file, in a fresh process; prints its time and
// how far its resident memory grew, beside a plain copy of the same number
// of bytes in 1 MiB pieces. The growth must stay under 16 MiB.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aaf/AafCalls.h"
#include "aaf/AafSessionImport.h"
#include "aaf/AafWriter.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStorageFile.h"
#include "bench/BenchTiming.h"
#include "platform/FileCopy.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

// Builds the AAF in the parent process, then launches the same executable again with --extract to
// do the import. Peak memory covers a process's whole life, so the parent's work on the file would
// otherwise hide the import's own growth. The child reports through one line of four numbers on
// its standard output, which the parent parses and judges. The exit status is 0 when growth keeps
// under the limit, 1 when writing or importing fails, and 2 when growth reaches the limit.
constexpr uint64_t kEssenceBytes = uint64_t{1} << 30;
constexpr size_t kPieceBytes = size_t{1} << 20;
constexpr double kGrowthLimitMb = 16.0;

// Reads the current resident size, which the kernel gives in kB; stol skips the padding and stops
// at the unit. Returns 0 if the line is not found.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The interface id is not derived from I, so the caller must pass the one that belongs to it.
template <typename I>
AafRef<I> Make(IAAFDictionary* dictionary, const AafAuid& cls, const AafAuid& iid) {
    AafRef<I> out;
    AafCreate(dictionary, cls, iid, out, "bench");
    return out;
}

// A composition with one clip of a master mob over a source mob whose
// essence (raw 24-bit stereo) lies inside the file.
bool WriteReturnedAaf(const std::string& path) {
    AAFWriteContext w;
    if (!w.Open(path)) return false;
    auto source = Make<IAAFMob>(w.dictionary, AUID_AAFSourceMob, IID_IAAFMob);
    source->SetName(u"Embedded");
    auto descriptor = Make<IAAFEssenceDescriptor>(w.dictionary, AUID_AAFSoundDescriptor, IID_IAAFEssenceDescriptor);
    AafRef<IAAFSoundDescriptor> sound;
    AafRef<IAAFSourceMob> sourceMob;
    // The format setters and SetEssenceDescriptor belong to narrower interfaces, so the same two
    // objects are queried for them.
    if (!AafQuery(descriptor.Get(), IID_IAAFSoundDescriptor, sound, "sound") ||
        !AafQuery(source.Get(), IID_IAAFSourceMob, sourceMob, "source"))
        return false;
    sound->SetChannelCount(2);
    sound->SetQuantizationBits(24);
    sound->SetAudioSamplingRate({48000, 1});
    sourceMob->SetEssenceDescriptor(descriptor.Get());
    w.header->AddMob(source.Get());
    auto data = Make<IAAFEssenceData>(w.dictionary, AUID_AAFEssenceData, IID_IAAFEssenceData);
    // Ties the essence to the source mob, whose descriptor says how to read the raw bytes.
    data->Initialize(sourceMob.Get());
    std::vector<uint8_t> piece(kPieceBytes);
    for (uint64_t done = 0; done < kEssenceBytes; done += piece.size()) {
        // The pattern runs on across pieces because it uses the offset in the whole essence. Only
        // the low byte is kept: offset 20 gives 2620 >> 3 = 327, stored as 71.
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t((done + i) * 131 >> 3);
        uint32_t written = 0;
        if (data->Write(uint32_t(piece.size()), piece.data(), &written) < 0) return false;
    }
    w.header->AddEssenceData(data.Get());

    AafMobId sourceId, masterId;
    source->GetMobID(&sourceId);
    // Clips refer to their source by mob id and slot 1, the id the master's slot gets below.
    auto clipTo = [&](const AafMobId& id, int64_t length) {
        auto clip = Make<IAAFSourceClip>(w.dictionary, AUID_AAFSourceClip, IID_IAAFSourceClip);
        aafSourceRef_t ref;
        ref.sourceID = id;
        ref.sourceSlotID = 1;
        clip->Initialize(w.sound, length, ref);
        AafRef<IAAFSegment> segment;
        AafQuery(clip.Get(), IID_IAAFSegment, segment, "segment");
        return segment;
    };
    // A stereo 24-bit frame takes 6 bytes, so 1 GiB holds 178,956,970 whole frames, about 62
    // minutes, with 4 bytes left over.
    const int64_t frames = int64_t(kEssenceBytes / 6);
    auto master = Make<IAAFMob>(w.dictionary, AUID_AAFMasterMob, IID_IAAFMob);
    master->AppendNewTimelineSlot({48000, 1}, clipTo(sourceId, frames).Get(), 1, nullptr, 0, nullptr);
    w.header->AddMob(master.Get());
    master->GetMobID(&masterId);
    auto composition = Make<IAAFMob>(w.dictionary, AUID_AAFCompositionMob, IID_IAAFMob);
    composition->SetName(u"Bench");
    composition->AppendNewTimelineSlot({48000, 1}, clipTo(masterId, frames).Get(), 1, u"FX", 0, nullptr);
    w.header->AddMob(composition.Get());
    return w.file->Save() >= 0 && w.file->Close() >= 0;
}

// The import in this fresh process: seconds, resident memory before and peak.
int ExtractAndReport(const std::string& aaf, const std::string& media) {
    // The child returns from main before the parent's own install call, so it needs this one.
    InstallAafFileStorage();
    // Taken after the storage setup, so that only what the import adds counts as growth.
    const long before = ResidentKb();
    const auto t0 = Clock::now();
    AafImportSession session;
    // A successful call is not enough: the session must hold exactly one clip, marked as embedded.
    const bool ok = ImportAafSession(aaf, media, session) && session.clips.size() == 1 && session.clips[0].embedded;
    const double seconds = Seconds(t0, Clock::now());
    struct rusage usage {};
    // On Linux ru_maxrss is the peak in KiB, the same unit as VmRSS, and it catches memory already
    // released by the time the import returns.
    getrusage(RUSAGE_SELF, &usage);
    // The order and types of these four fields must match the fscanf in main.
    std::printf("%.3f %ld %ld %d\n", seconds, before, usage.ru_maxrss, ok ? 1 : 0);
    return ok ? 0 : 1;
}

// The reference: the same bytes copied in 1 MiB pieces from one file to another.
double CopyInPieces(const std::string& from, const std::string& to) {
    const auto t0 = Clock::now();
    Platform::FileHandle in, out;
    if (!Platform::OpenRegularFile(from.c_str(), &in, nullptr) || !Platform::CreateNewFile(to.c_str(), &out, nullptr))
        return -1;
    std::vector<char> piece(kPieceBytes);
    for (int64_t at = 0;;) {
        // A read may return less than a full piece, so both the write and the offset go by n. Zero
        // at the end of the file, or a negative result, stops the loop.
        const int64_t n = Platform::ReadFileAt(in, piece.data(), piece.size(), at);
        if (n <= 0) break;
        Platform::WriteAllToFile(out, piece.data(), size_t(n));
        at += n;
    }
    out.Close();
    return Seconds(t0, Clock::now());
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the folder and AAF are made, or the child would repeat the parent's work.
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) return ExtractAndReport(argv[2], argv[3]);
    const fs::path folder = fs::temp_directory_path() / ("tl_essence_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string aaf = (folder / "Returned.aaf").string();
    const std::string media = (folder / "media").string();
    int status = 0;
    InstallAafFileStorage();
    if (!WriteReturnedAaf(aaf)) {
        std::printf("could not write the AAF\n");
        status = 1;
    }
    double seconds = 0;
    long before = 0, peak = 0;
    int ok = 0;
    if (status == 0) {
        char self[4096];
        // readlink does not terminate the string, so one byte is held back for the zero; a failure
        // leaves an empty path.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        // The single quotes keep paths with spaces as one argument each, which the child's argc
        // check relies on.
        const std::string command = std::string("'") + self + "' --extract '" + aaf + "' '" + media + "'";
        FILE* child = popen(command.c_str(), "r");
        // Fewer than four parsed values means the child broke off early, and counts as a failed
        // import.
        if (!child || std::fscanf(child, "%lf %ld %ld %d", &seconds, &before, &peak, &ok) != 4) ok = 0;
        if (child) pclose(child);
        if (!ok) {
            std::printf("the import failed\n");
            status = 1;
        }
    }
    if (status == 0) {
        // The file name matches the name WriteReturnedAaf gives the source mob, so change the two
        // together.
        const uint64_t written = fs::file_size(media + "/Embedded.wav");
        // Frees the space of the extracted WAV before the copy writes a file of about the same
        // size.
        fs::remove_all(media);
        const double copy = CopyInPieces(aaf, (folder / "copy.bin").string());
        // Both figures are in KiB: 20,480 before and a peak of 30,720 give 10 MiB.
        const double growthMb = double(peak - before) / 1024.0;
        std::printf("embedded essence of %.0f MiB written out as %.0f MiB of WAV\n", kEssenceBytes / 1048576.0,
                    written / 1048576.0);
        std::printf("plain copy in 1 MiB pieces  %8.2f s\n", copy);
        std::printf("import and write-out        %8.2f s  (%.0f MiB/s)\n", seconds, kEssenceBytes / 1048576.0 / seconds);
        std::printf("resident memory %.1f MiB before, peak %.1f MiB: growth %.1f MiB (limit %.0f MiB)\n", before / 1024.0,
                    peak / 1024.0, growthMb, kGrowthLimitMb);
        // The comparison is strict, so growth of exactly 16 MiB fails.
        status = growthMb < kGrowthLimitMb ? 0 : 2;
        bench::Verdicts verdicts("EmbeddedEssenceBench");
        verdicts.Add("memory", growthMb < kGrowthLimitMb);
        verdicts.Print();
    }
    std::error_code ec;
    // Failed runs get here too; the error_code overload keeps a cleanup error from throwing and
    // losing the status.
    fs::remove_all(folder, ec);
    return status;
}
