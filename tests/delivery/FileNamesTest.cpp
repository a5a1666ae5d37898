// Delivered file names: Windows-safe text, names kept apart, clip counters and
// the print token.
#include <gtest/gtest.h>

#include <string>

#include "delivery/FileNames.h"

// Forbidden characters and control codes become one underscore each, while 0x7F and UTF-8 text
// stay. Trailing dots and spaces go, and a name left empty becomes "_". A device name is
// recognised in any case by the part before the first dot, and gets its underscore there:
// "AUX.wav" becomes "AUX_.wav".
TEST(FileNames, SanitizeFileNameMakesWindowsSafeNames) {
    struct Case {
        std::string in;
        // Counted in bytes and never splitting a character: 99 letters and a two-byte one need
        // 101, so at 100 the last is dropped whole. Zero acts as one, which leaves "a" of "abc".
        size_t limit;
        std::string out;
    } cases[] = {
        {"Kick: 1/2 <final>?", 100, "Kick_ 1_2 _final__"},
        {"Take 3. . .", 100, "Take 3"},
        {"...", 100, "_"},
        {"", 100, "_"},
        {"AUX.wav", 100, "AUX_.wav"},
        {"aux1", 100, "aux1"},
        {"COM0", 100, "COM0"},
        {"com9", 100, "com9_"},
        {"con", 100, "con_"},
        {"LPT1.take", 100, "LPT1_.take"},
        {"nul .x", 100, "nul _.x"},
        {"Nul", 100, "Nul_"},
        {"PRN", 100, "PRN_"},
        {"COM10", 100, "COM10"},
        {"CONSOLE", 100, "CONSOLE"},
        {"a\"b*c\\d|e\tf\x7f", 100, "a_b_c_d_e_f\x7f"},
        {"Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0", 100, "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0"},
        {std::string(99, 'a') + "\xC3\xA9", 100, std::string(99, 'a')},
        {std::string(99, 'a') + "\xC3\xA9", 101, std::string(99, 'a') + "\xC3\xA9"},
        {"abc", 0, "a"},
        {"\xC3\xA9", 0, "_"},
        {"Door  . ", 6, "Door"},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.in, c.limit), c.out) << c.in;
    const std::string text = "x:y";
    SanitizeFileName(text, 10);
    EXPECT_EQ(text, "x:y");
}

// A repeat takes the first free number from 2 on. "Reel - FX" comes back as 3 because "Reel - fx
// 2" already holds 2 when case is ignored.
TEST(FileNames, UniqueFileNameNumbersRepeatsWithoutRegardToCase) {
    FileNameSet names;
    EXPECT_EQ(UniqueFileName(names, "Reel - Reverb"), "Reel - Reverb");
    EXPECT_EQ(UniqueFileName(names, "Reel - FX"), "Reel - FX");
    EXPECT_EQ(UniqueFileName(names, "Reel - fx"), "Reel - fx 2");
    EXPECT_EQ(UniqueFileName(names, "Reel - FX"), "Reel - FX 3");
    EXPECT_EQ(UniqueFileName(names, "Reel - Reverb"), "Reel - Reverb 2");
    EXPECT_EQ(UniqueFileName(names, "Reel - fx 2"), "Reel - fx 2 2");
    EXPECT_EQ(names.count("reel - fx 2"), 1u);
    // Numbered results are entered too, so six calls leave six names.
    EXPECT_EQ(names.size(), 6u);
}

TEST(FileNames, ClipCounterSkipsNamesAlreadyGiven) {
    ClipNameCounter counter;
    // The third layer is itself called "Door_2", a name just given to the second, so it must be
    // numbered in turn.
    const char* layers[] = {"Door", "Door", "Door_2", "Door", "", "", "Door?"};
    const char* expected[] = {"Door", "Door_2", "Door_2_2", "Door_3", "clip", "clip_2", "Door_"};
    for (size_t i = 0; i < std::size(layers); ++i) EXPECT_EQ(NextClipName(counter, layers[i]), expected[i]) << i;
    // Clip names keep their case apart: files of one clips target differ exactly.
    ClipNameCounter other;
    EXPECT_EQ(NextClipName(other, "door"), "door");
    EXPECT_EQ(NextClipName(other, "Door"), "Door");
    // Clip names are cut at 80 bytes.
    EXPECT_EQ(NextClipName(other, std::string(90, 'b')), std::string(80, 'b'));
}

TEST(FileNames, AppendPrintRefJoinsTheTokenOnlyWhenAsked) {
    EXPECT_EQ(AppendPrintRef(true, "Reel 1", "~QX000G40R4"), "Reel 1 ~QX000G40R4");
    EXPECT_EQ(AppendPrintRef(false, "Reel 1", "~QX000G40R4"), "Reel 1");
}
