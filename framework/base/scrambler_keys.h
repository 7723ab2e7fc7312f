// The deployment's three scrambler keys. Every component that reads or writes protected
// INI records or protected registry values uses these same texts; change them only here,
// and only together with every other reader of the stored values.
#pragma once

namespace ScramblerKeys {

constexpr int kKeyLength = 38;  // a braced GUID text, used as its bytes without a terminator

const char* iniRecordKey();       // protected INI records
const char* registryRecordKey();  // protected registry values ("QVRG" records)
const char* defaultKey();         // a scrambler set up without a key
// Scrambled XML files: the braced GUID text given with its terminating zero byte.
const char* xmlFileKey();
constexpr int kXmlFileKeyLength = kKeyLength + 1;

}  // namespace ScramblerKeys
