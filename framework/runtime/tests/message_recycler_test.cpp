// The host's text length scan, and the messages a subscription's deliveries make again from the
// last one its handler let go.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "runtime/message.h"
#include "runtime/message_recycler.h"
#include "runtime/own_module_file_name.h"

using namespace Norvel;

namespace {

MessageHeader hostHeader(uint64_t messageId) {
  MessageHeader header = headerTemplate();
  header.messageId = messageId;
  header.totalLength = 300;
  header.flags = 2;
  std::memset(header.originBlock, 0x5a, sizeof(header.originBlock));
  return header;
}

}  // namespace

TEST(HostTextLengthTest, EveryLengthAtEveryPlaceOfTheBlock) {
  alignas(16) wchar_t buffer[128];
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length = 0; length < 40; ++length) {
      // Code units of every kind before the terminator (0xFF00 has a zero low byte), canaries after.
      for (auto& unit : buffer) unit = static_cast<wchar_t>(0xBEEF);
      for (size_t i = 0; i < length; ++i) buffer[start + i] = static_cast<wchar_t>(i % 2 ? 0xFF00 : 0x0041 + i);
      buffer[start + length] = L'\0';
      EXPECT_EQ(length, hostTextLength(buffer + start)) << "start " << start << " length " << length;
      EXPECT_EQ(std::wcslen(buffer + start), hostTextLength(buffer + start));
    }
  }
  EXPECT_EQ(0u, hostTextLength(nullptr));
}

TEST(HostTextLengthTest, TextEndingAtTheEndOfItsPageIsReadWithinIt) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, pages);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 100u}) {
    auto* text = reinterpret_cast<wchar_t*>(pages + page) - (length + 1);
    for (size_t i = 0; i < length; ++i) text[i] = L'x';
    text[length] = L'\0';
    EXPECT_EQ(length, hostTextLength(text));
  }
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(MessageRecyclerTest, MessageLetGoIsMadeAgainWithTheNextDelivery) {
  auto recycler = MessageRecycler::create();
  const MessageHeader first = hostHeader(1);
  std::weak_ptr<Message> watch;
  const Message* address = nullptr;
  {
    auto message = recycler->make(&first, L"Topic.One", L"Sender", L"{\"a\":1}");
    ASSERT_TRUE(message);
    EXPECT_EQ(L"Topic.One", message->topic());
    EXPECT_EQ(L"Sender", message->sender());
    EXPECT_EQ(L"{\"a\":1}", message->payload());
    EXPECT_EQ(0, std::memcmp(&first, message->header(), sizeof(first)));
    watch = message;
    address = message.get();
  }
  // No owner is left: a weak pointer has expired. While it lives it holds the message's
  // ownership record, so the next delivery gets a message of its own.
  EXPECT_TRUE(watch.expired());
  {
    auto meanwhile = recycler->make(nullptr, L"Meanwhile", L"S", L"m");
    EXPECT_NE(address, meanwhile.get());
    EXPECT_EQ(L"Meanwhile", meanwhile->topic());
  }
  EXPECT_TRUE(watch.expired());
  // Once the weak pointer goes too, the message is made again.
  watch.reset();
  const MessageHeader second = hostHeader(2);
  auto again = recycler->make(&second, L"T2", L"", L"");
  EXPECT_EQ(address, again.get());
  EXPECT_EQ(L"T2", again->topic());
  EXPECT_EQ(ownModuleFileName(), again->sender());  // an empty sender names the deliverable
  EXPECT_EQ(L"", again->payload());
  EXPECT_EQ(0, std::memcmp(&second, again->header(), sizeof(second)));
  EXPECT_EQ(1, again.use_count());
  // Without a host header: the template, total length 0.
  again.reset();
  auto third = recycler->make(nullptr, nullptr, nullptr, nullptr);
  const MessageHeader pristine = headerTemplate();
  EXPECT_EQ(0, std::memcmp(&pristine, third->header(), sizeof(pristine)));
  EXPECT_EQ(L"", third->topic());
}

TEST(MessageRecyclerTest, KeptMessageStaysAsItWasAndTheNextIsANewOne) {
  auto recycler = MessageRecycler::create();
  const MessageHeader header = hostHeader(1);
  auto kept = recycler->make(&header, L"Kept.Topic", L"Kept", L"kept payload");
  auto next = recycler->make(nullptr, L"Next", L"N", L"next");
  EXPECT_NE(kept.get(), next.get());
  EXPECT_EQ(L"Kept.Topic", kept->topic());
  EXPECT_EQ(L"kept payload", kept->payload());
  EXPECT_EQ(1u, kept->header()->messageId);
  // The owner goes first: the kept messages still live, and go later without it.
  recycler.reset();
  EXPECT_EQ(L"next", next->payload());
  next.reset();
  EXPECT_EQ(L"Kept", kept->sender());
  kept.reset();
}

TEST(MessageRecyclerTest, LargePayloadIsNotKeptForTheNextDelivery) {
  auto recycler = MessageRecycler::create();
  const std::wstring large(MessageRecycler::kKeptPayloadLimit + 1, L'x');
  recycler->make(nullptr, L"T", L"S", large.c_str()).reset();
  // Made anew: a message made again would have kept the large buffer.
  auto small = recycler->make(nullptr, L"T", L"S", L"{}");
  EXPECT_LT(small->payload().capacity(), MessageRecycler::kKeptPayloadLimit);
  const Message* smallAddress = small.get();
  small.reset();
  EXPECT_EQ(smallAddress, recycler->make(nullptr, L"T", L"S", L"{}").get());  // a small one is kept
}

TEST(MessageRecyclerTest, ConcurrentDeliveriesEachSeeTheirOwnMessage) {
  auto recycler = MessageRecycler::create();
  MessageRecycler* shared = recycler.get();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([shared, t, &wrong] {
      std::vector<std::shared_ptr<Message>> kept;
      for (int i = 0; i < 5000; ++i) {
        const std::wstring payload = std::to_wstring(t) + L":" + std::to_wstring(i);
        const MessageHeader header = hostHeader(static_cast<uint64_t>(t) * 100000 + i);
        auto message = shared->make(&header, L"Topic", L"S", payload.c_str());
        if (message->payload() != payload || message->header()->messageId != header.messageId) ++wrong;
        // Some are kept for a while and let go on this thread later, as a worker does.
        if (i % 7 == 0) kept.push_back(message);
        if (kept.size() > 16) kept.erase(kept.begin());
        for (const auto& old : kept) {
          if (old->topic() != L"Topic") ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}
