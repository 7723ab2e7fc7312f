#include "base/scrambler_keys.h"

namespace ScramblerKeys {

static_assert(sizeof("{00000000-0000-0000-0000-000000000000}") - 1 == kKeyLength, "key length");

const char* iniRecordKey() { return "{79016D27-4145-4DC3-82D2-65EE10F73996}"; }
const char* registryRecordKey() { return "{3792B20B-704A-4426-9ABC-263B385386AB}"; }
const char* defaultKey() { return "{6DA8D6C2-D35E-48E4-A06C-656AA77CCBC3}"; }
const char* xmlFileKey() { return "{C1A84B5E-2F07-4D9A-B6E3-58D0F41297AC}"; }

}  // namespace ScramblerKeys
