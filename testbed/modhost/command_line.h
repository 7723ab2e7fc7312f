// The command line of modhost.exe (integrators script it: keep it stable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_participant.h"

namespace ModHost {

using Property = std::pair<std::wstring, std::wstring>;

struct ModuleSpec {
  std::wstring path;
  std::wstring name;                  // --name, else the file name without its extension
  std::vector<Property> properties;   // --prop after this --module
  bool skipUninitialize = false;      // --no-uninitialize after this --module
};

// The most times one --publish-repeat publishes its message.
constexpr uint64_t kMostRepeats = 1000000;

enum class ActionKind { Publish, Request, Direct, Run, Pause, Inject };

struct Action {
  ActionKind kind;
  std::wstring topic;
  std::wstring payload;     // Run: the command line
  uint64_t timeoutMs = 0;  // Request; Pause: the pause
  size_t module = 0;       // Direct: index of the module loaded last before it
  uint32_t sessionId = 0;  // Inject: the session id the message carries
  uint64_t count = 1;      // Publish: how many times (--publish-repeat, --publish-file-repeat)
};

struct ParticipantSpec {
  const ParticipantOption* option;
  std::vector<std::wstring> arguments;
};

// A decimal number of at most 19 digits, nothing else (no sign, no blanks).
bool parseNumber(const std::wstring& text, uint64_t* value);

struct CommandLine {
  std::vector<ModuleSpec> modules;
  std::vector<Property> commonProperties;  // --prop before any --module: for every module
  std::vector<Action> actions;
  std::vector<ParticipantSpec> participants;
  std::optional<std::wstring> until;
  std::optional<std::wstring> untilEvent;  // --until-event: a named event another process sets
  uint64_t timeoutMs = 30000;
  bool legacyInit = false;
  bool traceBus = false;
  bool silentTimeouts = false;      // test options of the bus stand-in
  bool replyBeforeReturn = false;
  bool unloadInCall = false;        // test option of the module manager
  uint64_t destroyDelayMs = 0;      // (test) the pause between UninitializeModule and DestroyModule
  std::vector<std::wstring> refusedSubscriptions;  // --refuse-subscription: topics the bus refuses
  bool help = false;

  // False with a reason for a malformed command line.
  static bool parse(const std::vector<std::wstring>& arguments, CommandLine* out, std::wstring* error);
  static std::wstring usage();
};

}  // namespace ModHost
