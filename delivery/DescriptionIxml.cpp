/*
 * Builds a small iXML document as text: the shared head, the designer, then the recipe tag.
 * Without a tag there is no document at all.
 */
#include "delivery/DescriptionIxml.h"

#include "build/RecipeTag.h"

// One pass over the input, so the ampersand of an added entity is not escaped again: R&D becomes
// R&amp;D.
std::string EscapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Leaves BWFXML and USER open; the caller has to close both.
std::string IxmlDocumentHead(const std::string& description) {
    std::string head;
    head += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    head += "<BWFXML>\n";
    head += "  <IXML_VERSION>1.5</IXML_VERSION>\n";
    head += "  <PROJECT>Tessaloom</PROJECT>\n";
    head += "  <USER>\n";
    head += "    <Description>" + EscapeXml(description) + "</Description>\n";
    return head;
}

std::string BuildDescriptionIxml(const std::vector<SyncEvent>& events, const std::string& description) {
    std::string tag = EmbedRecipeTag(events);
    if (tag.empty()) return {};
    std::string doc;
    doc.reserve(tag.size() + description.size() + 256);
    doc += IxmlDocumentHead(description);
    doc += "    <Designer>Tessaloom</Designer>\n";
    doc += "  </USER>\n";
    // The tag goes in unescaped, as markup of its own.
    doc += "  " + tag + "\n";
    doc += "</BWFXML>\n";
    return doc;
}
