// A TCP listener of the test process on one IPv4 address and port that accepts and counts
// connections (resetting each at once), for code that only needs to see a server answer a
// connect; or, made to refuse, a socket that only holds the address and port, so that every
// connect there is refused; or, made to stall, a listener that never accepts, its queue of
// waiting connections filled by connections of its own, so that a connect there is neither
// answered nor refused (it waits out its time-out). Either holds the port for this program alone (no other program's
// listener can take it meanwhile) unless connections another program closed still wait out
// their time there. Started at construction, stopped at destruction. A port that is in use is
// tried again for a while (other programs of the machine may hold it).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace NorvelTest {

class TcpListener {
 public:
  enum Mode { kAccept, kRefuse, kStall };
  TcpListener(const char* address, uint16_t port, Mode mode = kAccept);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool listening() const { return socket_ != kNoSocket; }
  const std::string& error() const { return error_; }  // why it is not listening
  // Connections accepted so far.
  unsigned connections() const { return connections_.load(); }

 private:
  static constexpr uintptr_t kNoSocket = ~static_cast<uintptr_t>(0);
  void run();

  // kStall: connect its own connections until the queue of waiting connections is full.
  void fillQueue(const void* address);

  uintptr_t socket_ = kNoSocket;
  std::vector<uintptr_t> fillers_;
  std::string error_;
  std::atomic<unsigned> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  bool started_ = false;
};

}  // namespace NorvelTest
