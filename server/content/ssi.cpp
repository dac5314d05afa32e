// Server-side includes: a line-by-line expansion of "<!--#" directives
// into one temporary output file.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/files/files.h"
#include "common/text/ascii_case.h"
#include "server/content/ssi.h"

namespace bx {

namespace {

constexpr std::string_view DirectiveStart = "<!--#";
constexpr std::string_view DirectiveEnd = "-->";
constexpr std::string_view LineEnd = "\r\n";
constexpr size_t ArgumentLength = DomainPathLength;
constexpr size_t OutputBufferSize = 16384;
constexpr size_t LineCapacity = SSILineLength + 1;  // the reader keeps capacity - 1 bytes

enum class Kind { None, Virtual, File, Cgi, Cmd };

// Collects small writes into fewer system calls. The first failed write
// (a full disk) is kept: a page cut short is never sent as if whole.
class OutputBuffer {
public:
    explicit OutputBuffer(FileHandle file) : file_(file) { data_.reserve(OutputBufferSize); }
    void Write(std::string_view text) {
        if (data_.size() + text.size() > OutputBufferSize) Flush();
        if (text.size() >= OutputBufferSize) {
            Put(text);
        } else {
            data_.append(text);
        }
    }
    void Flush() {
        if (!data_.empty()) Put(data_);
        data_.clear();
    }
    int Error() const { return error_; }

private:
    FileHandle file_;
    std::string data_;
    int error_ = 0;
    void Put(std::string_view text) {
        if (error_ == 0 && !WriteRaw(file_, text.data(), text.size())) error_ = errno != 0 ? errno : EIO;
    }
};

struct Expansion {
    SSIProgramRunner& runner;
    const Domain& domain;
    std::string documentDirectory;
    OutputBuffer output;
    int files = 0;  // files expanded so far, the document itself included
};

void ExpandFile(Expansion& expansion, const std::string& fileName, int depth);

// Matches word at pos regardless of letter case, then skips the spaces after it.
bool MatchWord(const std::string& line, size_t& pos, std::string_view word) {
    if (line.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (AsciiLower(line[pos + i]) != word[i]) return false;
    }
    pos += word.size();
    while (pos < line.size() && line[pos] == ' ') ++pos;
    return true;
}

Kind DirectiveKind(const std::string& line, size_t& pos) {
    size_t at = pos;
    if (MatchWord(line, at, "include")) {
        if (MatchWord(line, at, "virtual=")) {
            pos = at;
            return Kind::Virtual;
        }
        if (MatchWord(line, at, "file=")) {
            pos = at;
            return Kind::File;
        }
    } else if (MatchWord(line, at, "exec")) {
        if (MatchWord(line, at, "cgi=")) {
            pos = at;
            return Kind::Cgi;
        }
        if (MatchWord(line, at, "cmd=")) {
            pos = at;
            return Kind::Cmd;
        }
    }
    return Kind::None;
}

// A quoted argument ends at the same mark, an unquoted one at a space.
std::string TakeArgument(const std::string& line, size_t& pos) {
    char terminator = ' ';
    if (pos < line.size() && (line[pos] == '"' || line[pos] == '\'')) terminator = line[pos++];
    size_t end = line.find(terminator, pos);
    std::string argument = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end + 1;
    if (argument.size() > ArgumentLength) argument.resize(ArgumentLength);
    return argument;
}

// The file an argument names, or false when it is refused or missing.
bool ResolveArgument(const Expansion& expansion, Kind kind, std::string argument, std::string& target, bool& cgi) {
    bool absolute = !argument.empty() && (argument[0] == '/' || argument[0] == '\\');
    if (absolute) argument[0] = '/';
    if (kind == Kind::File) {
        if (absolute) return false;
        argument = expansion.documentDirectory + "/" + argument;
    } else if (!absolute) {
        argument = "/" + argument;
    }
    if (argument.find("..") != std::string::npos) return false;
    Translation found;
    if (!TranslateURL(&expansion.domain, argument, found)) return false;
    target = found.fileName;
    cgi = found.cgi;
    return true;
}

// The program's body goes into the page as it is: never read for
// directives (a program that echoes its input must not make a client's text
// a directive).
void RunProgram(Expansion& expansion, const std::string& command) {
    ++expansion.files;
    expansion.runner.RunProgram(command, [&expansion](std::string_view body) { expansion.output.Write(body); });
}

void Perform(Expansion& expansion, Kind kind, const std::string& argument, int depth) {
    if (kind == Kind::Cmd) return;  // accepted; nothing is ever run
    std::string target;
    bool cgi = false;
    if (!ResolveArgument(expansion, kind, argument, target, cgi)) return;
    if (kind == Kind::Cgi) {
        // Only a file of the CGI directory is a program; a document is never run.
        if (cgi && depth < SSIMaxDepth && expansion.files < SSIMaxFiles) RunProgram(expansion, target);
        return;
    }
    // A program's text is never shown, not even through an include.
    if (cgi) return;
    ExpandFile(expansion, target, depth + 1);
}

// The line holds the text right after "<!--#" from pos. Consumes up to the
// directive's "-->", reading further lines when needed. False when the
// input ended during the search.
bool HandleDirective(Expansion& expansion, LineReader& reader, std::string& line, size_t& pos, int depth) {
    Kind kind = DirectiveKind(line, pos);
    if (kind != Kind::None) {
        std::string argument = TakeArgument(line, pos);
        Perform(expansion, kind, argument, depth);
    } else {
        expansion.output.Write(DirectiveStart);
    }
    for (;;) {
        size_t end = line.find(DirectiveEnd, pos);
        if (end != std::string::npos) {
            end += DirectiveEnd.size();
            if (kind == Kind::None) expansion.output.Write(std::string_view(line).substr(pos, end - pos));
            pos = end;
            return true;
        }
        if (kind == Kind::None) expansion.output.Write(std::string_view(line).substr(pos));
        if (!reader.ReadLine(line, LineCapacity)) {
            line.clear();
            pos = 0;
            return false;
        }
        if (kind == Kind::None) expansion.output.Write(LineEnd);
        pos = 0;
    }
}

void ExpandLine(Expansion& expansion, LineReader& reader, std::string& line, int depth) {
    size_t pos = 0;
    while (pos < line.size()) {
        size_t start = line.find(DirectiveStart, pos);
        if (start == std::string::npos) {
            expansion.output.Write(std::string_view(line).substr(pos));
            return;
        }
        expansion.output.Write(std::string_view(line).substr(pos, start - pos));
        pos = start + DirectiveStart.size();
        HandleDirective(expansion, reader, line, pos, depth);
    }
}

void ExpandFile(Expansion& expansion, const std::string& fileName, int depth) {
    // Past either bound the directive inserts nothing and the pages around
    // it go on: nesting bounds the stack, the count bounds the work of a
    // page whose files include each other more than once.
    if (depth > SSIMaxDepth || expansion.files >= SSIMaxFiles) return;
    ++expansion.files;
    FileHandle input = OpenOldFile(fileName, false);
    if (input == NoFile) return;
    auto reader = std::make_unique<LineReader>(input);  // its buffer stays off the stack
    std::string line;
    while (reader->ReadLine(line, LineCapacity)) {
        ExpandLine(expansion, *reader, line, depth);
        expansion.output.Write(LineEnd);
    }
    CloseFile(input);
}

}  // namespace

bool ExpandSSIFile(SSIProgramRunner& runner, const Domain& domain, std::string& fileName,
                   std::string_view documentDirectory) {
    std::string tempName;
    FileHandle file = runner.CreateTempFile(tempName);
    if (file == NoFile) return false;
    Expansion expansion{runner, domain, std::string(documentDirectory), OutputBuffer(file)};
    ExpandFile(expansion, fileName, 0);
    expansion.output.Flush();
    CloseFile(file);
    if (int error = expansion.output.Error(); error != 0) {
        DeleteFile(tempName);
        errno = error;
        return false;
    }
    fileName = tempName;
    return true;
}

}  // namespace bx
