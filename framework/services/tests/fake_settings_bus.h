// A bus for settings-client tests: requests are answered by the settings-manager stand-in
// (or by a script), its notifications go to the client's subscriptions.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "runtime/message_bus.h"
#include "runtime/module_status.h"
#include "runtime/reply.h"
#include "settings_service.h"

namespace NorvelTest {

// Answers each reply-style request synchronously: the call is recorded, the script or the manager
// gives the answer, and the reply's future is filled before the call returns. Notifications the
// manager produces then run through deliver on the requesting thread, so a client's handlers can
// be entered while its own request is still on the stack. Tests can also call deliver directly to
// push a notification. Subscriptions are grouped by alias, which is the unit that unsubscribe
// removes. Only the subscription table is locked; the script, the status fields and the record of
// requests are plain members, to be set up before other threads use the bus.
class FakeSettingsBus : public Norvel::MessageBus {
 public:
  struct Sent {
    std::wstring topic;
    std::wstring sender;
    std::wstring payload;
    uint64_t timeout;
  };
  // Answers a request (topic, payload); nullopt: no answer ever comes.
  using Script = std::function<std::optional<std::wstring>(const std::wstring&, const std::wstring&)>;

  SettingsManagerStandIn::SettingsService manager;
  std::vector<Sent> sent;
  // A scripted answer bypasses the manager entirely, so it causes no notifications; a test that
  // wants one calls deliver itself.
  Script script;                                          // replaces the manager when set
  uint32_t requestStatus = Norvel::MODULE_STATUS_SUCCESS;  // what request returns

  uint32_t request(const std::shared_ptr<Norvel::Message>& message, std::shared_ptr<Norvel::Reply>& reply,
                   const uint64_t& timeoutMs) override {
    // Recorded before the status check, so a request that is refused still shows up here, while
    // its reply pointer is left untouched.
    sent.push_back({message->topic(), message->sender(), message->payload(), timeoutMs});
    if (requestStatus != Norvel::MODULE_STATUS_SUCCESS) return requestStatus;
    auto promise = std::make_shared<std::promise<std::shared_ptr<Norvel::Message>>>();
    reply = std::make_shared<Norvel::ReplyImpl>(promise->get_future().share(), timeoutMs);
    std::optional<std::wstring> answer;
    std::vector<SettingsManagerStandIn::Publication> notes;
    if (script) {
      answer = script(message->topic(), message->payload());
    } else {
      auto outcome = manager.handle(message->topic(), message->payload());
      answer = outcome.answer;
      notes = outcome.notifications;
    }
    // An empty string is still an answer; only nullopt leaves the reply pending.
    if (answer) {
      promise->set_value(Norvel::createMessage(message->topic(), L"SettingsManager", *answer));
    } else {
      // Keeps the promise alive: destroying it unfulfilled would make the future ready with a
      // broken_promise error instead of leaving the client to time out.
      unanswered_.push_back(promise);
    }
    for (const auto& n : notes) deliver(n.topic, n.payload);
    return Norvel::MODULE_STATUS_SUCCESS;
  }

  // Every matching subscription's handler; their statuses in order.
  std::vector<uint32_t> deliver(const std::wstring& topic, const std::wstring& payload) {
    auto message = Norvel::createMessage(topic, L"SettingsManager", payload);
    // Handlers are copied under the lock and called after it is released, because the mutex is not
    // recursive and a handler may subscribe or unsubscribe. One removed meanwhile by an earlier
    // handler still gets this message.
    std::vector<Norvel::MessageHandler> handlers;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Order is by alias, then by time within an alias: subscribing under "b" and then "a" yields
      // the status of "a" first.
      for (const auto& [alias, subs] : subscriptions_) {
        for (const auto& s : subs) {
          // A filter must match the whole topic: "abc" does not match "abcd", but "abc.*" does.
          if (s.pattern ? std::regex_match(topic, *s.pattern) : s.name == topic) handlers.push_back(s.handler);
        }
      }
    }
    std::vector<uint32_t> statuses;
    for (auto& h : handlers) statuses.push_back(h(message));
    return statuses;
  }

  struct Subscription {
    std::wstring name;
    std::optional<std::wregex> pattern;
    Norvel::MessageHandler handler;
  };
  // Returns a copy, so a test can inspect it without holding the lock.
  std::map<std::wstring, std::vector<Subscription>> subscriptions() {
    std::lock_guard<std::mutex> g(lock_);
    return subscriptions_;
  }
  // Any other value makes both plain and filter subscriptions fail with it and store nothing;
  // unsubscribe ignores it.
  uint32_t subscribeStatus = Norvel::MODULE_STATUS_SUCCESS;

  uint32_t subscribe(const std::wstring& name, const std::wstring& alias, Norvel::MessageHandler handler) override {
    if (subscribeStatus != Norvel::MODULE_STATUS_SUCCESS) return subscribeStatus;
    std::lock_guard<std::mutex> g(lock_);
    // Appends without looking for duplicates, so subscribing twice to one name calls the handler
    // twice per message.
    subscriptions_[alias].push_back({name, std::nullopt, std::move(handler)});
    return Norvel::MODULE_STATUS_SUCCESS;
  }
  uint32_t subscribeFilter(const std::wstring& pattern, const std::wstring& alias,
                           Norvel::MessageHandler handler) override {
    if (subscribeStatus != Norvel::MODULE_STATUS_SUCCESS) return subscribeStatus;
    std::lock_guard<std::mutex> g(lock_);
    // A malformed pattern throws std::regex_error here instead of returning a status.
    subscriptions_[alias].push_back({pattern, std::wregex(pattern, std::regex::ECMAScript | std::regex::nosubs),
                                     std::move(handler)});
    return Norvel::MODULE_STATUS_SUCCESS;
  }
  uint32_t unsubscribe(const std::wstring& alias) override {
    std::lock_guard<std::mutex> g(lock_);
    // Drops all subscriptions of the alias at once; a repeated call finds none and returns
    // NOT_FOUND.
    return subscriptions_.erase(alias) ? Norvel::MODULE_STATUS_SUCCESS : Norvel::MODULE_STATUS_NOT_FOUND;
  }

  uint32_t publish(const std::shared_ptr<Norvel::Message>&) override { return Norvel::MODULE_STATUS_NOT_IMPLEMENTED; }
  uint32_t publishFlagged(const std::shared_ptr<Norvel::Message>&) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  // Unlike the reply form, this leaves no record and never calls the handler.
  uint32_t request(const std::shared_ptr<Norvel::Message>&, Norvel::ReplyHandler, const uint64_t&) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  uint32_t requestFlagged(const std::shared_ptr<Norvel::Message>&, Norvel::ReplyHandler, const uint64_t&) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  uint32_t requestFlagged(const std::shared_ptr<Norvel::Message>&, std::shared_ptr<Norvel::Reply>&,
                          const uint64_t&) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  uint32_t subscribe(const std::wstring& name, Norvel::MessageHandler handler) override {
    // The name doubles as the alias, so unsubscribe takes the same string.
    return subscribe(name, name, std::move(handler));
  }
  uint32_t subscribeInSession(const std::wstring&, const std::wstring&, Norvel::MessageHandler) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  uint32_t subscribeInSession(const std::wstring&, Norvel::MessageHandler) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  uint32_t subscribeFilter(const std::wstring& pattern, Norvel::MessageHandler handler) override {
    return subscribeFilter(pattern, pattern, std::move(handler));
  }
  uint32_t subscribeFilterInSession(const std::wstring&, const std::wstring&, Norvel::MessageHandler) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  uint32_t subscribeFilterInSession(const std::wstring&, Norvel::MessageHandler) override {
    return Norvel::MODULE_STATUS_NOT_IMPLEMENTED;
  }

 private:
  std::mutex lock_;
  std::map<std::wstring, std::vector<Subscription>> subscriptions_;
  std::vector<std::shared_ptr<std::promise<std::shared_ptr<Norvel::Message>>>> unanswered_;
};

}  // namespace NorvelTest
