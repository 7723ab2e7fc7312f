// The module's two ways of enrolling: gather the requested context keys, add the product
// values and send them, or send a flat JSON object text (every member a string) as given. Each holds COM initialised on the
// calling thread for its own length.
#pragma once

#include <string>
#include <vector>

namespace CloudEnlist {

// Results of the two entry points.
constexpr int kEnlistSent = 0;
constexpr int kEnlistSendFailed = 100;       // the client could not be reached or refused the data
constexpr int kEnlistNotFlatObject = 13;     // a given text is no flat object of strings: nothing sent
constexpr int kEnlistNoCom = 600;            // COM could not be initialised on the thread

class ContextRetrievalUtilities {
 public:
  static int GatherAndSendContextData(const std::vector<std::wstring>& keys);
  static int SendContextData(const std::wstring& text);
};

}  // namespace CloudEnlist
