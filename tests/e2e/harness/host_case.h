// One deliverable's end-to-end cases as a table: a case is a row (the registry values it sets,
// the files it places, the stand-in's answers, the host's options, what must be seen), and a
// CaseTable runs each row in modhost.exe as a child process against the stand-in server
// and puts the prefix back afterwards. See the README ("End-to-end tables") for an example.
//
// Placeholders in the registry texts, the host's options, the host program and the file paths
// of a row:
//   {stand-in}     the stand-in server's base address, http://127.0.0.1:PORT
//   {closed-port}  a loopback address at which nothing listens
//   {hits}         a file of the row's own for --analytics-hits
//   {temp}         a folder of the row's own (removed afterwards)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_run.h"
#include "prefix_files.h"
#include "prefix_registry.h"
#include "stand_in_server.h"

namespace E2E {

// What a row's run left to judge.
struct Seen {
  HostRun::Result host;
  std::vector<StandInRequest> requests;  // what the stand-in received during the row, in order
  HostRun::Result beside;                // the row's second host run, if it has one
  uint64_t startEpochMs = 0;             // just before the host started (the stand-in's clock)
  uint64_t elapsedMs = 0;                // the host's run
  std::vector<uint64_t> laterEpochMs;    // when each of the row's `later` steps was made
  std::wstring temp;                     // the row's own folder ({temp})
  std::vector<unsigned> connections;     // accepted by each of the row's listeners, in order

  // Payloads of the `message` lines on this topic, in order, byte for byte (UTF-8).
  std::vector<std::string> published(const std::string& topic) const;
  // The topic of every `message` line, in order.
  std::vector<std::string> topics() const;
  // The analytics hits the host printed (--analytics-hits), parsed; only those with this
  // "UniqueIdentifier" when one is given.
  std::vector<std::shared_ptr<rapidjson::Document>> hits(const std::string& uniqueId = "") const;
  std::string dump() const;  // the host's lines and the stand-in's requests, for failure messages
};

// One thing that must be seen (host_checks.h has the usual ones); it reports through
// GoogleTest's EXPECT macros. Run before the prefix is put back, so it may read the registry.
using Check = std::function<void(const Seen&)>;

// A registry step that the test process (a process other than the host) makes while the
// host runs, `afterMs` after the host started; or, with `step` set, that step instead (for
// what a registry value cannot stand for, such as a named event of another process).
struct Later {
  unsigned afterMs = 0;
  RegValue value;
  std::function<void()> step;
};

// A TCP listener of the test process while the host runs, counting the connections it accepts
// (tests/support/norvel_test/tcp_listener.h), for what the module only connects to; or one that
// holds the address and port and refuses every connect; or one that never accepts (a connect
// there neither succeeds nor fails until its time-out).
struct Listener {
  std::string address;  // IPv4, e.g. "127.0.0.2"
  uint16_t port = 0;
  bool refuses = false;
  bool stalls = false;
};

// A second host run beside the row's own: started first, the row's own host starts once a
// line of it satisfies `ready`; both must end by themselves.
struct Beside {
  std::vector<std::wstring> host;
  std::function<bool(const HostRun::Line&)> ready;
};

// Something the test process (a process other than the host) holds while the host runs, such
// as a named mutex or an open file: taken before the host starts (no `from`) or once a line of
// the host satisfies `from`, and given back `forMs` after it was taken (0: when the host ended).
struct Hold {
  std::function<std::shared_ptr<void>()> take;  // what is held; empty when it could not be taken
  std::function<bool(const HostRun::Line&)> from;
  unsigned forMs = 0;
};

struct HostCase {
  std::string name;                // letters, digits and '_': the test's name
  std::vector<RegValue> registry;  // applied after the table's baseline, in order
  std::vector<PrefixFile> files;
  std::vector<Script> standIn;     // the stand-in's answers by path (unscripted: 200 "ok")
  std::vector<std::wstring> host;  // modhost.exe's options
  std::vector<Check> expect;
  std::vector<Later> later;
  std::optional<Beside> beside;
  unsigned limitMs = 120000;       // the host is ended after this (and the row fails)
  // A copy of the host to run instead of modhost.exe beside the test (placeholders allowed;
  // the row's files may put it, with the libraries beside it, into "{temp}").
  std::wstring program;
  std::vector<Hold> holds;
  std::vector<Listener> listeners;
};

// GoogleTest prints a row by its name.
inline void PrintTo(const HostCase& row, std::ostream* out) { *out << row.name; }
// For INSTANTIATE_TEST_SUITE_P: the row's name as the test's name.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

// The rows of one table: each starts from the same baseline registry values and shares
// one stand-in server (started with the first row, reset before each).
class CaseTable {
 public:
  explicit CaseTable(std::vector<RegValue> baseline = {});
  ~CaseTable();
  CaseTable(const CaseTable&) = delete;
  CaseTable& operator=(const CaseTable&) = delete;

  // Runs one row, checks that every host run ended by itself with its own `exit` line, then
  // the row's checks; the registry and the files are put back before it returns.
  void run(const HostCase& row);
  StandInServer& standIn();

 private:
  std::vector<RegValue> baseline_;
  std::unique_ptr<StandInServer> standIn_;
};

uint64_t epochMs();  // now, milliseconds since the Unix epoch

}  // namespace E2E
