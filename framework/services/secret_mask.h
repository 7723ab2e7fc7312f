// The one masker of the secrets that log records must not hold: the account e-mail (in clear or
// as the salted digest the links send in its place, which is reversible) and the product key
// (all but its last four characters). Only records are masked: what goes on the wire stays as
// it is.
//
// A record is searched for secrets by the names that carry them, as the readers of the texts
// see them:
// - JSON members: the name after unescaping, without regard to case, blanks, "_", "-" or ".",
//   so "product\u005fkey", " product_key " and "ProductKey" are all the product key; at any
//   depth; in a text that does not parse as well (a name, a colon, then a quoted or bare value,
//   as the enrollment module's flat reader splits it);
// - URL query parameters: "name=value" after "?", "&", ";", "#" or anywhere a name begins, the
//   name percent-decoded, in any case and order; the value up to the next separator;
// - URLs inside JSON string values;
// and, whatever its name, any e-mail address (also percent-encoded) and any secret value the
// caller knows (a licence key read elsewhere).
// Names: "email", "e_mail", "emailaddress" ... for the e-mail and its digest (masked whole);
// "product_key", "productkey", "licensekey", "licencekey" for the product key.
#pragma once

#include <string>
#include <vector>

#include "base/logging.h"
#include "base/wide_format.h"

namespace Norvel {
namespace SecretMask {

// A product key for a record: every character but the last four replaced by '*'; a key of four
// characters or fewer is masked whole.
std::wstring maskKeyTail(const std::wstring& key);

// What a secret value of this name becomes in a record: the e-mail "***", the product key its
// masked tail; the value of any other name unchanged.
std::wstring maskValueOf(const std::wstring& name, const std::wstring& value);

// The record text with every secret masked where it stands; everything else as it was.
// `knownSecrets` (for example a licence key the caller holds) are masked wherever they occur.
std::wstring maskRecord(const std::wstring& text, const std::vector<std::wstring>& knownSecrets = {});

// The record of a printf format (the front end's rules, %s a wide string), masked.
std::wstring formatMasked(const wchar_t* format, ...);

}  // namespace SecretMask
}  // namespace Norvel

// NV_LOG_AS for a record that may carry a URL or a payload: formatted, masked, then written.
#define NV_LOG_MASKED(level, source, function, ...)                                                 \
  do {                                                                                             \
    if (isLogLevelEnabled(level)) {                                                                \
      const std::wstring nvMaskedRecord = ::Norvel::SecretMask::formatMasked(__VA_ARGS__);          \
      writeLog((level), (source), (function), __LINE__, L"%s", nvMaskedRecord.c_str());             \
    }                                                                                              \
  } while (0)
