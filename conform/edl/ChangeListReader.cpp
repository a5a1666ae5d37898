/*
 * Recognises change list text and turns its numbered lines into records of added or removed
 * frames. A change line is read from left to right: number, optional signed amount, verb and
 * description, then the record timecode; the line after it may hold the end timecode. The end
 * decides the length, with the amount as the fallback, and lines that yield no direction, position
 * or length are left out. The caller chooses whether the end timecode belongs to the change.
 */
#include "conform/edl/ChangeListReader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "conform/edl/EdlReader.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"

namespace {

// Only the head of a text decides what it is.
constexpr size_t kChangeListSniffBytes = 20000;
// Feet or frames beyond this are no real cut; capping keeps sums of frames exact.
constexpr int64_t kMaxFeetFramesPart = int64_t{1} << 40;

constexpr std::array<std::string_view, 9> kChangeVerbs = {"DELETE", "INSERT", "LENGTHEN", "SHORTEN", "MOVE",
                                                          "TRIM",   "EXTEND", "REMOVE",   "ADD"};

bool ContainsAnyOf(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return FindNoCase(text, w) != std::string_view::npos; });
}

// An empty text is refused, so a lone dot or a plus without digits on both sides doesn't pass as a
// number.
bool AllDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsDigitAscii); }

// The index of the token that numbers a change line ("12." or "_ 12."), or
// nothing when the line is no change line.
std::optional<size_t> ChangeNumberToken(const std::vector<std::string_view>& tokens) {
    if (tokens.empty()) return std::nullopt;
    // A leading underscore counts as a separate mark only if another token follows it.
    const size_t at = tokens[0] == "_" && tokens.size() > 1 ? 1 : 0;
    const std::string_view number = tokens[at];
    if (number.size() < 2 || number.back() != '.' || !AllDigits(number.substr(0, number.size() - 1)))
        return std::nullopt;
    return at;
}

// The event number in decimal, as its digits give it without leading zeros.
std::string ChangeEventNumberText(std::string_view numberToken) {
    std::string_view digits = numberToken.substr(0, numberToken.size() - 1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return std::string(digits);
}

// Digits, one '+', digits: feet and frames.
bool IsFeetFramesAmount(std::string_view rest) {
    const size_t plus = rest.find('+');
    if (plus == std::string_view::npos) return false;
    return AllDigits(rest.substr(0, plus)) && AllDigits(rest.substr(plus + 1));
}

struct ChangeAmount {
    int32_t sign = 0;  // 0: none given
    std::optional<int64_t> frames;
};

// Looks at the signed tokens in [from, to). The sign is kept apart from the frame count, which
// stays unsigned, and it is kept even if the rest can't be read as an amount. With several signed
// tokens the last sign wins.
ChangeAmount ReadChangeAmount(const std::vector<std::string_view>& tokens, size_t from, size_t to, int32_t fps) {
    ChangeAmount amount;
    for (size_t i = from; i < to; ++i) {
        const std::string_view token = tokens[i];
        if (token[0] != '+' && token[0] != '-') continue;
        amount.sign = token[0] == '+' ? 1 : -1;
        const std::string_view rest = token.substr(1);
        int64_t frames = 0;
        if (IsFeetFramesAmount(rest))
            amount.frames = ParseFeetFrames(token, kFramesPerFoot35mm);
        else if (IsTimecodeToken(rest) && ParseTimecodeToken(rest, fps, frames))
            amount.frames = frames;
    }
    return amount;
}

// The timecode on the line after a change that ends it: not before the record
// frame, closest to where the amount says (to the record frame without one);
// the earlier token wins a tie.
std::optional<int64_t> FindChangeEnd(const std::vector<std::string_view>& tokens, int32_t fps, int64_t recordFrame,
                                     const std::optional<int64_t>& amount) {
    // If the change is at frame 100 with an amount of 24, the target is 124; a line holding both
    // 100 and 124 then gives 124. Without an amount the same line gives 100.
    const int64_t target = recordFrame + amount.value_or(0);
    std::optional<int64_t> best;
    for (std::string_view token : tokens) {
        int64_t frames = 0;
        if (!IsTimecodeToken(token) || !ParseTimecodeToken(token, fps, frames) || frames < recordFrame) continue;
        const auto distance = [&](int64_t f) { return f > target ? f - target : target - f; };
        if (!best || distance(frames) < distance(*best)) best = frames;
    }
    return best;
}

} // namespace

bool IsChangeVerb(std::string_view token) {
    return std::any_of(kChangeVerbs.begin(), kChangeVerbs.end(),
                       [&](std::string_view v) { return EqualsIgnoreCaseAscii(token, v); });
}

// Reads feet, a plus and frames, ignoring one leading sign: "+2+08" at 16 frames per foot gives
// 40. Digits without an inner plus count as feet. Reading stops at a second plus or any other
// character, and an empty token gives 0.
int64_t ParseFeetFrames(std::string_view token, int64_t framesPerFoot) {
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.remove_prefix(1);
    int64_t parts[2] = {0, 0};
    int part = 0;
    for (char c : token) {
        if (c == '+') {
            if (++part > 1) break;
            continue;
        }
        if (!IsDigitAscii(c)) break;
        // The cap is applied after each digit, so even a very long number can't overflow on the
        // next multiplication.
        parts[part] = std::min(parts[part] * 10 + (c - '0'), kMaxFeetFramesPart);
    }
    return parts[0] * framesPerFoot + parts[1];
}

bool LooksLikeChangeList(std::string_view text) {
    const std::string_view head = text.substr(0, kChangeListSniffBytes);
    // EDLs carry an FCM line too, and their clip names may contain words such as "lengthen", so a
    // text with that line must name itself a change list.
    if (FindNoCase(head, "FCM:") != std::string_view::npos)
        return FindNoCase(head, "CHANGE LIST") != std::string_view::npos;
    return ContainsAnyOf(head, {"DO THIS", "CHANGE LIST", "LENGTHEN", "SHORTEN"});
}

// Returns true if at least one change was read, even if others were skipped. The error text isn't
// cleared at the start and may be set on success too, naming the last change without a record
// timecode.
bool ParseChangeList(std::string_view text, int32_t fps, bool inclusiveEnd, std::vector<ChangeRecord>& changes,
                     std::string& error) {
    changes.clear();
    // Every line end counts (old Mac reports end lines with a lone CR); empty
    // lines stay, as a change looks only at the line right after it.
    std::vector<std::vector<std::string_view>> lines;
    for (std::string_view line : SplitTextLines(text)) lines.push_back(SplitAtWhitespace(line));

    for (size_t li = 0; li < lines.size(); ++li) {
        const std::vector<std::string_view>& tokens = lines[li];
        const std::optional<size_t> numberAt = ChangeNumberToken(tokens);
        if (!numberAt) continue;
        size_t verbAt = *numberAt + 1;
        while (verbAt < tokens.size() && !IsChangeVerb(tokens[verbAt])) ++verbAt;
        if (verbAt == tokens.size()) continue;
        // Only tokens between the number and the verb are searched, so a signed word in the
        // description isn't taken for the amount.
        const ChangeAmount amount = ReadChangeAmount(tokens, *numberAt + 1, verbAt, fps);

        size_t timecodeAt = verbAt;
        std::string description;
        while (timecodeAt < tokens.size() && !IsTimecodeToken(tokens[timecodeAt])) {
            if (!description.empty()) description += ' ';
            description += tokens[timecodeAt++];
        }
        // The words of the description decide first, those for adding before those for removing.
        // Verbs such as TRIM or MOVE don't tell the direction, so the amount's sign does; without
        // a sign the line is skipped.
        bool adds = false;
        if (ContainsAnyOf(description, {"INSERT", "LENGTHEN", "EXTEND", "ADD"}))
            adds = true;
        else if (ContainsAnyOf(description, {"DELETE", "SHORTEN", "REMOVE"}))
            adds = false;
        else if (amount.sign != 0)
            adds = amount.sign > 0;
        else
            continue;

        int64_t recordFrame = 0;
        if (timecodeAt == tokens.size() || !ParseTimecodeToken(tokens[timecodeAt], fps, recordFrame)) {
            error = "event " + ChangeEventNumberText(tokens[*numberAt]) + ": no record timecode";
            continue;
        }
        // A following line that is itself numbered belongs to the next change, so its timecodes
        // must not end this one.
        std::optional<int64_t> end;
        if (li + 1 < lines.size() && !ChangeNumberToken(lines[li + 1]))
            end = FindChangeEnd(lines[li + 1], fps, recordFrame, amount.frames);
        // From record frame 100 to an end of 123 the length is 24 if the end is inclusive and 23
        // if not. An end timecode takes precedence over the amount.
        int64_t length = 0;
        if (end)
            length = *end - recordFrame + (inclusiveEnd ? 1 : 0);
        else if (amount.frames)
            length = *amount.frames;
        else
            continue;
        // An end equal to the record frame gives one frame in the inclusive reading and none in
        // the other, where the change is dropped here.
        if (length < 1) continue;
        changes.push_back({adds, recordFrame, length});
    }
    if (!changes.empty()) return true;
    // A more specific message from a skipped line is kept in preference to the general one.
    if (error.empty()) error = kNoChangesText;
    return false;
}
