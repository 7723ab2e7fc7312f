// Process-wide constants of the framework: the container's default registration name, the
// device-context key names, the subscription field names and the cohort record name.
#pragma once

#include <string>
#include <vector>

namespace Norvel {

// Name under which the module's bus and the settings-manager client are registered.
static const std::wstring defaultRegistrationName = L"Unnamed registration";

// Device-context key names.
static const std::wstring contextKeyAccountId = L"accnt_id";
static const std::wstring contextKeyLanguageId = L"lang_id";
static const std::wstring contextKeyAffiliateId = L"aff_id";
static const std::wstring contextKeyClientId = L"client_id";
static const std::wstring contextKeyAppId = L"app_id";
static const std::wstring contextKeyProductKey = L"product_key";
static const std::wstring contextKeyPackageId = L"pkg_id";
static const std::wstring contextKeyFlexPackageId = L"flex_pkg_id";
static const std::wstring contextKeyIsTrial = L"is_trial";
static const std::wstring contextKeyExpiryDate = L"expiry_date";
static const std::wstring contextKeyExtendedExpiryDate = L"ext_expiry_date";
static const std::wstring contextKeyEulaAcceptDate = L"eula_accept_date";
static const std::wstring contextKeySegmentId = L"segment_id";
static const std::wstring contextKeySegmentTypeId = L"segment_type_id";
static const std::wstring contextKeySegmentTypeConfigId = L"segment_type_config_id";
static const std::wstring contextKeyHardwareId = L"hardware_id";
static const std::wstring contextKeySoftwareId = L"software_id";
static const std::wstring contextKeyOsType = L"os_type";
static const std::wstring contextKeyOsVersion = L"os_ver";
static const std::wstring contextKeySku = L"sku";
static const std::wstring contextKeyIsIpt = L"is_ipt";
static const std::wstring contextKeyInstalledDate = L"installed_date";
static const std::wstring contextKeyCohortId = L"cohort_id";
static const std::wstring contextKeyCohortName = L"cohort_name";
static const std::wstring contextKeyUiLcid = L"ui_lcid";
static const std::wstring contextKeyKybReleaseName = L"kyb_release_name";
static const std::wstring contextKeyBxqBuildVersion = L"bxq_build_version";
static const std::wstring contextKeyQwkBuildVersion = L"qwk_build_version";
static const std::wstring contextKeyCulture = L"culture";
static const std::wstring contextKeyAdditionalInfo = L"AdditionalInfo";
static const std::wstring contextKeyEventLabel = L"Event.Label";

// The 27 keys that make up the device context, in the order they are reported.
static const std::vector<std::wstring> deviceContextKeys = {
    contextKeyAccountId,     contextKeyLanguageId,        contextKeyAffiliateId,        contextKeyProductKey,
    contextKeyPackageId,     contextKeyFlexPackageId,     contextKeyIsTrial,            contextKeyExpiryDate,
    contextKeyExtendedExpiryDate, contextKeyEulaAcceptDate, contextKeySegmentId,        contextKeySegmentTypeId,
    contextKeySegmentTypeConfigId, contextKeyHardwareId,  contextKeySoftwareId,         contextKeyOsType,
    contextKeyOsVersion,     contextKeySku,               contextKeyIsIpt,              contextKeyInstalledDate,
    contextKeyCohortId,      contextKeyCohortName,        contextKeyUiLcid,             contextKeyKybReleaseName,
    contextKeyBxqBuildVersion, contextKeyQwkBuildVersion, contextKeyCulture};

// Fields of a subscription record; each updates the context key noted beside it.
static const std::wstring subscriptionFieldTrial = L"trial";                        // is_trial
static const std::wstring subscriptionFieldPackageId = L"package_id";               // pkg_id
static const std::wstring subscriptionFieldFlexPackageId = contextKeyFlexPackageId; // flex_pkg_id
static const std::wstring subscriptionFieldSettings = L"settings";                  // expiry_date
static const std::wstring subscriptionFieldExtendedExpiry = L"extended_expiry_dt";  // ext_expiry_date
static const std::wstring subscriptionFieldProductKey = contextKeyProductKey;       // product_key
static const std::wstring subscriptionFieldAccountId = contextKeyAccountId;         // accnt_id
static const std::wstring subscriptionFieldSegmentId = L"segmentid";                // segment_id
static const std::wstring subscriptionFieldSegmentTypeId = L"segmenttypeid";        // segment_type_id
static const std::wstring subscriptionFieldSegmentTypeConfigId = L"segmenttypeconfigid";  // segment_type_config_id
static const std::wstring subscriptionFieldInstalled = L"installed";                // installed_date
static const std::wstring subscriptionFieldAppLanguage = L"applang";                // lang_id
static const std::wstring subscriptionFieldAffiliateId = L"affid";                  // aff_id

// Name of the cohort record in the cloud services client's cache.
static const std::wstring cohortRecordName = L"NVB_Cohort_V1";

}  // namespace Norvel
