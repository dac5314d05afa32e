#pragma once
// The remote configuration protocol's command letters, shared by the
// service and its client. A command line is the letter and its argument.
#include <string_view>

namespace bx::remote {

inline constexpr char Login = 'P';            // password
inline constexpr char ChangeDirectory = 'C';  // a shared directory
inline constexpr char PostEvent = 'E';        // an event name
inline constexpr char SelectFile = 'F';       // a configuration file in the directory
// "+" when that configuration file is in the directory, "-" when not; never
// creates it, so a client can choose the form and ask before creating one.
inline constexpr char FileExists = 'X';
inline constexpr char SelectApp = 'A';        // an application of that file
inline constexpr char SelectKey = 'K';        // a key of that application
inline constexpr char ItemSize = 'S';         // "+size" or "-"
inline constexpr char ItemValue = 'V';        // "+hex" or "-"
inline constexpr char WriteItem = 'W';        // hex bytes
inline constexpr char DeleteItem = 'D';       // the key, or the application without a key
inline constexpr char Quit = 'Q';

// Every letter of the protocol.
inline constexpr std::string_view CommandLetters = "PCFXAKSVWDEQ";

}  // namespace bx::remote
