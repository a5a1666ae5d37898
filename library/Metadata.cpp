/*
 * Collects the words a sound file carries into a LibraryFile record and reads or writes channel
 * names in iXML track lists. ReadEmbeddedMetadata works on an open SNDFILE: the broadcast
 * description comes first, then the text tags, then the iXML elements, and after a UTF-8 repair
 * the category words implied by the record's name. ReadIxmlTrackNames takes a path instead and
 * walks the chunk headers itself, with its own size limit. Both routes find elements by plain text
 * search for the tags, so an opening tag with attributes is not matched.
 */
#include "library/Metadata.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>

#include "core/SoundChunks.h"
#include "core/TextUtil.h"
#include "library/LibraryFile.h"
#include "library/Ucs.h"

namespace {

constexpr uint32_t kIxmlReadCap = 1048576;        // chunks above this are refused
constexpr uint64_t kTrackListIxmlCap = 8388608;   // the track-list reader's own limit
constexpr size_t kBextDescriptionBytes = 256;

// The iXML text of a RIFF/RF64 file, found by walking its chunk headers.
std::string ReadIxmlByWalk(const std::string& path) {
    Platform::FileHandle file;
    if (!Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return {};
    const int64_t size = Platform::OpenFileSize(file);
    std::string text;
    // The first iXML chunk is the file's; a later one is left unread.
    WalkSoundChunks(file, size, [&](const SoundChunk& chunk) {
        if (std::memcmp(chunk.id, "iXML", 4) != 0) return true;
        // A chunk over the limit leaves the text empty, and the walk still ends here, so a later
        // iXML chunk never stands in for it.
        if (chunk.size <= kTrackListIxmlCap) {
            text.resize(size_t(chunk.size));
            // A short read drops the whole text, so callers never parse a document cut off in the
            // middle.
            if (Platform::ReadFileAt(file, text.data(), text.size(), int64_t(chunk.dataOffset)) != int64_t(text.size()))
                text.clear();
        }
        return false;
    });
    return text;
}

// Declared ahead because AppendElement calls it before its definition further down.
std::string ElementText(std::string_view xml, std::string_view name, bool ignoreCase);

// Library tools write these elements in upper case (<CATEGORY>, <CATID>),
// inside <USER> or at the top level; either is the same word.
void AppendElement(std::string& target, const std::string& xml, std::string_view name) {
    AppendUniqueWord(target, ElementText(xml, name, true));
}

}  // namespace

std::string ReadIxmlChunk(SNDFILE* file) {
    if (!file) return {};
    SF_CHUNK_INFO info{};
    std::memcpy(info.id, "iXML", 4);
    info.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &info);
    if (!it) return {};
    // A chunk of zero length is treated like an absent one.
    if (sf_get_chunk_size(it, &info) != SF_ERR_NO_ERROR || info.datalen == 0) return {};
    // The length comes from the file, so it is checked before any memory is reserved for it.
    // Exactly 1048576 bytes still passes.
    if (info.datalen > kIxmlReadCap) {
        std::printf("[iXML] chunk is %u bytes, over the %u-byte read cap - refusing (provenance present but unread)\n",
                    unsigned(info.datalen), unsigned(kIxmlReadCap));
        return {};
    }
    // The string must have its full length before the call, since the library writes datalen bytes
    // straight into its buffer.
    std::string text(info.datalen, '\0');
    info.data = text.data();
    if (sf_get_chunk_data(it, &info) != SF_ERR_NO_ERROR) return {};
    return text;
}

namespace {

// The decoded text of the first <name>...</name>; ignoreCase also matches the
// tag in other letter cases.
std::string ElementText(std::string_view xml, std::string_view name, bool ignoreCase) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const auto find = [&](std::string_view what, size_t from) {
        return ignoreCase ? FindNoCase(xml, what, from) : xml.find(what, from);
    };
    const size_t start = find(open, 0);
    if (start == std::string_view::npos) return {};
    const size_t from = start + open.size();
    const size_t end = find(close, from);
    if (end == std::string_view::npos) return {};

    static constexpr struct {
        std::string_view entity;
        char value;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::string_view raw = xml.substr(from, end - from);
    std::string out;
    out.reserve(raw.size());
    // One pass from left to right, where decoded output is not looked at again: "&amp;lt;" becomes
    // "&lt;" and not "<". An ampersand that starts no known entity is copied as it is.
    for (size_t i = 0; i < raw.size();) {
        bool decoded = false;
        if (raw[i] == '&') {
            for (const auto& e : kEntities) {
                if (raw.compare(i, e.entity.size(), e.entity) == 0) {
                    out += e.value;
                    i += e.entity.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) out += raw[i++];
    }
    return out;
}

}  // namespace

std::string XmlElementText(std::string_view xml, std::string_view name) { return ElementText(xml, name, false); }

// Unlike XmlElementText, this returns the text with its entities undecoded and matches the tag's
// letter case exactly.
std::string XmlElementTextIn(std::string_view xml, std::string_view name, size_t from, size_t to) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = xml.find(open, from);
    // The search itself runs to the end of the text, so the limit is checked afterwards. Without
    // it a track that has no NAME would take the name of the next track.
    if (start == std::string_view::npos || start >= to) return {};
    const size_t inner = start + open.size();
    const size_t end = xml.find(close, inner);
    if (end == std::string_view::npos || end > to) return {};
    return std::string(xml.substr(inner, end - inner));
}

std::string WithIxmlTrackList(const std::string& ixml, const std::vector<std::string>& names) {
    constexpr const char* kDocumentClose = "</BWFXML>";
    if (names.empty() || ixml.find("<TRACK_LIST>") != std::string::npos) return ixml;
    std::string list = "  <TRACK_LIST>\n    <TRACK_COUNT>" + std::to_string(names.size()) + "</TRACK_COUNT>\n";
    for (size_t i = 0; i < names.size(); ++i) {
        // Indices in the file count from 1, so names[0] is written as channel 1. Both index
        // elements get the same number.
        const std::string index = std::to_string(i + 1);
        list += "    <TRACK>\n      <CHANNEL_INDEX>" + index + "</CHANNEL_INDEX>\n      <INTERLEAVE_INDEX>" + index +
                "</INTERLEAVE_INDEX>\n      <NAME>" + names[i] + "</NAME>\n    </TRACK>\n";
    }
    list += "  </TRACK_LIST>\n";
    if (ixml.empty())
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <IXML_VERSION>1.5</IXML_VERSION>\n" + list +
               kDocumentClose + "\n";
    // The last closing tag is used, and whatever follows it is kept after the inserted list.
    const size_t close = ixml.rfind(kDocumentClose);
    if (close == std::string::npos) return ixml;
    return ixml.substr(0, close) + list + ixml.substr(close);
}

// Puts each track's name into the slot its index gives and returns the names only when every slot
// is filled. Mono files and empty paths return at once, without opening anything.
std::vector<std::string> ReadIxmlTrackNames(const std::string& path, int channels) {
    if (channels <= 1 || path.empty()) return {};
    const std::string text = ReadIxmlByWalk(path);
    constexpr size_t kMinText = 12;
    if (text.size() < kMinText) return {};
    const size_t listStart = text.find("<TRACK_LIST>");
    if (listStart == std::string::npos) return {};
    const size_t listEnd = text.find("</TRACK_LIST>", listStart);
    if (listEnd == std::string::npos) return {};

    std::vector<std::string> names(static_cast<size_t>(channels));
    int named = 0;
    // The position in the list, counted from 1, serves as the channel for a track with no index
    // element. It also advances past tracks that end up naming nothing.
    int ordinal = 1;
    constexpr size_t kTrackTagLength = 7;  // "<TRACK>"
    for (size_t pos = text.find("<TRACK>", listStart); pos != std::string::npos && pos < listEnd;
         pos = text.find("<TRACK>", pos + kTrackTagLength), ++ordinal) {
        const size_t end = text.find("</TRACK>", pos);
        // A track that is not closed inside the list ends the reading; names found before it still
        // count.
        if (end == std::string::npos || end > listEnd) break;
        long long target = ordinal;
        const std::string interleave = XmlElementTextIn(text, "INTERLEAVE_INDEX", pos, end);
        const std::string channel = XmlElementTextIn(text, "CHANNEL_INDEX", pos, end);
        // An index that is no number, or too large, names no channel.
        if (!interleave.empty() || !channel.empty()) {
            // The interleave index wins over the channel index when both are present: 2 and 5 put
            // the name in names[1]. Starting from 0 means a failed parse does not fall back to the
            // ordinal.
            target = 0;
            ParseLeadingInteger(!interleave.empty() ? interleave : channel, target);
        }
        const std::string name = TrimWhitespace(XmlElementTextIn(text, "NAME", pos, end));
        // The first name for a channel stays and a duplicate is not counted, so named equals the
        // number of filled slots. Two tracks that both claim channel 1 of a stereo file give named
        // 1, and the result is empty.
        if (target >= 1 && target <= channels && names[size_t(target - 1)].empty() && !name.empty()) {
            names[size_t(target - 1)] = name;
            ++named;
        }
    }
    if (named != channels) return {};
    return names;
}

std::string ReadBextDescription(SNDFILE* file) {
    SF_BROADCAST_INFO bext{};
    if (!file || sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)) != SF_TRUE) return std::string();
    // The description is a fixed field that may fill all its bytes without a terminator, so the
    // length is bounded here.
    return std::string(bext.description, strnlen(bext.description, kBextDescriptionBytes));
}

void AppendIxmlWords(const std::string& xml, std::string& description, std::string& keywords) {
    if (xml.empty()) return;
    AppendElement(description, xml, "Description");
    AppendElement(description, xml, "Notes");
    AppendElement(keywords, xml, "Keywords");
    AppendElement(keywords, xml, "Category");
    AppendElement(keywords, xml, "SubCategory");
    AppendElement(keywords, xml, "CatID");
}

void ReadEmbeddedMetadata(SNDFILE* file, LibraryFile& record) {
    if (file) {
        // The description is replaced, while keywordText is only added to and keeps what the
        // record already held.
        record.description = ReadBextDescription(file);

        const auto tag = [file](int type) {
            // A tag the file lacks comes back as null, which must not reach the std::string
            // constructor.
            const char* s = sf_get_string(file, type);
            return std::string(s ? s : "");
        };
        const std::string title = tag(SF_STR_TITLE);
        const std::string comment = tag(SF_STR_COMMENT);
        if (!comment.empty()) AppendUniqueWord(record.description, comment);
        // The title stands in only when neither bext nor the comment gave a description. This is
        // decided before the iXML is read, so an iXML description is appended after the title.
        if (record.description.empty() && !title.empty()) record.description = title;
        AppendUniqueWord(record.keywordText, title);
        AppendUniqueWord(record.keywordText, tag(SF_STR_ARTIST));
        AppendUniqueWord(record.keywordText, tag(SF_STR_ALBUM));
        AppendUniqueWord(record.keywordText, tag(SF_STR_GENRE));

        const std::string xml = ReadIxmlChunk(file);
        AppendIxmlWords(xml, record.description, record.keywordText);
    }

    // Tags and chunks of outside files hold whatever bytes their writer chose.
    record.description = RepairUtf8(record.description);
    // The repair runs after the last text taken from the file has been appended, so it covers the
    // tags and the iXML alike.
    record.keywordText = RepairUtf8(record.keywordText);

    // A UCS CatID at the start of the name adds its category's words; designed
    // sounds say nothing about their source, so DSGN adds none.
    const size_t cut = record.name.find_first_of("_ -.");
    // "DOORWood_Slam 01.wav" is looked up as "DOORWood"; a name without any of these separators is
    // looked up whole. This step also runs when file is null.
    const std::string prefix = record.name.substr(0, cut);
    if (const UcsCategory* row = FindUcsCategory(prefix); row && row->catShort != "DSGN") {
        AppendUniqueWord(record.keywordText, row->category);
        AppendUniqueWord(record.keywordText, row->subcategory);
        // The synonyms are changed in a copy, so the category row keeps its bars.
        std::string synonyms(row->synonyms);
        for (char& c : synonyms)
            if (c == '|') c = ' ';
        AppendUniqueWord(record.keywordText, synonyms);
    }
}
