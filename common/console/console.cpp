// Placeholder until the console module lands.
#include "common/console/console.h"
namespace bx {
void InitConsole() {}
bool HaveScreen() { return false; }
unsigned ScreenColumns() { return 80; }
unsigned ScreenRows() { return 25; }
void ObtainScreen() {}
void ReleaseScreen() {}
void WriteString(std::string_view) {}
void WriteChar(char) {}
void WriteNumber(long long) {}
void NewLine() {}
void WriteAt(unsigned, unsigned, std::string_view) {}
void ConsoleResized() {}
void ResetTerminal() {}
}  // namespace bx
