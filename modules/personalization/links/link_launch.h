// From a link's stored form to a running program: expansion of a link name or URL into the
// final URL, opening a URL or file the product's way (web links through the product updater,
// documents through the program registered for their type), and starting a program with its
// arguments on the interactive desktop. Every program starts through the framework's starter
// (runtime/program_starter.h: a full path, the file held while it is trust-checked and started)
// with each argument written by the one command-line screen (runtime/command_line.h). Log
// records carry the source name "qwkcmn".
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "links/launch_api.h"
#include "runtime/program_starter.h"

// The product agent's class; the product updater "QvUpdate.exe" sits beside its program.
extern const wchar_t kProductAgentClassId[];

// The link expanded: a link name ("substlink:" and the name of a value of the links settings'
// "Links" key, whose text is the template) or any other text, through the token substitution
// with its query parameters. *expanded is null on failure, else text that the caller frees with
// CoTaskMemFree. 0; 87 a missing argument or an external link ("extURL::"); 8 out of memory; 2
// no template of that name (13 one that is no text); the substitution's codes.
DWORD QvExpandVorpUrl(const wchar_t* link, wchar_t** expanded);

// Opens a URL the product's way; what it refuses gets a level-4 record and starts nothing.
// - "http://", "https://": the product updater (the suite's signature) with "/link:" and the
//   URL, which must pass the screen (no blank, control, quote or format character). Inside the
//   updater's own process the program the machine registers for the scheme opens it, with the
//   URL as its one argument.
// - "file:" URLs: the path (its escapes decoded; a plain full path of fewer than MAX_PATH
//   characters, else refused before any other call) alone gives the type. An ".exe" runs itself,
//   without arguments, only from the suite's install folders (suite/suite_programs.h) and
//   with the suite's signature; another type the shell treats as executable is refused; a
//   document opens in the program the machine registers for its type with one argument: pages
//   (".html", or a type of the ".html" program) as a "file:///" URL, others as the path, either
//   followed by the URL's query and fragment as they were written (never decoded, so they
//   cannot add an argument).
// - anything else (another scheme, a bare path, text that is no URL) is refused.
// A registered program comes from the machine's classes only (QvGetRegisteredHandler: HKLM,
// never the user's classes) and is another maker's (a browser, a reader): it starts with a valid
// signature of its own (StartTrust::AnyValidSignature), checked on the held file.
// 0; 87 a missing or empty argument, a refused scheme or updater URL, no extension or no
// registered program; 5 a type that runs; 13 escapes that do not decode; 161 no plain full path;
// 206 a path too long; 14 the argument does not fit; the last error of a URL that does not
// parse; the codes of the updater's start; the starter's error (5 refused by the trust check or
// outside the allowed folders, ...).
DWORD QvShellExecute(const wchar_t* url, Norvel::LaunchAPI& api = Norvel::realLaunchAPI(),
                     Norvel::ProgramStarter& starter = *Norvel::defaultProgramStarter());

// Starts the program (a full path) with the arguments on "winsta0\default" (no inherited
// handles, normal priority, this process's environment and folder) through the starter, below
// one of `allowedFolders` when any are given. The command line ("program" in quotes, then each
// argument quoted by the screen) must fit 2080 characters: a longer one is refused with 122,
// never cut. 0, or the starter's error; 87 for a missing program or an argument that cannot be
// passed. `failedStep` (may be null) receives where a start stopped.
DWORD QvCreateProcess3(Norvel::ProgramStarter& starter, const std::wstring& program,
                       const std::vector<std::wstring>& arguments,
                       const std::vector<std::wstring>& allowedFolders = {}, Norvel::StartStep* failedStep = nullptr);

namespace QvLinkLaunch {

constexpr size_t kCommandLineChars = 2080;
// The longest URL the resolution takes (INTERNET_MAX_URL_LENGTH).
constexpr size_t kMaxUrlChars = 2084;

// The program and arguments that open a link (see QvShellExecute).
struct Resolved {
  std::wstring program;  // a full path
  std::vector<std::wstring> arguments;
  // The link names the program itself: it may run only from the suite's install folders, with
  // the suite's signature. Otherwise it is the machine's handler of the type or scheme, which
  // needs a valid signature of its own maker.
  bool namedByLink = false;
};

// 0 with the program found, else the codes of QvShellExecute's refusals. Nothing is started.
DWORD resolveProgram(const wchar_t* url, Norvel::LaunchAPI& api, Resolved& resolved);

// The shell treats files of this path's type as programs: ".exe", or what AssocIsDangerous says
// of its extension. The type is the path's own: a query or fragment must be gone.
bool isExecutableType(const std::wstring& path, Norvel::LaunchAPI& api);

// Starts "QvUpdate.exe" beside the product agent (suite/updater_path.h) with "/link:" and the URL
// (refused with 87 when the URL does not pass the screen): 0; the utility library's code; 3 no
// agent; 123 an agent registration that is not believed; 122 the updater's path does not fit;
// the starter's error.
DWORD startUpdater(const std::wstring& url, Norvel::ProgramStarter& starter);

// The arguments a command-line tail holds, split by the CommandLineToArgvW rules (as the started
// program's run-time splits them).
std::vector<std::wstring> splitArguments(const std::wstring& tail);

}  // namespace QvLinkLaunch
