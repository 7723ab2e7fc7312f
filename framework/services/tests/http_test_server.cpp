#include "http_test_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "rapidjson/document.h"
#pragma GCC diagnostic pop

namespace HttpTest {

namespace {

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string Record::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (equalNoCase(h.first, name)) return h.second;
  }
  return std::string();
}

bool Record::hasHeader(const std::string& name) const {
  for (const auto& h : headers) {
    if (equalNoCase(h.first, name)) return true;
  }
  return false;
}

Server::Server() {
  const char* port = getenv("NORVEL_HTTP_PORT");
  if (port) m_port = atoi(port);
}

std::wstring Server::url(const std::wstring& path) const {
  return L"http://127.0.0.1:" + std::to_wstring(m_port) + path;
}

std::string Server::control(const std::string& method, const std::string& path, const std::string& body) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::string();
  std::string answer;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(m_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      send(s, request.data(), static_cast<int>(request.size()), 0);
      char buffer[8192];
      int got;
      while ((got = recv(s, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<size_t>(got));
    }
    closesocket(s);
  }
  WSACleanup();
  size_t split = answer.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

int unusedLoopbackPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  int port = 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port = ntohs(addr.sin_port);
    }
    closesocket(s);
  }
  WSACleanup();
  return port;
}

void Server::reset() { control("POST", "/_control/reset", "{}"); }

void Server::script(const std::string& path, const std::string& responsesJson) {
  control("POST", "/_control/script", "{\"path\":\"" + path + "\",\"responses\":" + responsesJson + "}");
}

void Server::config(const std::string& json) { control("POST", "/_control/config", json); }

std::vector<Record> Server::records() {
  std::vector<Record> out;
  std::string text = control("GET", "/_control/requests", "");
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  if (doc.HasParseError() || !doc.IsArray()) return out;
  for (const auto& item : doc.GetArray()) {
    Record r;
    r.method = item["method"].GetString();
    r.path = item["path"].GetString();
    for (const auto& h : item["headers"].GetArray()) r.headers.emplace_back(h[0].GetString(), h[1].GetString());
    r.body = item["body"].GetString();
    r.clientPort = item["client_port"].GetInt();
    if (item["token_expected"].IsString()) r.tokenExpected = item["token_expected"].GetString();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace HttpTest
