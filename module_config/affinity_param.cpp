/*
 * Binds an unsigned long parameter to a validator that reads the process affinity afresh on each
 * check, so the same mask can pass at one time and fail later.
 */
#include "module_config/affinity_param.h"

namespace mc {

const GUID affinity_param::id = {0xd030cb55, 0xc27c, 0x4eaa, {0x93, 0xcc, 0x1d, 0xd1, 0x3f, 0xe2, 0xa5, 0x15}};

bool affinity_param::validator::IsValid(const VARIANT* value) {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask)) return false;
  unsigned int mask = 0;
  if (!value || FAILED(ModuleConfig::ValueFromVariant(mask, const_cast<VARIANT*>(value)))) return false;
  const unsigned long long allowed = static_cast<unsigned long long>(processMask);
  // With processors 0 to 3 allowed (0x0F), 0x05 passes and 0x11 fails because bit 4 lies outside.
  return mask != 0 && (mask & ~allowed) == 0;
}

affinity_param::affinity_param(ModuleConfig::CModuleConfig* owner, BOOL readOnly, unsigned long* external,
                               const wchar_t* name, BOOL userFlag, BOOL persist)
    : CParamImpl(owner, &id, readOnly, 0, external, name, userFlag, persist) {
  SetValidator(new validator);
}

}  // namespace mc
