#pragma once
// The tree behind a LanguageHandle: one node per key component, siblings
// kept in byte order. Built once by the parser, never changed afterwards.
#include <map>
#include <string>
#include <string_view>

#include "setup/ui/language.h"

namespace bx::setup {

struct LanguageNode {
    std::string value;
    std::map<std::string, LanguageNode, std::less<>> children;  // byte order
};

struct LanguageTable {
    LanguageNode root;
    // Appends value to the node of key, creating the nodes on the way.
    void Append(std::string_view key, std::string_view value);
    // The node of key, or nullptr.
    const LanguageNode* Find(std::string_view key) const;
};

// Parses the text of a language file into table (lines end at LF, CR
// ignored, each line cut to LanguageLineCapacity bytes).
void ParseLanguageText(std::string_view text, LanguageTable& table);
// Reads and parses a file; false when it cannot be opened.
bool ParseLanguageFile(const std::string& fileName, LanguageTable& table);

}  // namespace bx::setup
