#pragma once
// REAPER project text with tracks laid out as REAPER writes them: a folder
// track opens with "ISBUS 1 1", its last child closes it with "ISBUS 2 -1",
// items hold their sources in nested blocks.
#include <fstream>
#include <string>
#include <vector>

namespace rppfixture {

struct Track {
    std::string name;                 // empty: no NAME line
    int folder = 0;                   // 1 opens, -n closes n folders, 0 neither
    int channels = 0;                 // 0: no NCHAN line
    std::vector<std::string> files;   // one WAVE item each
    bool video = false;               // one VIDEO item
};

inline std::string Quote(const std::string& s) {
    return s.find(' ') == std::string::npos && !s.empty() ? s : "\"" + s + "\"";
}

inline std::string ProjectText(const std::vector<Track>& tracks) {
    std::string t = "<REAPER_PROJECT 0.1 \"7.07/linux-x86_64\" 1700000000\n  RIPPLE 0\n  TEMPO 120 4 4\n";
    int guid = 0;
    for (const Track& tr : tracks) {
        t += "  <TRACK {0000000" + std::to_string(++guid) + "-0000-0000-0000-000000000000}\n";
        if (!tr.name.empty()) t += "    NAME " + Quote(tr.name) + "\n";
        t += "    PEAKCOL 16576\n    BEAT -1\n";
        if (tr.folder != 0) t += "    ISBUS " + std::string(tr.folder > 0 ? "1 " : "2 ") + std::to_string(tr.folder) + "\n";
        if (tr.channels > 0) t += "    NCHAN " + std::to_string(tr.channels) + "\n";
        t += "    <FXCHAIN\n      SHOW 0\n    >\n";
        for (const std::string& f : tr.files)
            t += "    <ITEM\n      POSITION 0\n      LENGTH 1\n      NAME " + Quote(f) +
                 "\n      <SOURCE WAVE\n        FILE " + Quote(f) + "\n      >\n    >\n";
        if (tr.video)
            t += "    <ITEM\n      POSITION 0\n      <SOURCE VIDEO\n        FILE \"picture.mov\"\n      >\n    >\n";
        t += "  >\n";
    }
    t += ">\n";
    return t;
}

inline void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace rppfixture
