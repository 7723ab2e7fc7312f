// What the links ask of the cloud services platform client (a COM server of the suite): the
// link information a cloud policy item gives for a link name, this device's client id, and
// the user's cohort id from the platform's generic cache. Each reader initialises COM on the
// calling thread for its call when the thread has none, and turns every failure into its
// empty or false answer with a level-4 record.
#pragma once

#include <cstdint>
#include <string>

// The application id under which the cloud platform keeps the links' policy items.
extern const wchar_t kLinkPolicyApplicationId[];  // "df77019b-eb61-4417-b1a7-ad644a389fb4"

// The link information of the policy item "policy_general_settings.link_" + `linkName`: true
// with the URL, the destination (4 when the item names none) and the refreshable flag; false
// with the reason for the analytics label ("Create NVB Object Error:%x", "Get Policyitem
// Error:%x", "Invalid Policy Item", "url Not Found").
bool getLinkInfoFromBackendSever(const std::wstring& linkName, std::wstring& url, int32_t& destination,
                                 bool& refreshable, std::wstring& reason);

// The reading of a policy item's text: a JSON object with a non-empty string "url", an
// optional integer "destination" (32-bit signed) and an optional boolean "refreshable".
bool parseLinkPolicy(const std::wstring& linkName, const std::wstring& text, std::wstring& url, int32_t& destination,
                     bool& refreshable, std::wstring& reason);

// The cloud client's id of this device; empty on any failure.
std::wstring GetNVBDeviceID();

namespace Norvel {

class CGetCohortId {
 public:
  // The cohort id (in decimal) of the cached record "NVB_COHORT_V1"; empty on any failure.
  static std::wstring GetCohortId();
  // The id of a cached record's text: its string "new" (else "old") holds a JSON object whose
  // integer "id" fits 32 bits; empty otherwise.
  static std::wstring cohortIdFromRecord(const std::wstring& record);
};

}  // namespace Norvel
