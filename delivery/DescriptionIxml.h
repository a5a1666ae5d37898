#pragma once
// The small iXML document of a delivered file that needs no catalogue
// fields: project, designer, the file's description and the recipe tag of
// the events that made it. The print manifest is added to it later.
#include <string>
#include <vector>

#include "core/SyncEvent.h"

// text made safe as the content of an XML element: & < > " ' become
// entities; every other byte, UTF-8 sequences included, is copied unchanged.
std::string EscapeXml(const std::string& text);

// The first lines of the program's iXML documents, up to the user block's
// description, each ending with a line feed.
std::string IxmlDocumentHead(const std::string& description);

// The document, ten lines each ending with a line feed; empty when the
// events give no recipe tag (no events, embedding off, recipe too large).
std::string BuildDescriptionIxml(const std::vector<SyncEvent>& events, const std::string& description);
