// A program starter for module tests: it records the options of every start and answers what
// the test scripted, starting nothing. Give it where module code takes a
// std::shared_ptr<Norvel::ProgramStarter>.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "norvel_test/command_line.h"
#include "runtime/command_line.h"
#include "runtime/program_starter.h"

namespace NorvelTest {

class RecordingProgramStarter : public Norvel::ProgramStarter {
 public:
  // What every start answers: error 0 is a start (with `processId`, and, when the options
  // wait, an end with `exitCode`); any other error is a refusal at `step`.
  struct Answer {
    DWORD error = ERROR_SUCCESS;
    Norvel::StartStep step = Norvel::StartStep::None;
    DWORD processId = 4242;
    DWORD exitCode = 0;
  };

  Norvel::StartResult start(const Norvel::StartOptions& options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts_.push_back(options);
    Norvel::StartResult result;
    result.program = options.program;
    result.commandLine = Norvel::buildCommandLine(options.program, options.arguments).value_or(std::wstring());
    if (options.rawTail && !options.rawTail->empty()) result.commandLine += L" " + *options.rawTail;
    result.error = answer_.error;
    result.failedStep = answer_.error == ERROR_SUCCESS ? Norvel::StartStep::None : answer_.step;
    if (answer_.error == ERROR_SUCCESS) {
      result.processId = answer_.processId;
      result.ended = options.waitMs.has_value();
      result.exitCode = result.ended ? answer_.exitCode : STILL_ACTIVE;
    }
    return result;  // no process handle: nothing was started
  }

  void answer(const Answer& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
  }
  std::vector<Norvel::StartOptions> starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }
  // The command line of start `index` as the started program would split it (program first).
  std::vector<std::wstring> arguments(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= starts_.size()) return {};
    const Norvel::StartOptions& options = starts_[index];
    std::wstring line = Norvel::buildCommandLine(options.program, options.arguments).value_or(std::wstring());
    if (options.rawTail && !options.rawTail->empty()) line += L" " + *options.rawTail;
    return commandLineArguments(line);
  }

 private:
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<Norvel::StartOptions> starts_;
};

}  // namespace NorvelTest
