#include "module_config/limits.h"

namespace ModuleConfig {

CValidValues::~CValidValues() {
  for (CParamLimit* entry : limits) delete entry;
}

void CValidValues::AddLimit(CParamLimit* entry) {
  if (!entry) return;
  CAutoLock guard(&lock);
  try {
    limits.push_back(entry);
  } catch (...) {
    delete entry;  // the list owns what it was given, even when it cannot keep it
  }
}

CParamLimit* CValidValues::GetLimit(unsigned index) {
  CAutoLock guard(&lock);
  return index < limits.size() ? limits[index] : nullptr;
}

unsigned CValidValues::GetLimitCount() {
  CAutoLock guard(&lock);
  return static_cast<unsigned>(limits.size());
}

}  // namespace ModuleConfig
