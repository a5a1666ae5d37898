#pragma once
// A session-info text as Pro Tools exports it ("File > Export > Session Info
// as Text", timecode times, CR LF lines): two tracks, a stereo clip listed as
// two channel rows of one event, a fade, a row cut short, a mono clip, and a
// plug-ins listing after the tracks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Timecode.h"

namespace ptfixture {

inline std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline std::string SessionInfoText() {
    return WithCrLf(
        "SESSION NAME:\tReel 1 Stems\n"
        "SAMPLE RATE:\t48000.000000\n"
        "BIT DEPTH:\t24-bit\n"
        "SESSION START TIMECODE:\t00:59:59;00\n"
        "TIMECODE FORMAT:\t29.97 Drop Frame\n"
        "# OF AUDIO TRACKS:\t2\n"
        "# OF AUDIO CLIPS:\t3\n"
        "# OF AUDIO FILES:\t2\n"
        "\n"
        "\n"
        "O N L I N E  F I L E S  I N  S E S S I O N\n"
        "Filename                          \tLocation\n"
        "Door slam_01.wav                  \tStage:Reel 1:Audio Files:\n"
        "\n"
        "\n"
        "M A R K E R S  L I S T I N G\n"
        "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                             \tCOMMENTS\n"
        "1   \t01:00:02;00  \t5757600           \tSamples  \tspot door slam                   \t\n"
        "2   \t01:00:04;00  \t5853600           \tSamples  \tbloom high glass                 \t\n"
        "\n"
        "\n"
        "T R A C K  L I S T I N G\n"
        "TRACK NAME:\tAmb.L\n"
        "COMMENTS:\t\n"
        "USER DELAY:\t0 Samples\n"
        "STATE: \t\n"
        "PLUG-INS: \t\n"
        "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE\n"
        "1       \t1       \tDoor slam_01.L                \t01:00:00;00   \t01:00:05;00   \t00:00:05;00   \tUnmuted\n"
        "1       \t2       \t(fade in)                     \t01:00:05;00   \t01:00:06;00   \t00:00:01;00   \tUnmuted\n"
        "2       \t1       \tDoor slam_01.R                \t01:00:00;00   \t01:00:05;00   \t00:00:05;00   \tUnmuted\n"
        "2       \t3       \tcut short                     \t01:00:07;00   \t01:00:08;00\n"
        "\n"
        "\n"
        "TRACK NAME:\tAmb.R\n"
        "COMMENTS:\t\n"
        "USER DELAY:\t0 Samples\n"
        "STATE: \t\n"
        "PLUG-INS: \t\n"
        "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE\n"
        "1       \t1       \tRoom tone_02                  \t01:00:10;00   \t01:00:10;00   \t00:00:02;00   \tUnmuted\n"
        "\n"
        "\n"
        "P L U G - I N S  L I S T I N G\n"
        "MANUFACTURER            \tPLUG-IN NAME                    \tVERSION         \tFORMAT          \tSTEMS                   \tNUMBER OF INSTANCES\n"
        "TRACK NAME:\tNot a track\n"
        "CHANNEL \tEVENT   \tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\n"
        "1       \t1       \tNot a clip\t01:00:00;00\t01:00:01;00\t00:00:01;00\n");
}

// One session written out in each time format Pro Tools exports: the same
// clips and markers, the times in the format chosen, fields padded with
// blanks before their tabs, CR LF line ends, names in Mac OS Roman.
enum class TimeFormat { Timecode, Samples, MinSecs, FeetFrames, BarsBeats };

struct Clip {
    int track;            // into Session::tracks
    int channel;          // from 1
    int event;
    std::string name;     // as written
    int64_t start;        // frames from the session's start
    int64_t length;       // frames
    bool endAsStart = false;  // the end written as the start: the duration counts
};

struct Marker {
    std::string name;
    int64_t frame;        // from the session's start
};

struct Session {
    std::string name = "Reel 3";
    double fps = 23.976;
    bool drop = false;
    int64_t startFrames = 86400;   // 01:00:00:00 at 24 labels a second
    int sampleRate = 48000;
    std::vector<std::string> tracks;
    std::vector<Clip> clips;
    std::vector<Marker> markers;
    bool subframes = false;        // the export's "Show Subframes"
};

inline TimecodeRate SessionRate(const Session& s) { return MakeTimecodeRate(s.fps, s.drop); }

// Frames from the session's start in seconds.
inline double FrameSeconds(const Session& s, int64_t frames) { return FramesToSeconds(frames, SessionRate(s)); }

inline std::string Padded(std::string text, size_t width = 14) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// A time in the format: a position (from the session's start) or a length.
inline std::string FormatTime(const Session& s, TimeFormat format, int64_t frames, bool position) {
    const TimecodeRate rate = SessionRate(s);
    const double seconds = FramesToSeconds(frames, rate);
    char buffer[64];
    switch (format) {
        case TimeFormat::Timecode: {
            std::string tc = FormatTimecodeText(position ? s.startFrames + frames : frames, rate.fps, rate.dropFrame);
            return s.subframes ? tc + ".00" : tc;
        }
        case TimeFormat::Samples:
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(std::llround(seconds * s.sampleRate)));
            return buffer;
        case TimeFormat::MinSecs: {
            const long long ms = std::llround(seconds * 1000.0);
            std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
            return buffer;
        }
        case TimeFormat::FeetFrames:
            // A 23.976 session counts footage in film frames, 24 a second: its
            // frames are 1.001 film frames, given to the thousandth.
            if (rate.ntsc && rate.fps == 24) {
                const long long thousandths = static_cast<long long>(frames) * 1001;
                std::snprintf(buffer, sizeof buffer, "%lld+%02lld.%03lld", thousandths / 16000,
                              thousandths % 16000 / 1000, thousandths % 1000);
                return buffer;
            }
            std::snprintf(buffer, sizeof buffer, s.subframes ? "%lld+%02lld.00" : "%lld+%02lld",
                          static_cast<long long>(frames / 16), static_cast<long long>(frames % 16));
            return buffer;
        case TimeFormat::BarsBeats:
            std::snprintf(buffer, sizeof buffer, "%lld| %lld| 000", static_cast<long long>(frames / 96 + 1),
                          static_cast<long long>(frames / 24 % 4 + 1));
            return buffer;
    }
    return {};
}

inline std::string SessionInfoText(const Session& s, TimeFormat format) {
    const TimecodeRate rate = SessionRate(s);
    char fpsText[32];
    std::snprintf(fpsText, sizeof fpsText, "%g", s.fps);
    std::string t = "SESSION NAME:\t" + s.name + "\n";
    t += "SAMPLE RATE:\t" + std::to_string(s.sampleRate) + ".000000\n";
    t += "BIT DEPTH:\t24-bit\n";
    t += "SESSION START TIMECODE:\t" + FormatTimecodeText(s.startFrames, rate.fps, rate.dropFrame) + "\n";
    t += std::string("TIMECODE FORMAT:\t") + fpsText + (s.drop ? " Drop Frame" : " Frame") + "\n";
    t += "# OF AUDIO TRACKS:\t" + std::to_string(s.tracks.size()) + "\n";
    t += "# OF AUDIO CLIPS:\t" + std::to_string(s.clips.size()) + "\n";
    t += "# OF AUDIO FILES:\t" + std::to_string(s.clips.size()) + "\n\n\n";
    if (!s.markers.empty()) {
        t += "M A R K E R S  L I S T I N G\n";
        t += "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                             \tCOMMENTS\n";
        int number = 1;
        for (const Marker& m : s.markers)
            t += Padded(std::to_string(number++), 4) + "\t" + Padded(FormatTime(s, format, m.frame, true)) + "\t" +
                 Padded(std::to_string(m.frame * 1000), 18) + "\tTicks    \t" + Padded(m.name, 33) + "\t\n";
        t += "\n\n";
    }
    t += "T R A C K  L I S T I N G\n";
    for (size_t track = 0; track < s.tracks.size(); ++track) {
        t += "TRACK NAME:\t" + s.tracks[track] + "\n";
        t += "COMMENTS:\t\nUSER DELAY:\t0 Samples\nSTATE: \t\nPLUG-INS: \t\n";
        t += "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE\n";
        for (const Clip& c : s.clips) {
            if (c.track != static_cast<int>(track)) continue;
            t += Padded(std::to_string(c.channel), 8) + "\t" + Padded(std::to_string(c.event), 8) + "\t" +
                 Padded(c.name, 30) + "\t" + Padded(FormatTime(s, format, c.start, true)) + "\t" +
                 Padded(FormatTime(s, format, c.endAsStart ? c.start : c.start + c.length, true)) + "\t" +
                 Padded(FormatTime(s, format, c.length, false)) + "\tUnmuted\n";
        }
        t += "\n\n";
    }
    return WithCrLf(t);
}

}  // namespace ptfixture
