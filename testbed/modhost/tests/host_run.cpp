#include "host_run.h"

#include <windows.h>

#include <sstream>
#include <thread>

namespace HostRun {

namespace {

std::wstring quoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring hostPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path);
  return text.substr(0, text.find_last_of(L"\\/") + 1) + L"modhost.exe";
}

std::string readAll(HANDLE pipe) {
  std::string data;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    data.append(buffer, read);
  }
  return data;
}

}  // namespace

std::string narrow(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

std::string Line::str(const char* key) const {
  auto found = json->FindMember(key);
  return found != json->MemberEnd() && found->value.IsString() ? found->value.GetString() : std::string();
}

uint64_t Line::num(const char* key) const {
  auto found = json->FindMember(key);
  return found != json->MemberEnd() && found->value.IsUint64() ? found->value.GetUint64() : 0;
}

std::vector<Line> Result::events(const char* event, const char* key, const std::string& value) const {
  std::vector<Line> found;
  for (const auto& line : lines) {
    if (line.is(event) && (!key || line.str(key) == value)) {
      found.push_back(line);
    }
  }
  return found;
}

std::string Result::dump() const {
  std::ostringstream out;
  out << "exit " << exitCode << (finished ? "" : " (killed)") << "\n";
  for (const auto& line : lines) {
    out << line.text << "\n";
  }
  return out.str() + rawErrors;
}

Result runHost(const std::vector<std::wstring>& arguments, unsigned limitMs) {
  Result result;
  std::wstring commandLine = quoteArgument(hostPath());
  for (const auto& argument : arguments) {
    commandLine += L" " + quoteArgument(argument);
  }
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  BOOL started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    result.rawErrors = "CreateProcessW failed " + std::to_string(GetLastError());
    return result;
  }
  std::string errors;
  std::thread errorReader([&] { errors = readAll(errRead); });
  std::string output;
  std::thread outputReader([&] { output = readAll(outRead); });
  if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    result.finished = true;
  } else {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 5000);
  }
  outputReader.join();
  errorReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.rawErrors = errors;
  std::istringstream lines(output);
  std::string text;
  while (std::getline(lines, text)) {
    if (text.empty()) continue;
    Line line;
    line.text = text;
    line.json = std::make_shared<rapidjson::Document>();
    line.json->Parse(text.c_str());
    if (line.json->HasParseError() || !line.json->IsObject()) {
      line.json->SetObject();
      result.rawErrors += "not JSON: " + text + "\n";
    }
    result.lines.push_back(std::move(line));
  }
  return result;
}

}  // namespace HostRun
