// Logging front end. The process logger behind it is chosen once, on the first log call.
#include "base/logging.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <optional>

#include "base/log_builder.h"
#include "base/logging_if.h"
#include "base/wide_format.h"
#include "runtime/file_utils.h"

namespace {

constexpr size_t kPlainPathLimit = 4160;  // longer texts are cut to their first 2080 characters
constexpr size_t kPlainPathCut = 2080;

// The context of this library's process logger: set before the first log call.
struct LogContext {
  // Null and empty differ: createLogger accepts a null group or host but fails on an empty one.
  std::optional<std::wstring> application;
  std::optional<std::wstring> group{std::wstring(L"_no_group")};
  HMODULE module = ETWLogging::ownModuleHandle();
  std::optional<std::wstring> host{std::wstring(L"_no_host")};
  uint32_t flags = 0;
};

// Reads and writes of the context take no lock, which is why it must be settled before threads
// start to log.
LogContext& logContext() {
  static LogContext context;
  return context;
}
// The module handle is taken when the library is loaded.
const bool contextAtLoad = (logContext(), true);

// The pointer belongs to the context's string and is good only until that text is set again.
const wchar_t* textOf(const std::optional<std::wstring>& text) { return text ? text->c_str() : nullptr; }

// Recursive: an observer that logs itself must not dead-lock. The observer is called with the
// lock held, so once setLogObserver has removed one, it is never called again.
std::recursive_mutex& observerLock() {
  static std::recursive_mutex lock;
  return lock;
}
// Touched only with observerLock held; the flag below is just a hint that the slot is worth a
// look.
ETWLogging::LogObserver& observerSlot() {
  static ETWLogging::LogObserver observer;
  return observer;
}
// Whether an observer is installed, changed only with the lock held. Level tests and writes
// read it without the lock: with no observer, logging never takes the lock.
std::atomic<bool> observerFlag{false};
bool observerInstalled() { return observerFlag.load(std::memory_order_acquire); }

struct HolderSlot {
  ETWLogging::LoggerHolder* holder = nullptr;
  std::once_flag once;
  std::atomic<bool> built{false};  // set once the call-once has run to its end
  ~HolderSlot() {
    // The slot is emptied before the delete, so a report that arrives while the holder is being
    // destroyed finds no holder and is dropped.
    ETWLogging::LoggerHolder* dying = holder;
    holder = nullptr;
    delete dying;
  }
};
HolderSlot& holderSlot() {
  static HolderSlot slot;
  return slot;
}

// Runs inside the call-once of getLogger. If both builds fail, the holder stays with a null logger
// and writes return kNoLoggerResult; nothing tries again later.
void buildLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                 uint32_t flags) {
  HolderSlot& slot = holderSlot();
  auto* holder = new (std::nothrow) ETWLogging::LoggerHolder();
  slot.holder = holder;
  if (!holder) return;
  ETWLogging::CDefaultLogBuilder* builder = ETWLogging::CDefaultLogBuilder::instance();
  ETWLogging::CLoggingIf* logger = nullptr;
  bool built = false;
  if (auto* extended = dynamic_cast<ETWLogging::CLogBuilderIf_ex*>(builder)) {
    built = extended->BuildEx(application, group, module, host, flags, &logger, nullptr);
  }
  // A failed BuildEx leaves `logger` null, as the builder requires. Build then repeats the attempt
  // without the application name.
  if (!built) built = builder->Build(group, module, host, flags, &logger, nullptr);
  if (!built) return;
  delete holder->logger;
  holder->logger = logger;
  ETWLogging::CTesselLogHandler* bridge = ETWLogging::CTesselLogHandler::instance();
  // Registered only after the logger is in place, so the first report already has somewhere to go.
  // If registration fails, the logger still works, without core-library reports.
  if (Tessel::CLogger::RegisterHandler(bridge) == 0) {
    if (holder->bridge && holder->bridge != bridge) Tessel::CLogger::UnregisterHandler(holder->bridge);
    holder->bridge = bridge;
  }
}

// The path for loggers without the extended interface; it takes the level as given and does not
// test it.
uint32_t writeFormatted(ETWLogging::CLoggingIf* logger, uint32_t level, const wchar_t* file,
                        const wchar_t* function, int line, const wchar_t* format, va_list args) {
  uint32_t result = logger->Start();
  if (result != 0) return result;
  std::wstring text = Tessel::formatWideV(format, args);
  // A text of 4160 characters is kept whole, while one of 4161 shrinks to 2080.
  if (text.size() > kPlainPathLimit) text.resize(kPlainPathCut);
  return logger->WriteText(file, function, line, level, text.c_str());
}

}  // namespace

namespace ETWLogging {

HMODULE ownModuleHandle() {
  HMODULE module = nullptr;
  // The address of this very function identifies the library. The reference count is left alone,
  // so the caller has nothing to free and the handle does not keep the library loaded.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ownModuleHandle), &module)) {
    return nullptr;
  }
  return module;
}

void observeRecord(const LogRecord& record) {
  if (!observerInstalled()) return;
  std::lock_guard<std::recursive_mutex> guard(observerLock());
  // Tested again under the lock, because the observer may have been removed since the flag was
  // read.
  if (observerSlot()) observerSlot()(record);
}

void setLogObserver(LogObserver observer) {
  std::lock_guard<std::recursive_mutex> guard(observerLock());
  observerSlot() = std::move(observer);
  // The flag follows the slot: an empty observer turns it off, and logging goes back to its path
  // without the lock.
  observerFlag.store(static_cast<bool>(observerSlot()), std::memory_order_release);
}

const wchar_t* levelName(uint32_t level) {
  static const wchar_t* const names[] = {L"Normal", L"Warning", L"Information", L"Error", L"Critical",
                                         L"Information"};
  // Level 4 gives names[3], "Error"; 0 and 7 give null, so callers must be ready for that.
  if (level < 1 || level > 6) return nullptr;
  return names[level - 1];
}

uint32_t clampSeverity(uint32_t level) {
  // 0 becomes 1 and 9 becomes 6, the range that levelName can name.
  if (level < 1) return 1;
  if (level > 6) return 6;
  return level;
}

std::wstring moduleFileName(HMODULE module) {
  std::wstring folder, name;
  return Norvel::splitModulePath(module, folder, false, name) ? name : std::wstring();
}

// Cuts at the last dot: "a.b.dll" becomes "a.b". Pass a bare name, since a dot in a folder name
// would count as well.
std::wstring stripExtension(const std::wstring& name) {
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

LoggerHolder::~LoggerHolder() {
  // The bridge goes first, so that no report can reach a logger that is already deleted.
  if (bridge) {
    Tessel::CLogger::UnregisterHandler(bridge);
    bridge = nullptr;
  }
  delete logger;
  logger = nullptr;
}

// The arguments count only in the call that builds the logger; later calls get the same holder
// whatever they pass. Threads that arrive during the build wait in call_once until it is done.
LoggerHolder* getLogger(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                        uint32_t flags) {
  HolderSlot& slot = holderSlot();
  if (slot.built.load(std::memory_order_acquire)) return slot.holder;
  std::call_once(slot.once, buildLogger, application, group, module, host, flags);
  slot.built.store(true, std::memory_order_release);
  return slot.holder;
}

LoggerHolder* currentLogger() {
  HolderSlot& slot = holderSlot();
  if (slot.built.load(std::memory_order_acquire)) return slot.holder;  // the context is not read again
  LogContext& context = logContext();
  return getLogger(textOf(context.application), textOf(context.group), context.module, textOf(context.host),
                   context.flags);
}

// Never builds: null until the first log call has started the build, and the holder may still lack
// its logger while that runs.
LoggerHolder* existingLogger() { return holderSlot().holder; }

uint32_t writeLogEntry(LoggerHolder* holder, uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                       const wchar_t* format, va_list args) {
  if (!holder || !holder->logger) return kNoLoggerResult;
  CLoggingIf* logger = holder->logger;
  uint32_t result = logger->Start();
  if (result != 0) return result;
  // An extended logger formats the text itself and its level is tested here. The 0 returned says
  // only that the logger started, not that a record was written.
  if (auto* extended = dynamic_cast<CLoggingIf_ex*>(logger)) {
    if (extended->IsLevelEnabled(level)) extended->WriteV(level, file, function, line, format, args);
    return 0;
  }
  return writeFormatted(logger, level, file, function, line, format, args);
}

void CLoggingIf::writeLevelV(uint32_t level, const wchar_t* file, const wchar_t* function, int line,
                             const wchar_t* format, va_list args) {
  // Cuts the text to kLevelWriteMaxChars and drops the result of WriteText, so the named level
  // writers below cannot report a failure.
  std::wstring text = Tessel::formatWideBounded(kLevelWriteMaxChars, format, args);
  WriteText(file, function, line, level, text.c_str());
}

#define NV_LEVEL_WRITE(name, level)                                                                     \
  void CLoggingIf::name(const wchar_t* file, const wchar_t* function, int line, const wchar_t* format, ...) { \
    va_list args;                                                                                       \
    va_start(args, format);                                                                             \
    writeLevelV(level, file, function, line, format, args);                                             \
    va_end(args);                                                                                       \
  }
NV_LEVEL_WRITE(WriteNormal, LevelNormal)
NV_LEVEL_WRITE(WriteError, LevelError)
NV_LEVEL_WRITE(WriteWarning, LevelWarning)
NV_LEVEL_WRITE(WriteCritical, LevelCritical)
NV_LEVEL_WRITE(WriteInformation, LevelInformation)
#undef NV_LEVEL_WRITE

}  // namespace ETWLogging

void setLogContext(const wchar_t* application, const wchar_t* group, HMODULE module, const wchar_t* host,
                   uint32_t flags) {
  LogContext& context = logContext();
  context.application = application ? std::optional<std::wstring>(application) : std::nullopt;
  context.group = group ? std::optional<std::wstring>(group) : std::nullopt;
  // The handle is filled in here, so the stored module is null only if the lookup itself fails.
  context.module = module ? module : ETWLogging::ownModuleHandle();
  context.host = host ? std::optional<std::wstring>(host) : std::nullopt;
  context.flags = flags;
}

int isLogLevelEnabled(uint32_t level) {
  // Fetched before the observer test, so the first level test builds the logger even when an
  // observer answers for it.
  ETWLogging::LoggerHolder* holder = ETWLogging::currentLogger();
  if (observerInstalled()) return 1;
  if (!holder || !holder->logger) return 0;
  return holder->logger->IsLevelEnabled(level) ? 1 : 0;
}

namespace {
// The ticks only grow and are not reset, so a caller takes the difference of two readings. The
// second value counts live timings, so an inner one that ends does not stop an outer one.
thread_local int64_t t_logWriteTicks = 0;
thread_local int t_logTimings = 0;
}  // namespace

int64_t ETWLogging::threadLogWriteTicks() { return t_logWriteTicks; }
ETWLogging::ThreadLogTiming::ThreadLogTiming() { ++t_logTimings; }
// Must run on the thread that made the object, because the count belongs to the thread.
ETWLogging::ThreadLogTiming::~ThreadLogTiming() { --t_logTimings; }

uint32_t writeLog(uint32_t level, const wchar_t* file, const wchar_t* function, int line, const wchar_t* format,
                  ...) {
  ETWLogging::LoggerHolder* holder = ETWLogging::currentLogger();
  va_list args;
  va_start(args, format);
  bool observed = false;
  if (observerInstalled()) {
    std::lock_guard<std::recursive_mutex> guard(observerLock());
    if (observerSlot()) {
      observed = true;
      va_list copy;
      // Formatting uses up an argument list, so the observer gets a copy and `args` stays usable
      // for the logger.
      va_copy(copy, args);
      std::wstring text = Tessel::formatWideV(format, copy);
      va_end(copy);
      observerSlot()(ETWLogging::LogRecord{level, file ? file : L"", function ? function : L"", line, text});
    }
  }
  uint32_t result = 0;
  // Without a holder the result is 0. With a holder but no logger it is kNoLoggerResult, or 0 when
  // an observer took the record.
  if (holder) {
    // An observer enables every level for itself; the logger still writes only what it would.
    if (!observed || (holder->logger && holder->logger->IsLevelEnabled(level))) {
      if (t_logTimings == 0) {
        result = ETWLogging::writeLogEntry(holder, level, file, function, line, format, args);
      } else {
        // Only the logger's share is timed, not the observer's: readings of 1000 and 1250 add 250
        // ticks to this thread's total.
        LARGE_INTEGER before{}, after{};
        QueryPerformanceCounter(&before);
        result = ETWLogging::writeLogEntry(holder, level, file, function, line, format, args);
        QueryPerformanceCounter(&after);
        t_logWriteTicks += after.QuadPart - before.QuadPart;
      }
    }
  }
  va_end(args);
  return result;
}
