// Finding a public class by CLSID or ProgID.
#include "automation/class_factory.h"
#include "automation/names.h"

namespace tarvo::automation {

const ClassFactory* FindClass(std::span<const ClassFactory* const> classes, std::string_view name) {
  for (const ClassFactory* c : classes) {
    if (EqualsNoCase(c->info().clsid, name) || EqualsNoCase(c->info().prog_id, name)) return c;
  }
  return nullptr;
}

}  // namespace tarvo::automation
