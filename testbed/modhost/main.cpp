// modhost.exe: our host. It loads the bus library Signalmesh.dll, starts the built-in bus
// participants, loads the deliverables and drives their modules, runs the command line's
// actions, waits for what it was told to wait for and tears everything down again,
// printing one JSON object per line on stdout. Exit code 0 only when every entry and bus
// call of the host returned 0 and the --until topic, if given, was seen; 2 for a
// malformed command line.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "bus_monitor.h"
#include "command_line.h"
#include "host_bus.h"
#include "host_output.h"
#include "host_participant.h"
#include "host_signal.h"
#include "module_manager.h"

namespace ModHost {
namespace {

struct RunningParticipant {
  std::unique_ptr<HostParticipant> participant;
  void* handle = nullptr;
  bool started = false;  // start was called (stop follows, also after a failed start)
};

// Whether the --until-event event was set (false when it could not be opened).
bool eventSet(HANDLE event) { return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// After the actions: until the --until topic was seen and the --until-event event set (those
// given), or without either until the bus fell quiet and every request of the host was
// answered; at most `timeoutMs`.
void waitForTheEnd(const CommandLine& line, HostBus& bus, BusMonitor& monitor, ModuleManager& modules,
                   HostSignal& signal, HANDLE untilEvent) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(line.timeoutMs);
  int quietChecks = 0;
  const bool until = line.until || line.untilEvent;
  for (;;) {
    modules.processUnloads();
    if (until) {
      if ((!line.until || monitor.untilSeen()) && (!line.untilEvent || eventSet(untilEvent))) {
        return;
      }
    } else if (bus.idle() && bus.outstandingRequests() == 0 && !modules.unloadsWaiting()) {
      if (++quietChecks >= 3) {
        return;
      }
    } else {
      quietChecks = 0;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    bool unloading = modules.unloadsWaiting();
    signal.waitFor(std::min(left, std::chrono::milliseconds(unloading ? 10 : line.untilEvent ? 20 : line.until ? 200 : 50)));
  }
}

// Until every message published so far was delivered (at most 30 s).
void waitUntilIdle(HostBus& bus) {
  for (int waited = 0; !bus.idle() && waited < 3000; ++waited) {
    Sleep(10);
  }
}

// Runs the command line (no handles inherited) and waits for it, at most 30 s; false when it
// could not start or did not end in time.
bool runProgram(const std::wstring& commandLine, HostOutput& output) {
  std::wstring mutableLine = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  JsonLine line;
  line.add("event", L"run").add("commandLine", commandLine);
  if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    output.write(line.add("error", static_cast<uint64_t>(GetLastError())));
    return false;
  }
  Norvel::UniqueHandle process(info.hProcess);
  Norvel::UniqueHandle thread(info.hThread);
  if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    output.write(line.add("error", static_cast<uint64_t>(WAIT_TIMEOUT)));
    return false;
  }
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  output.write(line.add("exitCode", static_cast<uint64_t>(code)));
  return true;
}

int run(const std::vector<std::wstring>& arguments) {
  CommandLine line;
  std::wstring problem;
  if (!CommandLine::parse(arguments, &line, &problem)) {
    fwprintf(stderr, L"modhost: %ls\n%ls", problem.c_str(), CommandLine::usage().c_str());
    return 2;
  }
  if (line.help) {
    fwprintf(stderr, L"%ls", CommandLine::usage().c_str());
    return 0;
  }
  HostOutput output;
  output.capturePrints();
  HostSignal signal;
  BusMonitor monitor(output, signal, line.traceBus);
  if (line.until) {
    monitor.setUntil(*line.until);
  }
  HostBus bus(output, signal, monitor);
  // The event another process sets; made here when it does not exist yet.
  Norvel::UniqueHandle untilEvent;
  if (line.untilEvent) {
    untilEvent.reset(CreateEventW(nullptr, TRUE, FALSE, line.untilEvent->c_str()));
  }
  bool ok = true;
  if (!bus.load() || !bus.openOwnHandle()) {
    output.endPrintCapture();
    output.write(JsonLine().add("event", L"exit").add("code", static_cast<uint64_t>(1)));
    return 1;
  }
  if (bus.control()) {
    bus.control()->setOption(Signalmesh::Option::SilentTimeouts, line.silentTimeouts ? 1 : 0);
    bus.control()->setOption(Signalmesh::Option::ReplyBeforeRequestReturns, line.replyBeforeReturn ? 1 : 0);
    for (const auto& topic : line.refusedSubscriptions) bus.control()->refuseName(topic.c_str());
  }

  std::vector<RunningParticipant> participants;
  for (const auto& spec : line.participants) {
    RunningParticipant running;
    running.participant = spec.option->make(spec.arguments);
    if (!running.participant) {
      output.write(JsonLine().add("event", L"error").add("text", std::wstring(L"cannot make ") + spec.option->option));
      ok = false;
      continue;
    }
    std::wstring name = running.participant->name();
    running.handle = bus.openHandle(name);
    if (running.handle) {
      uint32_t status = running.participant->start(ParticipantContext{bus.table(), running.handle, output});
      output.write(JsonLine().add("event", L"participant").add("participant", name).add("call", L"start")
                       .add("status", static_cast<uint64_t>(status)).add("statusName", moduleStatusText(status)));
      running.started = true;
      ok = ok && status == 0;
    } else {
      ok = false;
    }
    participants.push_back(std::move(running));
  }

  ModuleManager modules(bus, output, signal, line.legacyInit);
  modules.setUnloadInCall(line.unloadInCall);
  modules.setDestroyDelay(line.destroyDelayMs);
  for (const auto& spec : line.modules) {
    modules.load(spec, line.commonProperties);
  }
  for (const auto& action : line.actions) {
    modules.processUnloads();
    switch (action.kind) {
      case ActionKind::Publish:
        ok = bus.publish(action.topic, action.payload, action.count) == 0 && ok;
        break;
      case ActionKind::Request:
        ok = bus.request(action.topic, action.payload, action.timeoutMs) == 0 && ok;
        break;
      case ActionKind::Direct:
        modules.direct(action.module, action.topic, action.payload);
        break;
      case ActionKind::Run:
        waitUntilIdle(bus);
        ok = runProgram(action.payload, output) && ok;
        break;
      case ActionKind::Pause:
        waitUntilIdle(bus);
        Sleep(static_cast<DWORD>(std::min<uint64_t>(action.timeoutMs, 600000)));
        break;
      case ActionKind::Inject:
        ok = bus.inject(action.sessionId, action.topic, action.payload) == 0 && ok;
        break;
    }
  }
  waitForTheEnd(line, bus, monitor, modules, signal, untilEvent.get());
  bool untilSeen = !line.until || monitor.untilSeen();
  bool untilEventSet = !line.untilEvent || eventSet(untilEvent.get());

  modules.unloadAll();
  for (auto it = participants.rbegin(); it != participants.rend(); ++it) {
    if (it->started) {
      it->participant->stop();
      output.write(JsonLine().add("event", L"participant").add("participant", it->participant->name())
                       .add("call", L"stop"));
    }
    bus.closeHandle(it->handle, it->participant->name());
  }
  participants.clear();
  bus.close();
  ok = ok && modules.allSucceeded() && untilSeen && untilEventSet;
  int code = ok ? 0 : 1;
  JsonLine last;
  last.add("event", L"exit").add("code", static_cast<uint64_t>(code));
  if (line.until) {
    last.add("until", *line.until).add("untilSeen", untilSeen);
  }
  if (line.untilEvent) {
    last.add("untilEvent", *line.untilEvent).add("untilEventSet", untilEventSet);
  }
  output.endPrintCapture();
  output.write(last);
  return code;
}

}  // namespace
}  // namespace ModHost

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(argv[i]);
  }
  return ModHost::run(arguments);
}
