// The product values the cloud platform asks to be uploaded: a policy of the cloud client names,
// for each extra context name, a registry DWORD of the suite. The repository fetches it once,
// when the module initialises, and turns it into a list of points.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "plane_json.h"
#include "suite/nvb_client_api_wrapper.h"

namespace CloudEnlist {

// One product value: its context name and registry location. A point whose policy path had no
// separator has no hive and never yields a value.
struct ProductValuePoint {
  std::wstring name;
  HKEY hive = nullptr;
  std::wstring subKey;
  std::wstring valueName;
};
using ProductValuePoints = std::unordered_map<std::wstring, ProductValuePoint>;

class QvProductValueRepository {
 public:
  using ClientFactory = std::function<std::shared_ptr<NVBClientAPIWrapper>()>;

  // The product's client wrapper unless a factory is given.
  explicit QvProductValueRepository(ClientFactory makeClient = nullptr);
  virtual ~QvProductValueRepository() = default;
  QvProductValueRepository(const QvProductValueRepository&) = delete;
  QvProductValueRepository& operator=(const QvProductValueRepository&) = delete;

  // True when the policy was fetched and parsed.
  virtual bool Initialize();
  virtual const ProductValuePoints& points() const { return points_; }
  virtual bool Populate_PointProduct_PolicyRepository(const std::shared_ptr<NVBClientAPIWrapper>& client);
  // 0 with the policy text; 703 when the client gave none, 1901 when it gave an empty text.
  virtual uint32_t GetPolicyItem(const std::shared_ptr<NVBClientAPIWrapper>& client, const std::wstring& appId,
                                 const std::wstring& policyName, std::wstring& text);

  // "root\sub\key\value": hklm, hkcu or hkcr (anything else: HKEY_LOCAL_MACHINE), the sub-key
  // between the first and the last separator, the value name after the last one.
  static void FullPathToStruct(const std::wstring& path, ProductValuePoint& point);

  static constexpr wchar_t kPolicyName[] = L"policy_general_settings.registry_keys_to_upload_to_context";

 private:
  ClientFactory makeClient_;
  ContextMap policy_ = makeContextMap();
  ProductValuePoints points_;
};

// The deliverable's one repository.
QvProductValueRepository& productValueRepository();

}  // namespace CloudEnlist
