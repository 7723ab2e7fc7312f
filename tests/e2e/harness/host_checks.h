// The usual things a row of an end-to-end table must see (HostCase::expect). Each returns a
// Check; a row that needs something else writes a lambda over Seen.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host_case.h"

namespace E2E::Expect {

using Dimensions = std::vector<std::pair<std::string, std::string>>;

// The stand-in received exactly `count` requests (at least `count`).
Check requests(size_t count);
Check requestsAtLeast(size_t count);
// Some request's target (path and query) matches this ECMAScript expression entirely.
Check requestTarget(const std::string& pattern);
// The payloads of the messages on `topic`, in order and byte for byte.
Check published(const std::string& topic, std::vector<std::string> payloads);
// This many messages on `topic`.
Check publishedCount(const std::string& topic, size_t count);
// No line of the host names `topic` as its topic (no message, delivery or publish of it).
Check nothingOn(const std::string& topic);
// An `entry` line of this entry with status 0.
Check entryOk(const std::string& entry);
// This many unload requests (of `module`, when given).
Check unloads(size_t count, const std::string& module = "");
// This many calls of the subscription `name`'s message entry with flags 0 that returned `status`.
Check deliveries(const std::string& name, uint64_t status, size_t count);
// At least one call of the subscription `name`'s message entry returned `status`.
Check deliveredWith(const std::string& name, uint64_t status);
// The host subscribed `name` and the bus did not refuse it.
Check subscribed(const std::string& name);
// At least `count` analytics hits with this UniqueIdentifier (exactly `count`), the first
// `count` of them with every one of these dimensions.
Check hitsAtLeast(const std::string& uniqueId, size_t count, Dimensions dimensions);
Check hitsExactly(const std::string& uniqueId, size_t count, Dimensions dimensions);
// After the run, before the prefix is put back: HKLM `key` `name` is this text.
Check registryText(const std::wstring& key, const std::wstring& name, const std::wstring& value);
// After the run, before the prefix is put back: HKLM `key` `name` is this DWORD.
Check registryNumber(const std::wstring& key, const std::wstring& name, DWORD value);
// The host's run took at most this long.
Check tookAtMostMs(uint64_t ms);
// The stop of a module with requests still queued: from the host's last `publish` line (the
// requests queued at once) to the return of DestroyModule at most `boundMs` (the lines' "ms"),
// and DestroyModule returned 0, and no thread faulted. The time is printed ("[     stop ]") for
// the bench's figures.
Check destroyedWithinMs(uint64_t boundMs);
// Once `module`'s `entry` returned, no delivery reached the module and it published nothing:
// after UninitializeModule its handlers, threads and watchers ended in it; after a failed
// initialisation it undid what it had started.
Check quietAfter(const std::string& module, const std::string& entry = "UninitializeModule");
// The row's listener number `index` accepted at least `count` connections (the machine's other
// programs may connect to a listener of a test too: the exact count is the module's own test's).
Check connectionsAtLeast(size_t index, unsigned count);
// The host saw its --until topic.
Check untilSeen();
// A module printed exactly this line on the standard output (the host's "print" lines), at
// least once; never.
Check printed(const std::string& text);
Check notPrinted(const std::string& text);
// The module's log files (module_log.h) of the group and deliverable hold every one of
// `texts`, and none of `forbidden`.
Check logged(const std::wstring& group, const std::wstring& stem, std::vector<std::wstring> texts,
             std::vector<std::wstring> forbidden = {});

// Exactly these command lines were logged by the stub programs the row started (the stand-in of
// testbed/stubprogram, logging into the file NORVEL_STUB_LOG names; the order in which they log
// is theirs). They run on after the host: the check waits for them (at most 20 s), then a while
// longer in which no other may come.
Check started(std::vector<std::string> commandLines);
std::vector<std::string> startedPrograms(size_t count);

}  // namespace E2E::Expect
