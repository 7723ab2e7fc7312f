// Built-in bus participants of the host (the settings manager, for example).
//
// A participant is a piece of the host that takes part in the bus like a module does,
// but is compiled into modhost.exe. To add one, write a .cpp file in this folder (every
// .cpp here is part of modhost.exe) with a class derived from HostParticipant and one
// static ParticipantRegistration naming the command-line option that turns it on:
//
//   namespace {
//   class SettingsManager : public ModHost::HostParticipant { ... };
//   ModHost::ParticipantRegistration registration{{L"--settings", 1, L"FILE",
//       [](const std::vector<std::wstring>& arguments) -> std::unique_ptr<ModHost::HostParticipant> {
//         return std::make_unique<SettingsManager>(arguments[0]);
//       }}};
//   }
//
// Lifecycle, on the host's main thread:
//   1. made from its option's arguments while the command line is read (in option order);
//   2. start(context) once the bus is loaded, before any module is created, with a bus
//      handle of its own (opened by the host with entry 0) and the bus table; a non-zero
//      status is printed and makes the host's exit code 1, the run goes on;
//   3. stop() after every module was destroyed (also after a failed start, so that a
//      participant cleans up what it set up before failing); when it returns no call of the
//      participant's message or reply entries may still run and none may come later (it
//      unsubscribes and calls entry 7 itself). The host then releases the handle
//      (entry 1) and destroys the participant, in reverse order of starting.
// A participant may print lines of its own through context.output (one JSON object per
// line; give it an "event" key of its own). answer_participant.cpp (`--answer TOPIC
// PAYLOAD`) is a complete small example.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_output.h"
#include "runtime/host_bus_api.h"

namespace ModHost {

struct ParticipantContext {
  const Norvel::BusFunctionTable* bus;
  void* handle;
  HostOutput& output;
};

class HostParticipant {
 public:
  virtual ~HostParticipant() = default;
  virtual std::wstring name() const = 0;  // shown as the owner of its bus handle
  virtual uint32_t start(const ParticipantContext& context) = 0;
  virtual void stop() = 0;
};

// A participant that takes part through one subscription of a topic name: subscribed at
// start, removed at stop (when that returns, no delivery runs any more).
class TopicParticipant : public HostParticipant {
 public:
  uint32_t start(const ParticipantContext& context) override;
  void stop() override;

 protected:
  explicit TopicParticipant(std::wstring topic) : topic_(std::move(topic)) {}
  // Runs on this handle's delivery thread, one message at a time.
  virtual uint32_t onMessage(const Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                             const wchar_t* payload) = 0;

  const Norvel::BusFunctionTable* bus_ = nullptr;
  void* handle_ = nullptr;
  HostOutput* output_ = nullptr;

 private:
  static uint32_t deliver(void* context, const Norvel::MessageHeader* header, const wchar_t* topic,
                          const wchar_t* sender, const wchar_t* payload);

  std::wstring topic_;
  uint32_t subscription_ = 0;
};

struct ParticipantOption {
  const wchar_t* option;  // "--settings"
  int argumentCount;      // how many arguments follow the option
  const wchar_t* usage;   // "FILE", for the usage text
  std::function<std::unique_ptr<HostParticipant>(const std::vector<std::wstring>& arguments)> make;
};

// Every option registered so far (static registrations run before wmain).
std::vector<ParticipantOption>& participantOptions();

struct ParticipantRegistration {
  explicit ParticipantRegistration(ParticipantOption option) { participantOptions().push_back(std::move(option)); }
};

}  // namespace ModHost
