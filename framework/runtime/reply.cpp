#include "runtime/reply.h"

#include <windows.h>

#include <chrono>
#include <system_error>

#include "base/logging.h"

namespace Norvel {

uint64_t unbiasedMilliseconds() {
  ULONGLONG ticks = 0;
  QueryUnbiasedInterruptTime(&ticks);
  return ticks / 10000;
}

ReplyImpl::ReplyImpl(ReplyFuture future, const uint64_t& timeoutMs)
    : future_(std::move(future)), deadline_(unbiasedMilliseconds() + timeoutMs + kReplyGraceMs) {}

uint32_t ReplyImpl::currentStatus() { return status_; }

std::shared_ptr<Message> ReplyImpl::getMessage() {
  return status_ == kReplyReceived ? answer_ : nullptr;
}

uint32_t ReplyImpl::status() {
  if (status_ == kReplyPending) status_ = getReplyMessage();
  return status_;
}

uint32_t ReplyImpl::waitFor(const uint64_t& milliseconds) {
  if (!future_.valid()) {
    NV_LOG_ERROR(L"Norvel::ReplyImpl::waitFor", L"Reply future is in an invalid state. Returning.");
    status_ = kReplyInvalid;
    return status_;
  }
  if (future_.wait_for(std::chrono::milliseconds(milliseconds)) != std::future_status::ready) {
    NV_LOG_WARNING(L"Norvel::ReplyImpl::waitFor", L"Reply waitFor timed out. Returning.");
    return status_;
  }
  status_ = getReplyMessage();
  return status_;
}

uint32_t ReplyImpl::getReplyMessage() {
  if (!future_.valid()) {
    NV_LOG_ERROR(L"Norvel::ReplyImpl::getReplyMessage", L"Reply future is in an invalid state. Returning.");
    return kReplyInvalid;
  }
  while (future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    int64_t remaining = static_cast<int64_t>(deadline_ - unbiasedMilliseconds());
    if (remaining < 0) {
      NV_LOG_ERROR(L"Norvel::ReplyImpl::getReplyMessage", L"Reply future did not get fulfilled on time. Returning.");
      return kReplyTimedOut;
    }
    future_.wait_for(std::chrono::milliseconds(remaining));
  }
  try {
    answer_ = future_.get();
  } catch (const std::system_error& error) {
    return error.code() == std::errc::operation_canceled ? kReplyTimedOut : kReplyInvalid;
  } catch (...) {
    return kReplyInvalid;
  }
  return answer_ ? kReplyReceived : kReplyInvalid;
}

}  // namespace Norvel
