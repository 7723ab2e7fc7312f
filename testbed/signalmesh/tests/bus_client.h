// A small bus client of plain C functions for the tests of the bus stand-in: it loads
// Signalmesh.dll, opens a handle and keeps what the bus hands to its entries.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/host_bus_api.h"
#include "signalmesh_control.h"
#include "signalmesh_loader.h"

namespace SignalmeshTest {

struct Bus {
  HMODULE library = nullptr;
  const Norvel::BusFunctionTable* table = nullptr;
  const Signalmesh::ControlTable* control = nullptr;
  static Bus& get();  // loaded once per test program
};

struct Received {
  uint32_t subscription;  // the context's tag
  Norvel::MessageHeader header;
  std::wstring topic;
  std::wstring sender;
  std::wstring payload;
  DWORD threadId;
};

struct ReplyReceived {
  uint64_t requestId;
  uint32_t status;
  bool hadHeader;
  Norvel::MessageHeader header;
  std::wstring payload;
  DWORD threadId;
  std::chrono::steady_clock::time_point when;
};

class Endpoint;

// The context handed to the bus for one subscription.
struct SubscriptionContext {
  Endpoint* owner;
  uint32_t tag;
  std::function<uint32_t(const Received&)> handler;  // optional; its result goes to the bus
};

class Endpoint {
 public:
  Endpoint();
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  void* handle() const { return handle_; }
  // Subscribes by name (pattern = false) or pattern; returns the bus's subscription id.
  uint32_t subscribe(const std::wstring& text, bool pattern, uint32_t tag,
                     std::function<uint32_t(const Received&)> handler = nullptr);
  uint32_t publish(const std::wstring& topic, const std::wstring& payload,
                   const Norvel::MessageHeader* header = nullptr);
  uint32_t request(uint64_t requestId, const std::wstring& topic, const std::wstring& payload, uint64_t timeoutMs);
  // Answers a received request as the framework's reply builder does.
  uint32_t answer(const Received& request, const std::wstring& payload);
  void release();

  std::vector<Received> received();
  std::vector<ReplyReceived> replies();
  bool waitForMessages(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool waitForReplies(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

  static uint32_t onMessage(void* context, const Norvel::MessageHeader* header, const wchar_t* topic,
                            const wchar_t* sender, const wchar_t* payload);
  static uint32_t onReply(void* context, uint64_t requestId, const Norvel::MessageHeader* header,
                          const wchar_t* topic, const wchar_t* sender, const wchar_t* payload, uint32_t status);

  std::function<void(const ReplyReceived&)> onReplyHook;  // runs inside the reply entry

 private:
  void* handle_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  std::vector<ReplyReceived> replies_;
  std::vector<std::unique_ptr<SubscriptionContext>> contexts_;
};

}  // namespace SignalmeshTest
