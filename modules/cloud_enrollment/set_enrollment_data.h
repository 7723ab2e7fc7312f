// One send of enrollment data to the cloud services platform client: the text is purged of
// members with empty values and handed to the client for the suite's application id.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "suite/nvb_client_api_wrapper.h"

namespace CloudEnlist {

class SetEnrollmentData {
 public:
  using ClientFactory = std::function<std::shared_ptr<NVBClientAPIWrapper>()>;

  // The product's client wrapper unless a factory is given.
  explicit SetEnrollmentData(ClientFactory makeClient = nullptr);

  // 0 when the client accepted the data; 100 when it could not be created or initialised, or
  // refused the data. Needs COM on the calling thread.
  int Execute(const std::wstring& text);

  // Drops every member whose value is the empty string from a JSON object text and writes the
  // rest compactly; a text with nothing to drop, or one that is not a JSON object, is kept.
  static void purgeEmptyValuesFromJson(std::wstring& text);

 private:
  ClientFactory makeClient_;
};

}  // namespace CloudEnlist
