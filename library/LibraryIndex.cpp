/*
 * Turns one library's records into the text of an index file and back. Reading goes line by line:
 * lines starting with '#' set library-wide values, and the others are cut by a cursor that hands
 * out tab-separated fields in a fixed order, with the schema number deciding which trailing fields
 * exist. Missing or malformed numbers become defaults, so a damaged line costs little. Writing
 * uses the newest layout, so the appending order and the parsing order must be changed together.
 * The text is complete in memory before a file is touched.
 */
#include "library/LibraryIndex.h"

#include "core/CLocale.h"
#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "library/MultiMonoGroups.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <filesystem>
#include <sstream>
#include <new>
#include <type_traits>
#include <string_view>

namespace {

// The reader and the writer share these prefixes, and the value starts directly after the last
// character. Changing one makes the reader skip that header line in indexes already on disk.
constexpr std::string_view kVersionPrefix = "# Tessaloom SFX Library v";
constexpr std::string_view kFolderPrefix = "# folder: ";
// Written for information: the reader has no branch for it and counts records by parsing them, so
// a wrong number here does no harm.
constexpr std::string_view kFilesPrefix = "# files: ";
constexpr std::string_view kScannedPrefix = "# scanned: ";
constexpr std::string_view kSavedPalettePrefix = "# savedPalette: ";
constexpr std::string_view kPaletteInterpretPrefix = "# paletteInterpret: ";
constexpr std::string_view kMmDisablePrefix = "# mmDisableGrouping: ";
constexpr std::string_view kPreviousNamePrefix = "# previousName: ";

// Schema in force for an index without a version line.
constexpr int kUnversionedSchema = 3;
constexpr int kMaxChannels = 64;
// Floats are written as "%g": six significant digits.
constexpr int kFloatDigits = 6;

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr clamps its length, so a line shorter than the prefix simply compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

template <typename T>
T LenientInt(std::string_view s) {
    T v{};
    // The result is zero on failure whatever the parser left in v.
    return ParseLeadingInteger(s, v) ? v : T{};
}

// Lenient float: missing, empty, not a number or out of range gives 0
// ("nan", "inf" and overflowing exponents included).
float LenientFloat(std::string_view s) {
    double v = 0.0;
    if (CLocale::ParseDouble(s.data(), s.data() + s.size(), &v) == 0)
        return 0.0f;
    // The range is tested while the value is still a double, because converting one beyond float's
    // range is undefined. For example 1e39 exceeds the float maximum of about 3.4e38 and gives 0.
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        return 0.0f;
    return static_cast<float>(v);
}

// Walks a record line field by field; past the end every field is empty.
struct FieldCursor {
    std::string_view line;
    // Start of the next field. One past line.size() means the line is used up; equal to it means
    // one last empty field after a trailing tab.
    size_t pos = 0;

    std::string_view Next() {
        if (pos > line.size())
            return {};
        size_t tab = line.find('\t', pos);
        if (tab == std::string_view::npos)
            tab = line.size();
        std::string_view field = line.substr(pos, tab - pos);
        // Steps over the tab, or past the end when there was none. With "a\tb" (size 3) the first
        // call returns "a" and sets pos to 2, the second returns "b" and sets it to 4, and later
        // calls return empty.
        pos = tab + 1;
        return field;
    }
    std::string_view Rest() {
        if (pos > line.size())
            return {};
        // Takes all that is left, tabs included, so it suits only the last field of a line.
        std::string_view rest = line.substr(pos);
        pos = line.size() + 1;
        return rest;
    }
};

// Fills a default record from one line; false when the line carries no path.
bool ParseRecordLine(std::string_view line, int schema, LibraryFile& f) {
    FieldCursor c{line};
    // The first 29 fields, path to riseTime, are read for every schema and only by position. A
    // short line sets its missing numbers to zero, replacing struct defaults such as -1 for
    // midiNote.
    f.path = UnescapeTsvField(std::string(c.Next()));
    f.name = UnescapeTsvField(std::string(c.Next()));
    f.duration = LenientFloat(c.Next());
    f.sampleRate = LenientFloat(c.Next());
    f.channels = LenientInt<int32_t>(c.Next());
    f.bitsPerSample = LenientInt<int32_t>(c.Next());
    for (float& band : f.bands)
        band = LenientFloat(c.Next());
    f.centroid = LenientFloat(c.Next());
    f.highRatio = LenientFloat(c.Next());
    f.weight = LenientFloat(c.Next());
    f.crestDb = LenientFloat(c.Next());
    f.peakPosition = LenientFloat(c.Next());
    f.zeroCrossingRate = LenientFloat(c.Next());
    f.peakToRmsDb = LenientFloat(c.Next());
    f.rmsDb = LenientFloat(c.Next());
    f.temporalCentroid = LenientFloat(c.Next());
    f.spectralFlux = LenientFloat(c.Next());
    f.pitchHz = LenientFloat(c.Next());
    f.midiNote = LenientInt<int32_t>(c.Next());
    f.pitchCents = LenientFloat(c.Next());
    f.pitchConfidence = LenientFloat(c.Next());
    f.spectralFlatness = LenientFloat(c.Next());
    f.harmonicRatio = LenientFloat(c.Next());
    f.attackPosition = LenientFloat(c.Next());
    f.riseTime = LenientFloat(c.Next());
    if (f.channels < 0)
        f.channels = 0;
    if (f.channels > kMaxChannels)
        f.channels = kMaxChannels;

    // From here the layout depends on the schema. A schema 3 line goes straight to its
    // description, while a schema 7 line first holds id, hash, size, modified time, group and
    // layout. A new field needs its own schema test, or older lines would have their description
    // read as that field.
    if (schema >= 4) {
        f.fileId = UsableFileId(std::string(c.Next()));
        std::string_view hash = c.Next();
        if (!hash.empty()) {
            uint64_t h = 0;
            // The hash is stored as hexadecimal, hence base 16; text that does not parse counts as
            // no hash.
            f.contentHash = ParseLeadingInteger(hash, h, 16) ? h : 0;
        }
        ParseLeadingInteger(c.Next(), f.fileSize);
    }
    if (schema >= 5)
        ParseLeadingInteger(c.Next(), f.modifiedTime);
    if (schema >= 6)
        ParseLeadingInteger(c.Next(), f.groupId);
    if (schema >= 7)
        ParseLeadingInteger(c.Next(), f.layoutCode);
    if (schema >= 8)
        ParseLeadingInteger(c.Next(), f.interpretation);
    // Tested before schema 9 because the tests follow the order of fields in the line: schema 10
    // put this number ahead of the two texts.
    if (schema >= 10)
        f.inharmonicity = LenientFloat(c.Next());
    if (schema >= 9) {
        // Once keyword text follows, the description must stop at its tab. In older layouts it is
        // the last field and takes the whole remainder.
        f.description = RepairUtf8(UnescapeTsvField(std::string(c.Next())));
        f.keywordText = RepairUtf8(UnescapeTsvField(std::string(c.Rest())));
    } else {
        f.description = RepairUtf8(UnescapeTsvField(std::string(c.Rest())));
    }
    return !f.path.empty();
}

void AppendInt(std::string& out, long long v) {
    char buf[32];
    // A 64-bit value needs at most 20 characters, sign included, so the buffer always suffices.
    // to_chars adds no terminator, so the end comes from res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Separate from AppendInt because sizes and group ids use all 64 bits; above 2^63 - 1 they would
// come out negative there.
void AppendUnsigned(std::string& out, unsigned long long v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void AppendField(std::string& out, const std::string& text) {
    out += '\t';
    out += text;
}

void AppendFloatField(std::string& out, float v) {
    out += '\t';
    // A non-finite value is written as 0, which is also what LenientFloat would make of it. Six
    // digits keep 192000 exact, but 123.456789 becomes 123.457.
    CLocale::AppendDouble(out, std::isfinite(v) ? v : 0.0f, kFloatDigits);
}

void AppendIntField(std::string& out, long long v) {
    out += '\t';
    AppendInt(out, v);
}

// Must append in exactly the order ParseRecordLine reads at the current schema: 39 fields, ending
// with description and keyword text. The path comes first without a leading tab; every later field
// brings its own. groupChannel is left out on purpose.
void AppendRecordLine(std::string& out, const LibraryFile& f) {
    out += EscapeTsvField(f.path);
    AppendField(out, EscapeTsvField(f.name));
    AppendFloatField(out, f.duration);
    AppendFloatField(out, f.sampleRate);
    AppendIntField(out, f.channels);
    AppendIntField(out, f.bitsPerSample);
    for (float band : f.bands)
        AppendFloatField(out, band);
    AppendFloatField(out, f.centroid);
    AppendFloatField(out, f.highRatio);
    AppendFloatField(out, f.weight);
    AppendFloatField(out, f.crestDb);
    AppendFloatField(out, f.peakPosition);
    AppendFloatField(out, f.zeroCrossingRate);
    AppendFloatField(out, f.peakToRmsDb);
    AppendFloatField(out, f.rmsDb);
    AppendFloatField(out, f.temporalCentroid);
    AppendFloatField(out, f.spectralFlux);
    AppendFloatField(out, f.pitchHz);
    AppendIntField(out, f.midiNote);
    AppendFloatField(out, f.pitchCents);
    AppendFloatField(out, f.pitchConfidence);
    AppendFloatField(out, f.spectralFlatness);
    AppendFloatField(out, f.harmonicRatio);
    AppendFloatField(out, f.attackPosition);
    AppendFloatField(out, f.riseTime);
    AppendField(out, f.fileId);
    AppendField(out, Hex64(f.contentHash));
    out += '\t';
    AppendUnsigned(out, f.fileSize);
    AppendIntField(out, f.modifiedTime);
    out += '\t';
    AppendUnsigned(out, f.groupId);
    AppendIntField(out, f.layoutCode);
    AppendIntField(out, f.interpretation);
    AppendFloatField(out, f.inharmonicity);
    AppendField(out, EscapeTsvField(f.description));
    AppendField(out, EscapeTsvField(f.keywordText));
    out += '\n';
}

} // namespace

bool ReadLibraryIndex(const std::string& indexPath, SFXLibrary& library) {
    std::string bytes;
    if (!ReadWholeFile(indexPath, &bytes))
        return false;
    std::istringstream in(std::move(bytes));
    // Only the records and their lookup are cleared. Flags are only ever switched on and previous
    // names are appended, so a library that already held values would keep them mixed with the new
    // ones.
    library.files.clear();
    library.ResetFileLookup();

    int schema = kUnversionedSchema;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = line;
        if (l.empty())
            continue;
        if (l[0] == '#') {
            if (StartsWith(l, kVersionPrefix)) {
                int v = 0;
                // Applies to the records below it, so the version line has to precede them. An
                // unreadable number leaves the schema in force unchanged.
                if (ParseLeadingInteger(l.substr(kVersionPrefix.size()), v))
                    schema = v;
                library.schema = schema;
            } else if (StartsWith(l, kFolderPrefix)) {
                library.folder = std::string(l.substr(kFolderPrefix.size()));
            } else if (StartsWith(l, kScannedPrefix)) {
                ParseLeadingInteger(l.substr(kScannedPrefix.size()), library.scanned);
            } else if (StartsWith(l, kSavedPalettePrefix)) {
                // The line's presence is what counts; its value is not read. The writer leaves the
                // line out when the flag is off.
                library.savedPalette = true;
            } else if (StartsWith(l, kPaletteInterpretPrefix)) {
                ParseLeadingInteger(l.substr(kPaletteInterpretPrefix.size()), library.paletteInterpret);
            } else if (StartsWith(l, kMmDisablePrefix)) {
                library.mmDisableGrouping = true;
            } else if (StartsWith(l, kPreviousNamePrefix)) {
                library.previousNames.emplace_back(l.substr(kPreviousNamePrefix.size()));
            }
            continue;
        }
        // The try block encloses a single record, so a failed allocation or conversion loses that
        // line and not the load.
        try {
            LibraryFile f;
            if (!ParseRecordLine(l, schema, f))
                continue;
            // Has to run before the record is moved into the list, since it reads the record's
            // strings.
            if (!f.fileId.empty())
                RegisterFile(FileRef{f.fileId, f.path, f.contentHash, f.fileSize});
            library.files.push_back(std::move(f));
        } catch (const std::exception&) {
            // A line that cannot be held is dropped; the rest of the index still loads.
        }
    }

    // The name comes from the file name and is not stored inside, so renaming the index file
    // renames the library.
    library.name = std::filesystem::path(indexPath).stem().string();
    // Runs once all records are in, as a set spans several of them; it replaces the group ids just
    // read.
    RegroupLibrary(library);
    return !library.files.empty() || !library.folder.empty();
}

bool WriteLibraryIndex(const SFXLibrary& library, const std::string& indexPath) {
    // Header values are written verbatim: a line feed would turn the rest of
    // the header into a record line, so such a library is refused.
    if (library.folder.find('\n') != std::string::npos)
        return false;
    for (const std::string& prev : library.previousNames)
        if (prev.find('\n') != std::string::npos)
            return false;
    // Ids are written unescaped; one holding a separator would rewrite the index.
    for (const LibraryFile& f : library.files)
        if (!IsUsableFileId(f.fileId))
            return false;

    std::string text;
    try {
        text += kVersionPrefix;
        AppendInt(text, kLibraryIndexSchema);
        text += '\n';
        text += kFolderPrefix;
        text += library.folder;
        text += '\n';
        text += kFilesPrefix;
        AppendUnsigned(text, library.files.size());
        text += '\n';
        // Optional header lines are written only when they differ from the defaults of a fresh
        // library, which is what the reader starts from.
        if (library.scanned > 0) {
            text += kScannedPrefix;
            AppendInt(text, library.scanned);
            text += '\n';
        }
        if (library.savedPalette) {
            text += kSavedPalettePrefix;
            text += "1\n";
        }
        if (library.paletteInterpret != 0) {
            text += kPaletteInterpretPrefix;
            AppendInt(text, library.paletteInterpret);
            text += '\n';
        }
        if (library.mmDisableGrouping) {
            text += kMmDisablePrefix;
            text += "1\n";
        }
        for (const std::string& prev : library.previousNames) {
            text += kPreviousNamePrefix;
            text += prev;
            text += '\n';
        }
        for (const LibraryFile& f : library.files)
            AppendRecordLine(text, f);
    } catch (const std::bad_alloc&) {
        // Nothing has been written at this point, so the index on disk stays as it was.
        return false;
    }
    return WriteFileAtomically(indexPath, text);
}
