// The one command-line screen of the framework: every command line a deliverable builds is made
// here, by the rules CommandLineToArgvW (and the C run-time's argv) split a command line with, so
// that each argument reaches the started program as exactly one argument, whatever text it holds.
//
// Text from the bus, a back-end answer or a key a user can write is an argument, never a switch:
// it is either quoted as one argument (quoteArgument) or, where a program takes it spliced into a
// switch of its own ("/link:<url>", "/page=<id>", "/param:<k>=<v>"), screened first
// (isSafeSwitchText), so that it can neither end the switch nor open a new one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Norvel {

// The longest command line CreateProcess accepts, in characters, its terminator included.
constexpr size_t kMaxCommandLineChars = 32767;

// `argument` written so that CommandLineToArgvW gives it back unchanged as one argument: left as
// it is when it holds no blank, quote or other character that could split it and is not empty;
// else in double quotes, each quote escaped and the backslashes before a quote and before the
// closing quote doubled. An argument that holds a NUL cannot be passed at all: nullopt.
std::optional<std::wstring> quoteArgument(const std::wstring& argument);

// "<program in quotes> <argument> <argument> ...", each argument written by quoteArgument.
// nullopt when the program is not usable as the first item (empty, or holding a quote, a NUL or
// a control character), an argument holds a NUL, or the line would not fit kMaxCommandLineChars.
std::optional<std::wstring> buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The arguments alone, each written by quoteArgument, one blank between them: the tail that a
// start helper of another party puts after the program. Nullopt when an argument holds a NUL or
// the tail would not fit kMaxCommandLineChars.
std::optional<std::wstring> buildArgumentTail(const std::vector<std::wstring>& arguments);

// True when `text` may be spliced into a switch as it is: it holds no character that
// CommandLineToArgvW, the C run-time or any other parser of ours could take as the end of an
// argument or the start of a quoted one: no blank of any kind (space, tab, the Unicode spaces,
// U+0085, U+2028, U+2029, ...), no control character (C0, DEL, C1: CR, LF, NUL among them), no
// quote, no invisible format character (zero-width and direction marks, the byte-order mark) and
// no unpaired surrogate. The empty text is safe.
bool isSafeSwitchText(const std::wstring& text);

// `name` + `value` (for example L"/link:" and a URL) when the value passes isSafeSwitchText;
// nullopt otherwise. The name itself is the caller's constant.
std::optional<std::wstring> screenedSwitch(const std::wstring& name, const std::wstring& value);

// True for a tail of arguments passed as given (a command line a program's own registration or a
// constant of ours fixes, never text from outside): printable characters, plain spaces between
// them, balanced quotes; no control character, no other blank, no format character, no unpaired
// surrogate, at most kMaxCommandLineChars characters.
bool isSafeRawTail(const std::wstring& tail);

}  // namespace Norvel
