#include "base/file_replace.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/unique_handle.h"

namespace Norvel {

namespace {

constexpr int kTemporaryAttempts = 16;
constexpr DWORD kChunk = 1u << 20;

ReplaceResult failure(ReplaceStep step, DWORD error, DWORD fallback) {
  ReplaceResult result;
  result.step = step;
  result.error = error != ERROR_SUCCESS ? error : fallback;
  return result;
}

// Whether the file holds exactly these bytes. A file that cannot be read counts as different:
// the replace then reports why it cannot be written.
bool holdsContent(const std::wstring& path, const uint8_t* data, size_t size, FileAPI& files) {
  UniqueFileHandle file(files.createFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!file) return false;
  LARGE_INTEGER length{};
  if (!files.getFileSizeEx(file.get(), &length) || length.QuadPart < 0 ||
      static_cast<uint64_t>(length.QuadPart) != size) {
    return false;
  }
  std::vector<uint8_t> chunk(size < kChunk ? size : kChunk);
  for (size_t at = 0; at < size;) {
    const DWORD want = static_cast<DWORD>(size - at < kChunk ? size - at : kChunk);
    DWORD read = 0;
    if (!files.readFile(file.get(), chunk.data(), want, &read) || read != want) return false;
    if (memcmp(chunk.data(), data + at, want) != 0) return false;
    at += want;
  }
  DWORD more = 0;
  uint8_t extra = 0;
  return files.readFile(file.get(), &extra, 1, &more) && more == 0;
}

// A name beside the target that nobody holds: the target's own name with a suffix that changes
// with every attempt.
std::wstring temporaryName(const std::wstring& path, unsigned attempt) {
  static volatile LONG counter = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint32_t mixed = static_cast<uint32_t>(now.QuadPart) ^ (GetCurrentProcessId() << 16) ^
                         static_cast<uint32_t>(InterlockedIncrement(&counter)) * 2654435761u ^ attempt;
  wchar_t suffix[24];
  swprintf(suffix, 24, L".%08x.tmp", mixed);
  return path + suffix;
}

// The target's own checks: nothing, or the failure that refuses it.
std::optional<ReplaceResult> refusedTarget(const std::wstring& path, DWORD attributes, const ReplaceOptions& options) {
  if (path.empty()) return failure(ReplaceStep::Target, ERROR_INVALID_PARAMETER, 0);
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return failure(ReplaceStep::Target, ERROR_ACCESS_DENIED, 0);
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !options.overwriteReadOnly) {
    return failure(ReplaceStep::Target, ERROR_ACCESS_DENIED, 0);
  }
  return std::nullopt;
}

// Everything after the target's checks: the temporary file beside it, the content written by
// `produce`, the flush and the one-step replace.
ReplaceResult replaceChecked(const std::wstring& path, DWORD attributes, const ContentProducer& produce,
                             const ReplaceOptions& options, FileAPI& files) {
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const bool readOnly = exists && (attributes & FILE_ATTRIBUTE_READONLY);

  // Made new, never opened as something that is already there (a link someone planted).
  std::wstring temporary;
  UniqueFileHandle out;
  DWORD error = ERROR_SUCCESS;
  for (unsigned attempt = 0; attempt < kTemporaryAttempts && !out; ++attempt) {
    temporary = temporaryName(path, attempt);
    out.reset(files.createFile(temporary.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!out) {
      error = files.getLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (!out) return failure(ReplaceStep::Temporary, error, ERROR_CANNOT_MAKE);

  auto giveUp = [&](ReplaceStep step, DWORD code, DWORD fallback) {
    out.reset();
    files.deleteFile(temporary.c_str());
    return failure(step, code, fallback);
  };
  DWORD writeError = ERROR_SUCCESS;
  auto write = [&](const void* chunk, size_t length) -> DWORD {
    const auto* bytes = static_cast<const uint8_t*>(chunk);
    for (size_t at = 0; at < length;) {
      const DWORD want = static_cast<DWORD>(length - at < kChunk ? length - at : kChunk);
      DWORD written = 0;
      if (!files.writeFile(out.get(), bytes + at, want, &written)) {
        writeError = files.getLastError();
        if (writeError == ERROR_SUCCESS) writeError = ERROR_WRITE_FAULT;
        return writeError;
      }
      if (written != want) return writeError = ERROR_WRITE_FAULT;
      at += want;
    }
    return ERROR_SUCCESS;
  };
  const DWORD produced = produce(write);
  if (writeError != ERROR_SUCCESS) return giveUp(ReplaceStep::Write, writeError, ERROR_WRITE_FAULT);
  if (produced != ERROR_SUCCESS) return giveUp(ReplaceStep::Content, produced, produced);
  if (!files.flushFileBuffers(out.get())) return giveUp(ReplaceStep::Flush, files.getLastError(), ERROR_WRITE_FAULT);
  out.reset();

  // One try of putting the temporary file in the target's place: 0, or the Win32 code of the
  // refusal with the previous file as it was.
  const std::wstring backup = temporary + L".old";
  auto putInPlace = [&]() -> DWORD {
    if (!exists) {
      if (files.moveFileEx(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ERROR_SUCCESS;
      }
      const DWORD code = files.getLastError();
      return code != ERROR_SUCCESS ? code : static_cast<DWORD>(ERROR_ACCESS_DENIED);
    }
    // The previous file goes to a backup name during the replace, so that no failure of
    // ReplaceFileW can leave the target's name empty (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2).
    if (files.replaceFile(path.c_str(), temporary.c_str(), backup.c_str(), 0)) {
      files.deleteFile(backup.c_str());
      return ERROR_SUCCESS;
    }
    const DWORD code = files.getLastError();
    // The target's name is never left empty: the previous file comes back from its backup name.
    if (files.getFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
        files.getFileAttributes(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
      files.moveFileEx(backup.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    }
    // Wine leaves no code for some refusals.
    return code != ERROR_SUCCESS ? code : static_cast<DWORD>(ERROR_UNABLE_TO_REMOVE_REPLACED);
  };
  auto held = [](DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_UNABLE_TO_REMOVE_REPLACED;
  };

  if (readOnly && !files.setFileAttributes(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return giveUp(ReplaceStep::Target, files.getLastError(), ERROR_ACCESS_DENIED);
  }
  error = putInPlace();
  for (unsigned retry = 0; error != ERROR_SUCCESS && held(error) && retry < options.heldRetries; ++retry) {
    Sleep(options.heldRetryDelayMs);
    error = putInPlace();
  }
  if (error != ERROR_SUCCESS) {
    if (readOnly) files.setFileAttributes(path.c_str(), attributes);
    if (options.replaceAtRestartWhenHeld && held(error) &&
        files.moveFileEx(temporary.c_str(), path.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
      ReplaceResult later = failure(ReplaceStep::Replace, error, error);
      later.scheduledForRestart = true;
      return later;
    }
    return giveUp(ReplaceStep::Replace, error, error);
  }
  ReplaceResult written;
  written.outcome = ReplaceOutcome::Written;
  return written;
}


}  // namespace

ReplaceResult replaceFileContent(const std::wstring& path, const void* data, size_t size,
                                 const ReplaceOptions& options, FileAPI& files) {
  if (path.empty() || (data == nullptr && size != 0)) return failure(ReplaceStep::Target, ERROR_INVALID_PARAMETER, 0);
  const auto* bytes = static_cast<const uint8_t*>(data);
  const DWORD attributes = files.getFileAttributes(path.c_str());
  if (auto refused = refusedTarget(path, attributes, options)) return *refused;
  if (attributes != INVALID_FILE_ATTRIBUTES && !options.writeUnchanged && holdsContent(path, bytes, size, files)) {
    ReplaceResult unchanged;
    unchanged.outcome = ReplaceOutcome::Unchanged;
    return unchanged;
  }
  return replaceChecked(path, attributes, [bytes, size](const ContentWriter& write) { return write(bytes, size); },
                        options, files);
}

ReplaceResult replaceFileWith(const std::wstring& path, const ContentProducer& produce, const ReplaceOptions& options,
                              FileAPI& files) {
  if (!produce) return failure(ReplaceStep::Target, ERROR_INVALID_PARAMETER, 0);
  const DWORD attributes = files.getFileAttributes(path.c_str());
  if (auto refused = refusedTarget(path, attributes, options)) return *refused;
  return replaceChecked(path, attributes, produce, options, files);
}

}  // namespace Norvel
