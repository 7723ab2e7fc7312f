#include "services/http_cancel.h"

namespace Norvel {

HttpCancel::HttpCancel() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void HttpCancel::cancel() noexcept {
  m_cancelled.store(true);
  if (m_event) SetEvent(m_event.get());
}

}  // namespace Norvel
