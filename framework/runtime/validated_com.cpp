#include "runtime/validated_com.h"

#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "runtime/checked_library.h"
#include "runtime/checked_path.h"
#include "runtime/path_api.h"
#include "runtime/trust_validator.h"

namespace Norvel {

namespace {

const IID kValidatingFactory = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
const IID kValidatingFactoryOld = {0x6058502E, 0x6069, 0x43F4, {0xB7, 0x33, 0x12, 0x86, 0x49, 0xA2, 0x0B, 0xD5}};

constexpr DWORD kMaxValueChars = 4096;

std::wstring classKey(REFCLSID classId) {
  wchar_t text[40] = L"";
  StringFromGUID2(classId, text, 40);
  return std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + text;
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded): nullopt when it is missing, of another type
// or too long; `present` tells whether the key or value exists at all.
std::optional<std::wstring> readText(HKEY root, const std::wstring& key, const wchar_t* name, bool* present) {
  std::vector<wchar_t> buffer(kMaxValueChars + 1, L'\0');
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, expanded.
  LSTATUS status = RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr,
                                buffer.data(), &size);
  if (present) *present = status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND;
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buffer.data(), wcsnlen(buffer.data(), size / sizeof(wchar_t)));
}

bool keyExists(HKEY root, const std::wstring& key) {
  UniqueHKey opened;
  return RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) == ERROR_SUCCESS;
}

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The registration of one server kind: S_OK with the file, REGDB_E_CLASSNOTREG, E_ACCESSDENIED.
HRESULT serverOf(const std::wstring& classPath, const wchar_t* kind, bool local, std::wstring* file) {
  const std::wstring key = classPath + L"\\" + kind;
  bool present = false;
  std::optional<std::wstring> machine = readText(HKEY_LOCAL_MACHINE, key, nullptr, &present);
  if (!present) return REGDB_E_CLASSNOTREG;
  if (!machine) return E_ACCESSDENIED;
  // A process that reads the user's classes would take the user's server instead.
  bool userPresent = false;
  std::optional<std::wstring> user = readText(HKEY_CURRENT_USER, key, nullptr, &userPresent);
  if (userPresent && (!user || _wcsicmp(user->c_str(), machine->c_str()) != 0)) return E_ACCESSDENIED;
  if (local) {
    std::optional<std::wstring> program = localServerProgram(*machine);
    if (!program) return E_ACCESSDENIED;
    *file = *program;
  } else {
    if (!isPlainFullPath(*machine) || !hasExtension(*machine, nullptr)) return E_ACCESSDENIED;
    *file = *machine;
  }
  return S_OK;
}

// The class object of a checked in-process server is that server's code; a class object that
// COM's marshalling stands in for (another apartment) is code of the system folder.
bool classObjectFrom(IUnknown* object, HMODULE server) {
  void* const* table = *reinterpret_cast<void* const* const*>(object);
  HMODULE owner = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const wchar_t*>(table[0]), &owner) ||
      !owner) {
    return false;
  }
  if (owner == server) return true;
  wchar_t system[MAX_PATH] = L"";
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring path(MAX_PATH, L'\0');
  DWORD got = GetModuleFileNameW(owner, &path[0], MAX_PATH);
  if (got == 0 || got >= MAX_PATH) return false;
  path.resize(got);
  return isUnderFolder(path, system);
}

HRESULT createThroughCheckedFactory(REFCLSID classId, DWORD classContext, REFIID interfaceId, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ClassServer server;
  HRESULT hr = findClassServer(classId, classContext, &server);
  if (FAILED(hr)) return hr;
  // The server's file is held while COM is asked for the class: an in-process one is loaded
  // here through the checked loader (COM then uses that loaded library); a local one stays
  // open with write and delete sharing refused, so the program COM starts is the one checked.
  UniqueModule library;
  UniqueFileHandle program;
  if (server.context == CLSCTX_INPROC_SERVER) {
    library.reset(loadCheckedLibrary(server.file.c_str(), 0));
    if (!library) return HRESULT_FROM_WIN32(GetLastError());
  } else {
    PathAPI files;
    DWORD error = 0;
    program = openHeldFile(server.file, files, &error);
    if (!program) return HRESULT_FROM_WIN32(error);
    uint32_t trust = validateOpenFile(HeldFile{server.file.c_str(), program.get()});
    if (trust != 0) return HRESULT_FROM_WIN32(trust);
  }
  ComPtr<IValidatingClassFactory> factory;
  hr = CoGetClassObject(classId, server.context, nullptr, kValidatingFactory, factory.putVoid());
  if (FAILED(hr)) {
    // An older server answers for the older factory only; when it does not either, the first
    // answer is the one that tells why.
    const HRESULT older = CoGetClassObject(classId, server.context, nullptr, kValidatingFactoryOld, factory.putVoid());
    if (FAILED(older)) return older == E_NOINTERFACE ? hr : older;
  }
  if (!factory) return E_NOINTERFACE;
  if (library && !classObjectFrom(factory.get(), library.get())) return E_ACCESSDENIED;
  return factory->CreateInstance(interfaceId, out);
}

}  // namespace

std::optional<std::wstring> localServerProgram(const std::wstring& commandLine) {
  size_t start = 0;
  while (start < commandLine.size() && isBlank(commandLine[start])) ++start;
  std::wstring program;
  if (start < commandLine.size() && commandLine[start] == L'"') {
    size_t close = commandLine.find(L'"', start + 1);
    if (close == std::wstring::npos) return std::nullopt;
    if (close + 1 < commandLine.size() && !isBlank(commandLine[close + 1])) return std::nullopt;
    program = commandLine.substr(start + 1, close - start - 1);
  } else {
    size_t end = start;
    while (end < commandLine.size() && !isBlank(commandLine[end])) ++end;
    program = commandLine.substr(start, end - start);
  }
  if (!isPlainFullPath(program) || !hasExtension(program, L".exe")) return std::nullopt;
  return program;
}

HRESULT findClassServer(REFCLSID classId, DWORD classContext, ClassServer* server) {
  if (!server) return E_POINTER;
  const std::wstring classPath = classKey(classId);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (keyExists(root, classPath + L"\\TreatAs")) return E_ACCESSDENIED;
  }
  HRESULT result = REGDB_E_CLASSNOTREG;
  std::wstring file;
  if (classContext & CLSCTX_INPROC_SERVER) {
    result = serverOf(classPath, L"InprocServer32", false, &file);
    if (SUCCEEDED(result)) {
      *server = ClassServer{file, CLSCTX_INPROC_SERVER};
      return S_OK;
    }
    if (result != REGDB_E_CLASSNOTREG) return result;
  }
  if (classContext & CLSCTX_LOCAL_SERVER) {
    result = serverOf(classPath, L"LocalServer32", true, &file);
    if (SUCCEEDED(result)) {
      *server = ClassServer{file, CLSCTX_LOCAL_SERVER};
      return S_OK;
    }
  }
  return result;
}

HRESULT createValidatedInstance(REFCLSID classId, IUnknown* outer, DWORD classContext, REFIID interfaceId, void** out,
                                bool validate) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!validate) return CoCreateInstance(classId, outer, classContext, interfaceId, out);
  return createThroughCheckedFactory(classId, classContext, interfaceId, out);
}

HRESULT createInstanceViaValidatingFactory(REFCLSID classId, IUnknown* /*outer*/, DWORD classContext,
                                           REFIID interfaceId, void** out) {
  return createThroughCheckedFactory(classId, classContext, interfaceId, out);
}

}  // namespace Norvel
