#pragma once
// A session-info text as Pro Tools exports it ("File > Export > Session Info
// as Text", timecode times, CR LF lines): two tracks, a stereo clip listed as
// two channel rows of one event, a fade, a row cut short, a mono clip, and a
// plug-ins listing after the tracks.
#include <string>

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

}  // namespace ptfixture
