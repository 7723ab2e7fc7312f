/*
 * Runs the Python test server as a detached Unix process under Wine and talks to it over loopback
 * HTTP. The constructor starts it and waits for the port number it writes to a file; port_ stays 0
 * on each failure, with the reason in error_, so callers check running() before the rest. Every
 * later request goes through control(), which opens a new connection for each call. Scripts and
 * settings go out as JSON text built by hand, and the received requests come back as JSON read
 * with rapidjson.
 */
#include "stand_in_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "host_run.h"
#include "norvel_test/temp_folder.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace E2E {

namespace {

constexpr unsigned kLifetimeSeconds = 900;  // a server whose test died stops by itself

// Wine's own path conversions (kernel32 exports of Wine): the server is a Unix program.
// Each returns a string allocated on the process heap, or null.
template <typename Out, typename In>
std::basic_string<Out> wineConvert(const char* exportName, const std::basic_string<In>& path) {
  using Convert = Out*(CDECL*)(const In*);
  // Looked up at run time because only Wine has these exports. Elsewhere the pointer is null and
  // the result is an empty string, which the constructor reports as an error.
  auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), exportName)));
  Out* converted = convert ? convert(path.c_str()) : nullptr;
  if (!converted) return {};
  std::basic_string<Out> text(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return text;
}

std::string unixPath(const std::wstring& dosPath) { return wineConvert<char>("wine_get_unix_file_name", dosPath); }

std::wstring dosPath(const std::string& unixPath) { return wineConvert<wchar_t>("wine_get_dos_file_name", unixPath); }

bool winsockReady() {
  // The static makes the startup run once in the process, at the first call; later calls get the
  // same result.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// An unusable socket is INVALID_SOCKET and not null, and it is closed with closesocket, not
// CloseHandle, so sockets need their own traits.
struct SocketTraits {
  using type = SOCKET;
  static SOCKET invalid() { return INVALID_SOCKET; }
  static void close(SOCKET s) { closesocket(s); }
};
using UniqueSocket = Norvel::UniqueResource<SocketTraits>;

// Gives the text quoted and escaped, ready to be put into a JSON object: a"b becomes "a\"b", the
// outer quotes included.
std::string jsonText(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return buffer.GetString();
}

// A member that is missing and one that is no string both give an empty text, so the caller cannot
// tell them from an empty member.
std::string member(const rapidjson::Value& object, const char* name) {
  auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsString()
             ? std::string(found->value.GetString(), found->value.GetStringLength())
             : std::string();
}

}  // namespace

// The status and body are always there, the other members only when they differ from their
// defaults: closed() gives {"status":200,"body":"","close":true}.
std::string Answer::json() const {
  std::string out = "{\"status\":" + std::to_string(status) + ",\"body\":" + jsonText(body);
  if (close) out += ",\"close\":true";
  if (hang) out += ",\"hang\":true";
  if (stallAfterHeaders) out += ",\"stall_after_headers\":true";
  if (noLength) out += ",\"no_length\":true";
  if (delaySeconds > 0) out += ",\"delay\":" + std::to_string(delaySeconds);
  if (!headers.empty()) {
    out += ",\"headers\":[";
    for (size_t i = 0; i < headers.size(); ++i) {
      // Each header is a pair in a list, not a member of an object, so that their order and
      // repeated names are kept.
      out += (i ? ",[" : "[") + jsonText(headers[i].first) + "," + jsonText(headers[i].second) + "]";
    }
    out += "]";
  }
  return out + "}";
}

std::optional<std::string> StandInRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The case counts here, although HTTP ignores it in header names: ask for the spelling the
    // client sent.
    if (key == name) return value;
  }
  return std::nullopt;
}

StandInServer::StandInServer() {
  const char* source = std::getenv("NORVEL_SOURCE_DIR");
  if (!source || !*source) {
    error_ = "NORVEL_SOURCE_DIR is not set (run the test through wine-run)";
    return;
  }
  std::wstring python = dosPath("/usr/bin/python3");
  if (python.empty() || GetFileAttributesW(python.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error_ = "no /usr/bin/python3 (or not under Wine)";
    return;
  }
  // Lives until the constructor returns, so the port file has to be read before that.
  NorvelTest::TempFolder folder(L"standin");
  const std::wstring portFile = folder / L"port";
  const std::string portFileUnix = unixPath(portFile);
  if (portFileUnix.empty()) {
    error_ = "cannot map the port file to a Unix path";
    return;
  }
  std::wstring commandLine = HostRun::quoteArgument(python);
  for (const std::string& argument :
       {std::string(source) + "/testbed/httpserver/server.py", std::string("--port-file"), portFileUnix,
        std::string("--lifetime"), std::to_string(kLifetimeSeconds), std::string("--detached")}) {
    // Quoted one by one, so that a path with blanks stays a single argument.
    commandLine += L" " + HostRun::quoteArgument(HostRun::widen(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets a buffer of its own with a
  // terminator.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  // Wine starts a Unix program detached: no process handle comes back.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    error_ = "cannot start the server: error " + std::to_string(GetLastError());
    return;
  }
  Norvel::UniqueHandle processHandle(process.hProcess), thread(process.hThread);
  // With no process handle to wait on, the port file is the only sign that the server is up. It is
  // tried every 20 ms; a file that is missing or still empty just means another round.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Sharing delete access lets the file be renamed or removed while it is open here.
    Norvel::UniqueFileHandle file(CreateFileW(portFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    char text[16] = {};
    DWORD read = 0;
    // Reads at most 15 of the 16 zeroed bytes, so the text is terminated for atoi.
    if (file && ReadFile(file.get(), text, sizeof(text) - 1, &read, nullptr) && read > 0) {
      port_ = static_cast<uint16_t>(std::atoi(text));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (port_ == 0) error_ = "the server wrote no port within 20 s";
}

StandInServer::~StandInServer() {
  if (running()) {
    std::string answer;
    // The result is not looked at: a server that misses this request still ends when its lifetime
    // is over.
    control("POST", "/_control/stop", "", &answer);
  }
}

std::wstring StandInServer::url() const { return L"http://127.0.0.1:" + std::to_wstring(port_); }

// Sends one request and reads the reply to its end. True only for status 200, and *answer is set
// only then.
bool StandInServer::control(const char* method, const std::string& path, const std::string& body,
                            std::string* answer) const {
  if (!running() || !winsockReady()) return false;
  UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) return false;
  // Holds for each recv by itself, not for the whole reply: after 20 s of silence recv fails and
  // the call returns false.
  DWORD timeoutMs = 20000;
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
  std::string request = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  // send may take only a part of the bytes, so it goes on from where the last call stopped.
  for (size_t sent = 0; sent < request.size();) {
    int n = send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  std::string response;
  char buffer[65536];
  for (;;) {
    int n = recv(s.get(), buffer, sizeof(buffer), 0);
    if (n < 0) return false;
    // The request asks for "Connection: close", so the end of the connection marks the end of the
    // reply and no Content-Length has to be read.
    if (n == 0) break;
    response.append(buffer, static_cast<size_t>(n));
  }
  size_t headerEnd = response.find("\r\n\r\n");
  // These 12 characters are the version, a blank and the status. A shorter or empty reply does not
  // match and fails as well.
  if (response.compare(0, 12, "HTTP/1.0 200") != 0 && response.compare(0, 12, "HTTP/1.1 200") != 0) return false;
  *answer = headerEnd == std::string::npos ? std::string() : response.substr(headerEnd + 4);
  return true;
}

bool StandInServer::reset() {
  std::string answer;
  return control("POST", "/_control/reset", "", &answer);
}

bool StandInServer::script(const Script& script) {
  // Two answers for /a give {"path":"/a","responses":[{...},{...}]}, in the order in which they
  // are listed.
  std::string body = "{\"path\":" + jsonText(script.path) + ",\"responses\":[";
  for (size_t i = 0; i < script.answers.size(); ++i) {
    body += (i ? "," : "") + script.answers[i].json();
  }
  body += "]}";
  std::string answer;
  return control("POST", "/_control/script", body, &answer);
}

bool StandInServer::configure(const std::string& appKey, const std::string& secret) {
  std::string answer;
  return control("POST", "/_control/config", "{\"appkey\":" + jsonText(appKey) + ",\"secret\":" + jsonText(secret) + "}",
                 &answer);
}

std::optional<std::vector<StandInRequest>> StandInServer::requests() const {
  std::string answer;
  if (!control("GET", "/_control/requests", "", &answer)) return std::nullopt;
  rapidjson::Document records;
  records.Parse(answer.data(), answer.size());
  // A reply that cannot be read gives nullopt, while an empty array gives an empty list: the
  // server was asked and had received nothing.
  if (records.HasParseError() || !records.IsArray()) return std::nullopt;
  std::vector<StandInRequest> out;
  for (const auto& record : records.GetArray()) {
    if (!record.IsObject()) return std::nullopt;
    StandInRequest request;
    request.method = member(record, "method");
    request.target = member(record, "path");
    request.body = member(record, "body");
    request.tokenExpected = member(record, "token_expected");
    auto arrived = record.FindMember("epochMs");
    // Without a usable time the field keeps its 0.
    if (arrived != record.MemberEnd() && arrived->value.IsUint64()) request.epochMs = arrived->value.GetUint64();
    auto headers = record.FindMember("headers");
    if (headers != record.MemberEnd() && headers->value.IsArray()) {
      for (const auto& pair : headers->value.GetArray()) {
        // A header entry that is not a pair of strings is left out and the request is kept, unlike
        // a record that is no object, which fails the whole call.
        if (pair.IsArray() && pair.Size() == 2 && pair[0].IsString() && pair[1].IsString()) {
          request.headers.emplace_back(pair[0].GetString(), pair[1].GetString());
        }
      }
    }
    out.push_back(std::move(request));
  }
  return out;
}

std::wstring closedPortUrl() {
  if (!winsockReady()) return L"http://127.0.0.1:9";
  UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  // The port is still 0 at the bind, which lets the system pick a free one; getsockname then tells
  // which. The socket is bound but not set to listen, and it closes on return.
  if (!s || bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return L"http://127.0.0.1:9";
  }
  return L"http://127.0.0.1:" + std::to_wstring(ntohs(address.sin_port));
}

}  // namespace E2E
