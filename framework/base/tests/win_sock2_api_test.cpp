#include <gtest/gtest.h>

#include <cstring>

#include "base/win_sock2_api.h"

// A loopback round trip through the wrapper: every call is the real one.
TEST(WinSock2API, LoopbackRoundTrip) {
  Tessel::WinSock2API api;
  WSADATA data;
  ASSERT_EQ(api.WSAStartup(514, &data), 0);
  EXPECT_EQ(data.wVersion, 514);

  SOCKET server = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(server, INVALID_SOCKET);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  ASSERT_EQ(api.inet_pton(AF_INET, "127.0.0.1", &address.sin_addr), 1);
  ASSERT_EQ(api.bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(api.listen(server, 1), 0);
  int length = sizeof address;
  ASSERT_EQ(api.getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_NE(address.sin_port, 0);

  SOCKET client = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(api.connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SOCKET accepted = api.accept(server, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  ASSERT_EQ(api.send(client, "ping", 4, 0), 4);
  char buffer[8] = {};
  ASSERT_EQ(api.recv(accepted, buffer, sizeof buffer, 0), 4);
  EXPECT_STREQ(buffer, "ping");

  sockaddr_in peer = {};
  length = sizeof peer;
  ASSERT_EQ(api.getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length), 0);
  char text[INET_ADDRSTRLEN] = {};
  EXPECT_STREQ(api.inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text), "127.0.0.1");

  EXPECT_EQ(api.shutdown(client, SD_BOTH), 0);
  EXPECT_EQ(api.closesocket(accepted), 0);
  EXPECT_EQ(api.closesocket(client), 0);
  EXPECT_EQ(api.closesocket(server), 0);

  // Errors come back as the calls report them.
  EXPECT_EQ(api.closesocket(server), SOCKET_ERROR);
  EXPECT_EQ(api.WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(api.WSACleanup(), 0);
}

TEST(WinSock2API, NameFunctionsUseTheAnsiForms) {
  Tessel::WinSock2API api;
  WSADATA data;
  ASSERT_EQ(api.WSAStartup(514, &data), 0);
  char host[256] = {};
  EXPECT_EQ(api.gethostname(host, sizeof host), 0);
  EXPECT_GT(strlen(host), 0u);
  ADDRINFOA hints = {};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_NUMERICHOST;
  ADDRINFOA* result = nullptr;
  ASSERT_EQ(api.getaddrinfo("127.0.0.1", "80", &hints, &result), 0);
  ASSERT_NE(result, nullptr);
  char name[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
  EXPECT_EQ(api.getnameinfo(result->ai_addr, static_cast<socklen_t>(result->ai_addrlen), name, sizeof name, service,
                            sizeof service, NI_NUMERICHOST | NI_NUMERICSERV),
            0);
  EXPECT_STREQ(name, "127.0.0.1");
  EXPECT_STREQ(service, "80");
  api.freeaddrinfo(result);
  protoent* tcp = api.getprotobyname("tcp");
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->p_proto, IPPROTO_TCP);
  EXPECT_EQ(api.WSACleanup(), 0);
}
