#include "host_run.h"

#include <windows.h>

#include <chrono>
#include <sstream>

namespace HostRun {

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

namespace {

std::wstring hostPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path);
  return text.substr(0, text.find_last_of(L"\\/") + 1) + L"modhost.exe";
}

// Reads the pipe to its end, appending to `data` under `lock` and telling `changed`.
void readAll(HANDLE pipe, std::string& data, std::mutex& lock, std::condition_variable& changed, bool* ended) {
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    std::lock_guard<std::mutex> guard(lock);
    data.append(buffer, read);
    changed.notify_all();
  }
  std::lock_guard<std::mutex> guard(lock);
  *ended = true;
  changed.notify_all();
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

std::wstring widen(const std::string& utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  }
  return out;
}

std::string Line::str(const char* key) const {
  auto found = json->FindMember(key);
  return found != json->MemberEnd() && found->value.IsString()
             ? std::string(found->value.GetString(), found->value.GetStringLength())
             : std::string();
}

uint64_t Line::num(const char* key) const {
  auto found = json->FindMember(key);
  return found != json->MemberEnd() && found->value.IsUint64() ? found->value.GetUint64() : 0;
}

bool Line::flag(const char* key) const {
  auto found = json->FindMember(key);
  return found != json->MemberEnd() && found->value.IsBool() && found->value.GetBool();
}

Line parseLine(const std::string& text, bool* isJson) {
  Line line;
  line.text = text;
  line.json = std::make_shared<rapidjson::Document>();
  line.json->Parse(text.data(), text.size());
  const bool ok = !line.json->HasParseError() && line.json->IsObject();
  if (!ok) {
    line.json->SetObject();
  }
  if (isJson) *isJson = ok;
  return line;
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

bool Result::endedWithExitLine() const {
  return finished && !lines.empty() && lines.back().is("exit") && lines.back().has("code") &&
         lines.back().num("code") == static_cast<uint64_t>(exitCode);
}

std::string Result::dump() const {
  std::ostringstream out;
  out << "exit " << exitCode << (finished ? "" : " (killed)") << "\n";
  for (const auto& line : lines) {
    out << (line.text.size() > 2000 ? line.text.substr(0, 2000) + "...(" + std::to_string(line.text.size()) + " bytes)"
                                    : line.text)
        << "\n";
  }
  return out.str() + rawErrors;
}

namespace {

// The host's standard error goes to a temporary file, not a pipe: under Wine the first window
// of a process (a COM apartment's hidden window) starts explorer.exe /desktop with that
// process's standard error handle, and explorer outlives the host, so a pipe would not end
// with the host (the test prefix's desktop holder starts explorer first, a run by hand in
// another prefix may not). The file goes once the last handle to it is closed.
Norvel::UniqueFileHandle temporaryErrorFile(SECURITY_ATTRIBUTES* inherit) {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"hst", 0, name)) {
    return Norvel::UniqueFileHandle();
  }
  return Norvel::UniqueFileHandle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, inherit,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                              nullptr));
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::wstring>& arguments, const std::wstring& program) {
  std::wstring commandLine = quoteArgument(program.empty() ? hostPath() : program);
  for (const auto& argument : arguments) {
    commandLine += L" " + quoteArgument(argument);
  }
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  Norvel::UniqueHandle outWrite;
  if (!CreatePipe(outRead_.put(), outWrite.put(), &inherit, 0)) {
    startError_ = "CreatePipe failed " + std::to_string(GetLastError());
    return;
  }
  SetHandleInformation(outRead_.get(), HANDLE_FLAG_INHERIT, 0);
  errors_ = temporaryErrorFile(&inherit);
  if (!errors_) {
    startError_ = "no temporary file for the host's errors: " + std::to_string(GetLastError());
    return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outWrite.get();
  startup.hStdError = errors_.get();
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    startError_ = "CreateProcessW failed " + std::to_string(GetLastError());
    return;
  }
  process_.reset(process.hProcess);
  Norvel::UniqueHandle thread(process.hThread);
  // The child holds its own copy of the write end: ours goes, so the read ends with it.
  outWrite.reset();
  outputReader_ = std::thread(readAll, outRead_.get(), std::ref(output_), std::ref(lock_), std::ref(changed_),
                              &outputEnded_);
}

HostProcess::~HostProcess() {
  if (!finished_) {
    finish(0);
  }
}

bool HostProcess::waitForLine(const std::function<bool(const Line&)>& seen, unsigned limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  size_t scanned = 0;  // bytes of output already judged (whole lines only)
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    size_t end;
    while ((end = output_.find('\n', scanned)) != std::string::npos) {
      std::string text = output_.substr(scanned, end - scanned);
      scanned = end + 1;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (!text.empty() && seen(parseLine(text))) {
        return true;
      }
    }
    if (outputEnded_ || !started()) {
      return false;
    }
    if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
      return false;
    }
  }
}

Result HostProcess::finish(unsigned limitMs) {
  if (finished_) {
    return result_;
  }
  finished_ = true;
  Result result;
  if (!started()) {
    result.rawErrors = startError_;
    result_ = result;
    return result;
  }
  if (WaitForSingleObject(process_.get(), limitMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    result.exitCode = static_cast<int>(code);
    result.finished = true;
  } else {
    TerminateProcess(process_.get(), 99);
    WaitForSingleObject(process_.get(), 5000);
  }
  outputReader_.join();
  LARGE_INTEGER start{};
  if (SetFilePointerEx(errors_.get(), start, nullptr, FILE_BEGIN)) {
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(errors_.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      result.rawErrors.append(buffer, read);
    }
  }
  std::istringstream lines(output_);
  std::string text;
  while (std::getline(lines, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    bool isJson = false;
    result.lines.push_back(parseLine(text, &isJson));
    if (!isJson) {
      result.rawErrors += "not JSON: " + text + "\n";
    }
  }
  result_ = result;
  return result;
}

Result runHost(const std::vector<std::wstring>& arguments, unsigned limitMs) {
  HostProcess host(arguments);
  return host.finish(limitMs);
}

}  // namespace HostRun
