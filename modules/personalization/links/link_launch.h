// From a link's stored form to a running program: expansion of a link name or URL into the
// final URL, opening a URL or file the product's way (web links through the product updater,
// files through the program registered for their type), and starting a program with a command
// line on the interactive desktop. Log records carry the source name "qwkcmn".
#pragma once

#include <windows.h>

#include <string>

#include "links/launch_api.h"

// The product agent's class; the product updater "QvUpdate.exe" sits beside its program.
extern const wchar_t kProductAgentClassId[];

// The link expanded: a link name ("substlink:" and the name of a value of the links settings'
// "Links" key, whose text is the template) or any other text, through the token substitution
// with its query parameters. *expanded is null on failure, else text that the caller frees with
// CoTaskMemFree. 0; 87 a missing argument or an external link ("extURL::"); 8 out of memory; 2
// no template of that name (13 one that is no text); the substitution's codes.
DWORD QvExpandVorpUrl(const wchar_t* link, wchar_t** expanded);

// Opens a web link through the product updater ("/link:" and the URL; inside the updater's own
// process it goes on as any other link), else the program resolved for the link, else the
// shell's own way for the text. A program named by the link, or a file of a type the shell treats
// as executable, is opened only after its trust check. 0; 87 a missing or empty argument, or a
// web link the updater's command line cannot carry (a double quote, or a blank followed by
// "/"); the shell's value (32 or less); the codes of the trust check and of the updater's start.
DWORD QvShellExecute(const wchar_t* url, Norvel::LaunchAPI& api = Norvel::realLaunchAPI());

// Starts the program with the parameters on "winsta0\default" (no inherited handles, normal
// priority, this process's environment and folder). The command line is the program in double
// quotes (unchanged when it already begins with one and there are no parameters), then a blank
// and the parameters; one that does not fit 2080 characters with its end is refused with 122.
// 0, or the error of the process start; 87 for a missing program or record. The caller owns
// the two handles of the record.
DWORD QvCreateProcess3(const wchar_t* program, const wchar_t* parameters, PROCESS_INFORMATION* process,
                       Norvel::LaunchAPI& api = Norvel::realLaunchAPI());

namespace QvLinkLaunch {

constexpr size_t kCommandLineChars = 2080;

// The program and parameters that open a link (see QvShellExecute).
struct Resolved {
  std::wstring program;
  std::wstring parameters;
  // The file whose trust check must pass first (the program named by the link, or the file of an
  // executable type); empty when none.
  std::wstring checked;
};

// 0 with the program found; 87 no program (or no extension); 14 the parameters do not fit; the
// last error of a URL that does not parse.
DWORD resolveProgram(const wchar_t* url, Norvel::LaunchAPI& api, Resolved& resolved);

// The shell treats files of this name's type as programs: ".exe", or what AssocIsDangerous
// says of its extension.
bool isExecutableType(const std::wstring& path, Norvel::LaunchAPI& api);

// Starts "QvUpdate.exe" beside the product agent with the parameters, after its trust check:
// 0; the utility library's code; 3 no agent; 123 an agent path without a folder; 122 the
// updater's path does not fit; the trust check's code; the shell's value (32 or less).
DWORD startUpdater(const std::wstring& parameters, Norvel::LaunchAPI& api);

// Text that a program's own command-line grammar could read as more than one value: it holds
// a double quote, or a blank followed by "/".
bool addsSwitches(const std::wstring& text);

}  // namespace QvLinkLaunch
