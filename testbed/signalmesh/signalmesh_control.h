// Test control of the bus library Signalmesh.dll (our stand-in for the host's bus).
//
// Besides the four standard exports the library exports `SignalmeshTestControl`, which
// returns the table below. Through it a test or our host program can
//   - watch every call of the bus table, every message and every call of a message or
//     reply entry as it happens (observer) or read them back afterwards (record);
//   - inject a message as if another process of the host had published it;
//   - make any entry of the bus table (or CreateObject) fail, or refuse name subscriptions
//     to chosen topics;
//   - switch on the timing variants the bus allows: the answer of a request delivered
//     before the request entry returns, time-outs never reported.
#pragma once

#include <cstdint>

#include "runtime/message_header.h"

namespace Signalmesh {

constexpr uint32_t kControlVersion = 1;

enum class RecordKind : uint32_t {
  Call = 1,      // a call of a bus table entry, after it returned (status = its result)
  Message = 2,   // a message the bus accepted (publish, request or inject), as it travels
  Delivery = 3,  // a call of a subscription's message entry (status = the entry's result)
  Reply = 4,     // a call of a requester's reply entry (status = the status given to it)
};

// The table entries a record names, and pseudo entries for CreateObject and injection.
constexpr uint32_t kEntryCreateObject = 100;
constexpr uint32_t kEntryInject = 101;

// Message records: where the message went.
enum class Route : uint32_t {
  Subscribers = 0,      // a plain message or a request, to the matching subscriptions
  Requester = 1,        // an answer, to the reply entry of the request it answers
  Dropped = 2,          // an answer that no pending request waits for
};

struct Record {
  uint64_t sequence;          // 0, 1, 2 ... in the order the bus made the records
  RecordKind kind;
  uint32_t entry;             // Call: table entry (0..9, kEntryCreateObject); Message: entry that sent it
  uint64_t handle;            // number of the handle that called / sent / receives (0: none)
  uint32_t status;            // Call: result; Delivery: message entry's result; Reply: status passed
  uint32_t result;            // Reply: the reply entry's result; Message: number of deliveries queued
  uint32_t subscription;      // Call 4/5/6: the subscription id; Delivery: the subscription
  Route route;                // Message only
  uint64_t requestId;         // Call 3/9 and Reply: the requester's own request id
  uint64_t timeoutMs;         // Call 3/9: the time-out passed
  uint32_t threadId;          // the thread the record was made on
  uint32_t reserved;
  Norvel::MessageHeader header;  // Message, Delivery, Reply (answer): the header as delivered
  const wchar_t* topic;       // Message/Delivery/Reply: the topic; Call 4: name; Call 5: pattern
  const wchar_t* sender;
  const wchar_t* payload;
};

// Called for every record while it is made, on the thread that made it, under the
// record lock (records reach the observer one at a time, in sequence). It must not call
// into the bus. The strings are valid for the duration of the call.
using Observer = void (*)(void* context, const Record* record);

enum class Option : uint32_t {
  ReplyBeforeRequestReturns = 1,  // entry 3/9 returns only after the reply entry ran (or 5 s)
  SilentTimeouts = 2,             // a request that times out is dropped without a reply call
  Recording = 3,                  // keep records for readRecord (on by default)
};

constexpr uint32_t kFailAlways = 0xFFFFFFFFu;

struct ControlTable {
  void (*setObserver)(Observer observer, void* context);
  void (*setOption)(Option option, uint32_t value);
  uint64_t (*recordCount)();
  // Copies record `index` into `out`; its strings stay valid until clearRecords or reset.
  bool (*readRecord)(uint64_t index, Record* out);
  void (*clearRecords)();
  // The next `times` calls of `entry` (kFailAlways: every call, 0: none) fail with `status`
  // (entries 4 and 5 then refuse with id 0, CreateObject returns null).
  void (*failEntry)(uint32_t entry, uint32_t status, uint32_t times);
  // Publishes a message from outside the process: delivered like entry 2, with the given
  // header (null: the default header), the given session id and no origin handle.
  uint32_t (*inject)(const Norvel::MessageHeader* header, const wchar_t* topic, const wchar_t* sender,
                     const wchar_t* payload, uint32_t sessionId, uint64_t* messageId);
  // Waits until no delivery or reply is queued or running (0), else 0x8000000D.
  uint32_t (*waitIdle)(uint32_t timeoutMs);
  uint64_t (*handleNumber)(void* handle);   // 0 for a pointer that is no open handle
  uint32_t (*openHandles)();
  uint32_t (*pendingRequests)();
  uint32_t (*subscriptionCount)();
  // Clears records, failures, refusals, options and the observer (open handles stay).
  void (*reset)();
  // Name subscriptions (entry 4) to exactly this topic are refused with id 0 from now on
  // (repeatable); null lifts every refusal.
  void (*refuseName)(const wchar_t* topic);
};

using ControlFunction = const ControlTable* (*)(uint32_t version);

}  // namespace Signalmesh
