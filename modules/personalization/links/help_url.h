// Help topics: the URL of a topic built from the help links' templates ("Links" "OnlineHelp" and
// "LocalHelp" of the links settings), the online-help preference ("Help" "UseOnline") and the
// customised help links ("Help\<app code>" "<topic id>").
//
// Tokens of a template, replaced case-sensitively, every occurrence, in this order: "%os%" (the
// Windows release: "vista", "win7", "win8", "win10" or "undefined"), "%topicid%", "%lcid%"
// (language and country of the product's UI locale, "en-us" when it has none), "%entitledlist%"
// (the app codes of the active package, then ",qvkn" when the password manager is present),
// "%pkgid%" (the active package id) and "%ui%" ("1" when the UI host is enabled, else "0").
#pragma once

#include <cstdint>
#include <string>

// The URL of the topic from the template of `linkName`, passed through the token substitution
// (without query parameters; when that fails, the template as read). False, with `url` empty,
// when there is no template or it is empty.
bool GetHelpURL(const wchar_t* linkName, const wchar_t* topicId, std::wstring& url);
// The customised help link of the topic in the help area of the app code; false (and `link`
// empty) when there is none or it is empty.
bool GetCustomizedHelpURL(const wchar_t* appCode, const wchar_t* topicId, std::wstring& link);
// "Help" "UseOnline" reads 1.
bool IsOnlineHelpPreferred();
// The app codes of the one active package, joined by ","; false when there is not exactly one
// active package or it is unknown.
bool FillAppCodes(std::wstring& list);

namespace QvHelpUrl {
// The "%os%" name of the framework's Windows release identifier.
const wchar_t* osName(int32_t osVersionId);
// The "%lcid%" text of a locale: its ISO 639 language and ISO 3166 country in lower case,
// joined by "-"; "en-us" when either cannot be read.
std::wstring languageText(unsigned long localeId);
}  // namespace QvHelpUrl
