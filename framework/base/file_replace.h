// The one way the deliverables rewrite a file: the whole new content goes to a temporary file
// made with exclusive creation in the target's own folder, is flushed, and then takes the
// target's place in one step: ReplaceFileW for a file that exists (it keeps the target's access
// rights, attributes and creation time), MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH) for a new one (it takes its folder's). Nothing is copied across
// volumes and nothing is truncated in place: on any failure the previous file stays whole,
// the temporary file is removed and the failure is reported with its Win32 code and step.
// A file that already holds the new content is not written at all.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

#include "base/file_api.h"

namespace Norvel {

enum class ReplaceOutcome {
  Written,    // the file now holds the new content
  Unchanged,  // it held that content already: nothing was written, its times are as they were
  Failed,     // the previous file (or none) is as it was
};

// The step that failed.
enum class ReplaceStep {
  None,
  Target,           // the path is empty, a folder, or a read-only file (see the options)
  Temporary,        // no temporary file could be made beside the target
  Write,
  Content,          // the producer of a streamed content failed (its own code)
  Flush,
  Replace,          // ReplaceFileW or MoveFileExW refused
};

struct ReplaceResult {
  ReplaceOutcome outcome = ReplaceOutcome::Failed;
  DWORD error = ERROR_SUCCESS;  // the Win32 code of the failed step
  ReplaceStep step = ReplaceStep::None;
  bool scheduledForRestart = false;  // see ReplaceOptions::replaceAtRestartWhenHeld
  bool ok() const { return outcome != ReplaceOutcome::Failed; }
};

struct ReplaceOptions {
  // Write even when the file holds the same bytes already.
  bool writeUnchanged = false;
  // A read-only target loses its read-only mark just before it is replaced (and gets it back
  // when the replace fails). Without this a read-only target is refused (ERROR_ACCESS_DENIED).
  bool overwriteReadOnly = false;
  // A target that another handle holds (sharing, lock or access refused at the replace) is tried
  // again this many times, heldRetryDelayMs apart.
  unsigned heldRetries = 0;
  DWORD heldRetryDelayMs = 25;
  // When the target is still held after the retries, the new content (the temporary file) is
  // left to take the target's place at the next restart (MOVEFILE_DELAY_UNTIL_REBOOT); the
  // result is still a failure, with scheduledForRestart set.
  bool replaceAtRestartWhenHeld = false;
};

ReplaceResult replaceFileContent(const std::wstring& path, const void* data, size_t size,
                                 const ReplaceOptions& options = {}, FileAPI& files = FileAPI::real());

// A content too large or too slow to hold whole (a download): `produce` is called once with a
// writer and hands it the content chunk by chunk; it returns 0, or the Win32 code of its own
// failure (the writer's code when a write failed). The target is replaced only when all of it
// was produced and written; it is always written (an unchanged content is not looked for).
using ContentWriter = std::function<DWORD(const void* chunk, size_t size)>;
using ContentProducer = std::function<DWORD(const ContentWriter& write)>;
ReplaceResult replaceFileWith(const std::wstring& path, const ContentProducer& produce,
                              const ReplaceOptions& options = {}, FileAPI& files = FileAPI::real());

template <typename Bytes>
ReplaceResult replaceFileContent(const std::wstring& path, const Bytes& bytes, const ReplaceOptions& options = {},
                                 FileAPI& files = FileAPI::real()) {
  return replaceFileContent(path, bytes.data(), bytes.size() * sizeof(*bytes.data()), options, files);
}

}  // namespace Norvel
