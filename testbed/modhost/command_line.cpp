/*
 * Turns the argument list into a CommandLine in one pass from left to right. Order carries
 * meaning: --name, --prop, --no-uninitialize and the direct actions bind to the module named last
 * before them, and actions keep the order in which they were given. Payload files are read during
 * the pass, so an unreadable one fails the parse before anything runs. Options not built in are
 * looked up in the participantOptions list, which must be filled before parse and usage are
 * called. Results gather in a local object that reaches the caller on success alone.
 */
#include "command_line.h"

#include <windows.h>

#include <cwctype>
#include <map>

#include "base/unique_handle.h"

namespace ModHost {

// The list is created on the first call, so code running during static initialization can add to
// it whatever the order of the source files. Parsed ParticipantSpec entries point into this
// vector; adding an option after parse may move the elements and leave those pointers dangling.
std::vector<ParticipantOption>& participantOptions() {
  static std::vector<ParticipantOption> options;
  return options;
}

bool parseNumber(const std::wstring& text, uint64_t* value) {
  // Nineteen digits are the most that cannot overflow: 9999999999999999999 is below the 64-bit
  // limit of 18446744073709551615, while some 20-digit numbers are above it. Leading zeros count
  // towards the limit.
  if (text.empty() || text.size() > 19) {
    return false;
  }
  uint64_t result = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') {
      return false;
    }
    // For "250" the result goes 0, 2, 25, 250.
    result = result * 10 + static_cast<uint64_t>(c - L'0');
  }
  *value = result;
  // The caller's value is written on success alone, so a refused text leaves the default in place.
  return true;
}

namespace {

// "C:\mods\feed.v2.dll" gives "feed.v2": the folder goes first, so a dot in a folder name cannot
// cut the result, then the last extension.
std::wstring defaultName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = file.find_last_of(L'.');
  // A leading dot is part of the name, not the start of an extension: ".dll" stays ".dll" rather
  // than becoming empty.
  return dot == std::wstring::npos || dot == 0 ? file : file.substr(0, dot);
}

// The whole file as UTF-8 text: every character kept (a byte order mark too), nothing added.
// A file that cannot be read, is not UTF-8 or holds a NUL (a bus payload ends at its first
// NUL) is refused with the reason.
bool readPayloadFile(const std::wstring& path, std::wstring* payload, std::wstring* error) {
  // Sharing is for reading alone: the open fails while another process has the file open for
  // writing, so a half-written payload is not picked up.
  Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) {
    *error = L"cannot read the payload file " + path + L" (error " + std::to_wstring(GetLastError()) + L")";
    return false;
  }
  // The limit also keeps the length within the DWORD that ReadFile takes and the int that
  // MultiByteToWideChar takes. Raising it past 2147483647 would break the casts below.
  if (size.QuadPart >= 0x40000000) {
    *error = L"the payload file " + path + L" is 1 GiB or larger";
    return false;
  }
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  // ReadFile may deliver less than was asked for, so the loop goes on from where the last read
  // ended. Reading 0 bytes before the expected size means the file became shorter, and that counts
  // as a failure.
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
        read == 0) {
      *error = L"cannot read the payload file " + path + L" (error " + std::to_wstring(GetLastError()) + L")";
      return false;
    }
    done += read;
  }
  // Looking at raw bytes is enough, because UTF-8 uses a zero byte for NUL and for nothing else.
  // UTF-16 text with Latin letters is refused here too, as half of those bytes are zero.
  if (bytes.find('\0') != std::string::npos) {
    *error = L"the payload file " + path + L" holds a NUL character, which ends a bus payload";
    return false;
  }
  payload->clear();
  // An empty file is a valid, empty payload. It has to leave here, because MultiByteToWideChar
  // reports a zero length as an error and the file would be refused as not UTF-8.
  if (bytes.empty()) {
    return true;
  }
  // The first call just measures. The flag makes malformed bytes fail instead of being silently
  // replaced, and since the length is passed explicitly, the count includes no terminator.
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                        nullptr, 0);
  if (count <= 0) {
    *error = L"the payload file " + path + L" is not UTF-8 text";
    return false;
  }
  payload->resize(static_cast<size_t>(count));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), payload->data(),
                      count);
  return true;
}

}  // namespace

std::wstring CommandLine::usage() {
  std::wstring text =
      L"usage: modhost.exe [options]\n"
      L"  --module PATH                    load a deliverable (repeatable, in order)\n"
      L"  --name NAME                      name of the module loaded last (default: file name)\n"
      L"  --prop KEY=VALUE                 property of the module loaded last (before any --module: of all)\n"
      L"  --publish TOPIC PAYLOAD          publish after StartModule\n"
      L"  --request TOPIC PAYLOAD TIMEOUT_MS  request after StartModule\n"
      L"  --direct TOPIC PAYLOAD           DirectMessage to the module loaded last\n"
      L"  --publish-file TOPIC FILE        --publish with the payload read from FILE (UTF-8)\n"
      L"  --publish-repeat N TOPIC PAYLOAD  publish the message N times at once (one publish line)\n"
      L"  --publish-file-repeat N TOPIC FILE  the same with the payload read from FILE (UTF-8)\n"
      L"  --direct-file TOPIC FILE         --direct with the payload read from FILE (UTF-8)\n"
      L"  --run COMMAND_LINE               once the bus is idle, run a program and wait for it (30 s at most)\n"
      L"  --pause MS                       once the bus is idle, wait MS more\n"
      L"  --no-uninitialize                (test) the module loaded last is destroyed without UninitializeModule\n"
      L"  --until TOPIC                    stop once a message on TOPIC was seen\n"
      L"  --until-event NAME               stop once the named event NAME was set (by another process)\n"
      L"  --timeout MS                     longest run after the actions (default 30000)\n"
      L"  --legacy-init                    InitializeModule: the deliverable binds Signalmesh.dll itself\n"
      L"  --trace-bus                      also print every call of the bus table\n"
      L"  --bus-silent-timeouts            (test) the bus never reports a request's time-out\n"
      L"  --bus-reply-before-return        (test) a request entry returns only after its reply entry ran\n"
      L"  --inject SESSION TOPIC PAYLOAD   (test) the bus delivers a message from outside with that session id\n"
      L"  --refuse-subscription TOPIC      (test) the bus refuses name subscriptions to TOPIC (repeatable)\n"
      L"  --unload-in-call                 (test) an unload request tears the module down inside the call\n"
      L"  --destroy-delay MS               (test) wait MS between UninitializeModule and DestroyModule\n"
      L"  /forceupload, /metroupload N     the service's upload switches, left to the modules (they read the\n"
      L"                                   process's command line)\n";
  // Registered participant options follow the built-in ones, in the order of registration.
  for (const auto& option : participantOptions()) {
    text += L"  " + std::wstring(option.option) + L" " + option.usage + L"\n";
  }
  return text;
}

bool CommandLine::parse(const std::vector<std::wstring>& arguments, CommandLine* out, std::wstring* error) {
  // Filled here and moved to the caller at the very end, so a failed parse leaves *out as it was.
  CommandLine line;
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::wstring& option = arguments[i];
    // Checks that count more arguments follow the option, so it must run before i moves. With two
    // arguments, "--publish" at 0 and a topic at 1, has(2) tests 0 + 2 < 2 and fails. Values are
    // not inspected: a following "--until" would be taken as the topic.
    auto has = [&](size_t count) {
      if (i + count < arguments.size()) {
        return true;
      }
      *error = option + L" needs " + std::to_wstring(count) + L" argument(s)";
      return false;
    };
    // Help does not end the pass, so a malformed option after it still makes parse fail.
    if (option == L"--help" || option == L"-h") {
      line.help = true;
    } else if (option == L"--module") {
      if (!has(1)) return false;
      ModuleSpec spec;
      spec.path = arguments[++i];
      spec.name = defaultName(spec.path);
      line.modules.push_back(std::move(spec));
    } else if (option == L"--name") {
      if (!has(1)) return false;
      if (line.modules.empty()) {
        *error = L"--name before any --module";
        return false;
      }
      // Replaces the default taken from the path; when --name is repeated, the last one stays.
      line.modules.back().name = arguments[++i];
    } else if (option == L"--prop") {
      if (!has(1)) return false;
      const std::wstring& text = arguments[++i];
      // The first equals sign splits, so "url=a=b" gives the key "url" and the value "a=b". "KEY="
      // is accepted with an empty value, "=VALUE" is refused.
      size_t equals = text.find(L'=');
      if (equals == std::wstring::npos || equals == 0) {
        *error = L"--prop needs KEY=VALUE: " + text;
        return false;
      }
      // Before the first --module the property joins the common list, later the list of the newest
      // module. Repeated keys are kept side by side in order, not merged.
      Property property{text.substr(0, equals), text.substr(equals + 1)};
      (line.modules.empty() ? line.commonProperties : line.modules.back().properties).push_back(property);
    } else if (option == L"--publish" || option == L"--direct" || option == L"--publish-file" ||
               option == L"--direct-file") {
      if (!has(2)) return false;
      Action action;
      action.kind = option == L"--publish" || option == L"--publish-file" ? ActionKind::Publish : ActionKind::Direct;
      action.topic = arguments[i + 1];
      // The file forms differ from the plain ones just in where the payload comes from. The
      // content is fixed now; a change to the file before the action runs has no effect.
      if (option == L"--publish" || option == L"--direct") {
        action.payload = arguments[i + 2];
      } else if (!readPayloadFile(arguments[i + 2], &action.payload, error)) {
        return false;
      }
      // Moves onto the last value; the loop's own increment then steps to the next option.
      i += 2;
      if (action.kind == ActionKind::Direct) {
        if (line.modules.empty()) {
          *error = option + L" before any --module";
          return false;
        }
        // The index is fixed at this point: after two --module options it is 1, and a third module
        // added later does not redirect the message.
        action.module = line.modules.size() - 1;
      }
      line.actions.push_back(std::move(action));
    } else if (option == L"--publish-repeat" || option == L"--publish-file-repeat") {
      if (!has(3)) return false;
      Action action;
      action.kind = ActionKind::Publish;
      // The range test relies on parseNumber having succeeded. Zero is refused, since the action
      // would publish nothing.
      if (!parseNumber(arguments[i + 1], &action.count) || action.count == 0 || action.count > kMostRepeats) {
        *error = option + L" needs a count from 1 to " + std::to_wstring(kMostRepeats) + L": " + arguments[i + 1];
        return false;
      }
      action.topic = arguments[i + 2];
      if (option == L"--publish-repeat") {
        action.payload = arguments[i + 3];
      } else if (!readPayloadFile(arguments[i + 3], &action.payload, error)) {
        return false;
      }
      i += 3;
      line.actions.push_back(std::move(action));
    } else if (option == L"--request") {
      if (!has(3)) return false;
      Action action;
      action.kind = ActionKind::Request;
      action.topic = arguments[i + 1];
      action.payload = arguments[i + 2];
      // Zero is accepted as a time-out and passed on as it is.
      if (!parseNumber(arguments[i + 3], &action.timeoutMs)) {
        *error = L"--request needs a time-out in milliseconds: " + arguments[i + 3];
        return false;
      }
      i += 3;
      line.actions.push_back(std::move(action));
    } else if (option == L"--run") {
      if (!has(1)) return false;
      Action action;
      action.kind = ActionKind::Run;
      // The whole command line is a single argument, so a command with blanks must be quoted by
      // the caller.
      action.payload = arguments[++i];
      line.actions.push_back(std::move(action));
    } else if (option == L"--pause") {
      if (!has(1)) return false;
      Action action;
      action.kind = ActionKind::Pause;
      if (!parseNumber(arguments[++i], &action.timeoutMs)) {
        *error = L"--pause needs milliseconds: " + arguments[i];
        return false;
      }
      line.actions.push_back(std::move(action));
    } else if (option == L"--no-uninitialize") {
      if (line.modules.empty()) {
        *error = L"--no-uninitialize before any --module";
        return false;
      }
      line.modules.back().skipUninitialize = true;
    } else if (option == L"--inject") {
      if (!has(3)) return false;
      Action action;
      action.kind = ActionKind::Inject;
      uint64_t session = 0;
      // Read as 64 bits and checked before it is narrowed; otherwise 4294967296 would quietly
      // become session 0.
      if (!parseNumber(arguments[i + 1], &session) || session > 0xFFFFFFFFu) {
        *error = L"--inject needs a session id: " + arguments[i + 1];
        return false;
      }
      action.sessionId = static_cast<uint32_t>(session);
      action.topic = arguments[i + 2];
      action.payload = arguments[i + 3];
      i += 3;
      line.actions.push_back(std::move(action));
    } else if (option == L"--refuse-subscription") {
      if (!has(1)) return false;
      line.refusedSubscriptions.push_back(arguments[++i]);
    } else if (option == L"--until") {
      if (!has(1)) return false;
      // A repeated --until replaces the earlier topic, unlike --refuse-subscription, which
      // collects its topics.
      line.until = arguments[++i];
    } else if (option == L"--until-event") {
      if (!has(1)) return false;
      line.untilEvent = arguments[++i];
    } else if (option == L"--timeout") {
      if (!has(1)) return false;
      if (!parseNumber(arguments[++i], &line.timeoutMs)) {
        *error = L"--timeout needs milliseconds: " + arguments[i];
        return false;
      }
    } else if (option == L"--legacy-init") {
      line.legacyInit = true;
    } else if (option == L"--trace-bus") {
      line.traceBus = true;
    } else if (option == L"--bus-silent-timeouts") {
      line.silentTimeouts = true;
    } else if (option == L"--bus-reply-before-return") {
      line.replyBeforeReturn = true;
    } else if (option == L"--unload-in-call") {
      line.unloadInCall = true;
    } else if (option == L"--destroy-delay") {
      if (!has(1)) return false;
      // At most 600000 ms, which is ten minutes.
      if (!parseNumber(arguments[++i], &line.destroyDelayMs) || line.destroyDelayMs > 600000) {
        *error = L"--destroy-delay needs milliseconds (at most 600000): " + arguments[i];
        return false;
      }
    } else if (_wcsicmp(option.c_str(), L"/forceupload") == 0) {
      // The service's upload switches: the modules read them from the process's command line.
    } else if (_wcsicmp(option.c_str(), L"/metroupload") == 0) {
      // The number is skipped without being checked. Left in place, it would be met on the next
      // round and refused as an unknown option.
      if (!has(1)) return false;
      ++i;
    } else {
      const ParticipantOption* participant = nullptr;
      // Reached after the built-in names have been tried, so a registered option cannot replace
      // one of those. If two registered options share a text, the later one is used.
      for (const auto& known : participantOptions()) {
        if (option == known.option) {
          participant = &known;
        }
      }
      if (!participant) {
        *error = L"unknown option " + option;
        return false;
      }
      // An option registered with no arguments passes this check even as the last argument.
      if (!has(static_cast<size_t>(participant->argumentCount))) return false;
      ParticipantSpec spec{participant, {}};
      for (int n = 0; n < participant->argumentCount; ++n) {
        spec.arguments.push_back(arguments[++i]);
      }
      line.participants.push_back(std::move(spec));
    }
  }
  *out = std::move(line);
  return true;
}

}  // namespace ModHost
