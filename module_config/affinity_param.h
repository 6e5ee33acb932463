// A ready-made processor-affinity parameter: an unsigned 32-bit mask that must name processors the
// current process may run on.
#pragma once

#include "module_config/limits.h"
#include "module_config/params.h"

namespace mc {

class affinity_param : public ModuleConfig::CParamImpl<unsigned long> {
public:
  // {D030CB55-C27C-4EAA-93CC-1DD13FE2A515}
  static const GUID id;

  class validator : public ModuleConfig::CValueValidator {
  public:
    // Admits non-zero masks whose bits all lie within the process's affinity mask at the time of
    // the check; converts the VARIANT to VT_UINT in place.
    bool IsValid(const VARIANT* value) override;
  };

  affinity_param(ModuleConfig::CModuleConfig* owner, BOOL readOnly, unsigned long* external, const wchar_t* name,
                 BOOL userFlag, BOOL persist);
};

}  // namespace mc
