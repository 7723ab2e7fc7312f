/*
 * Opens a URL through a late-bound COM helper and makes the default-app decisions.
 * OpenUrlInContainer creates the helper, asks it for IDispatch, looks the method up by name and
 * invokes it; the first step that fails decides the returned code. The two DSA methods hand over
 * to free functions and keep nothing between calls. The program starter is the sole member, fixed
 * at construction.
 */
#include "plan_actions_api.h"

#include <new>

#include "base/com_owners.h"
#include "dsa.h"
#include "product_helper.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"

namespace Norvel {

namespace {
constexpr LCID kUserDefaultLocale = 0x400;
constexpr uint32_t kConversionFailed = 574;
}  // namespace

// An empty pointer is replaced here, so RequestDSA can dereference the starter without a test.
PlanActionsApi::PlanActionsApi(std::shared_ptr<ProgramStarter> starter)
    : starter_(starter ? std::move(starter) : defaultProgramStarter()) {}

PlanActionsApi::~PlanActionsApi() = default;

uint32_t PlanActionsApi::OpenUrlInContainer(const wchar_t* url, const wchar_t* extra) {
  if (url == nullptr) {
    NV_LOG_MASKED(4, L"PlanActionsApi", L"OpenUrlInContainer",
                  L"OpenUrlInContainer - Invalid parameter: pwszUrl is NULL");
    return ERROR_INVALID_PARAMETER;
  }
  NV_LOG_MASKED(1, L"PlanActionsApi", L"OpenUrlInContainer", L"OpenUrlInContainer - Enter (%s, %s)", url,
                extra != nullptr ? extra : L"NULL");
  ComPtr<IQvQwkHelper> helper;
  HRESULT result =
      createValidatedInstance(CLSID_QvQwkHelper, nullptr, CLSCTX_ALL, IID_IQvQwkHelper, helper.putVoid(), true);
  if (FAILED(result)) {
    NV_LOG_MASKED(4, L"PlanActionsApi", L"OpenUrlInContainer",
                  L"OpenUrlInContainer - QvCreateInstance2 IID_IQvQwkHelper failed: (0x%08lX)",
                  static_cast<unsigned long>(result));
    return static_cast<uint32_t>(result);
  }
  ComPtr<IDispatch> dispatch;
  result = helper.as(IID_IDispatch, dispatch);
  if (FAILED(result)) {
    NV_LOG_MASKED(4, L"PlanActionsApi", L"OpenUrlInContainer",
                  L"OpenUrlInContainer - pQvQwkHelper QueryInterface failed: (0x%08lX)",
                  static_cast<unsigned long>(result));
    return static_cast<uint32_t>(result);
  }
  // GetIDsOfNames takes non-const strings, hence the writable array instead of a literal.
  wchar_t method[] = L"OpenUrlInContainer";
  LPOLESTR names[] = {method};
  DISPID id = DISPID_UNKNOWN;
  result = dispatch->GetIDsOfNames(IID_NULL, names, 1, kUserDefaultLocale, &id);
  // A failed look-up skips the call, and its code goes through the same closing record to the
  // caller.
  if (SUCCEEDED(result)) {
    try {
      // The arguments go last first: the extra argument, then the URL.
      UniqueVariant arguments[2];
      arguments[0].addressOf()->vt = VT_BSTR;
      arguments[0].addressOf()->bstrVal = extra != nullptr ? UniqueBstr::from(extra).release() : nullptr;
      arguments[1].addressOf()->vt = VT_BSTR;
      arguments[1].addressOf()->bstrVal = UniqueBstr::from(url).release();
      // Plain copies: raw is never cleared, so each string is freed once, by its UniqueVariant.
      VARIANT raw[2] = {arguments[0].get(), arguments[1].get()};  // the owners keep them
      DISPPARAMS parameters{raw, nullptr, 2, 0};
      UniqueVariant ignored;
      result = dispatch->Invoke(id, IID_NULL, kUserDefaultLocale, DISPATCH_METHOD, &parameters, ignored.put(),
                                nullptr, nullptr);
    } catch (...) {
      // An exception from building the strings or from the call becomes a code.
      result = kConversionFailed;
    }
  }
  NV_LOG_MASKED(1, L"PlanActionsApi", L"OpenUrlInContainer", L"OpenUrlInContainer - Leave. ReturnCode: 0x%lx",
                static_cast<unsigned long>(result));
  return static_cast<uint32_t>(result);
}

bool PlanActionsApi::RequestDSA(unsigned char) { return Norvel::RequestDSA(*starter_); }

// Three outcomes: false without the product, false with the feature off, otherwise true exactly
// when AreWeDSA says no.
bool PlanActionsApi::NeedTriggerDSA() {
  if (!isAppInstalled()) {
    NV_LOG_MASKED(3, L"PlanActionsApi", L"Norvel::PlanActionsApi::NeedTriggerDSA",
                  L"TQJ is not installed on the system.");
    return false;
  }
  if (IsWindowsDSAEnabled()) return !AreWeDSA();
  NV_LOG_MASKED(1, L"PlanActionsApi", L"Norvel::PlanActionsApi::NeedTriggerDSA",
                L"Always enabled before Win 10 RedStone 2");
  return false;
}

}  // namespace Norvel
