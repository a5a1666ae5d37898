#pragma once
// EDLs and change lists kept with the picture: a file dropped on its own while
// a picture is loaded, and the files lying beside a picture under its name.
// Both are kept as whole texts, never as paths.
#include <string>

struct ProjectContext;

// Keeps the dropped file at path with the loaded picture: an EDL as the
// project's kept EDL (one undo step), a change list until the next conform;
// the status toast says what happened.
void AttachEdlOrChangeList(ProjectContext& ctx, const std::string& path);

// The file name without its last extension ("Reel 3" for ".../Reel 3.edl").
std::string PathStemUtf8(const std::string& path);

// The path of an EDL beside the picture under its name (".edl", ".EDL",
// ".Edl"), or empty.
std::string FindEdlBeside(const std::string& picturePath);

// The text of a change list beside the picture under its name (".txt",
// ".TXT"), or empty when there is none or the text is no change list.
std::string FindChangeListBeside(const std::string& picturePath);
