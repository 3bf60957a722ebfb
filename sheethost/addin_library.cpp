/*
 * Loads an add-in, finds macros in its table and calls them, converting text arguments to C
 * strings and the answer to a Variant. The table is not copied: Find returns pointers into the
 * add-in's own memory, and Call takes such a pointer's target. That is why a successfully loaded
 * object must never be closed.
 */
#include "addin_library.h"

#include <dlfcn.h>
#include <stdexcept>

namespace tarvo::sheethost {

// Folds only A to Z, whatever the locale; other bytes, such as those of accented UTF-8 letters,
// must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::unique_ptr<AddinLibrary> AddinLibrary::Load(const std::string& path) {
  // RTLD_LOCAL keeps each add-in's symbols (and its copies of static
  // libraries) to itself.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // With RTLD_NOW a missing function shows up here as a load failure, not later in the middle of a
  // macro.
  if (!handle) {
    const char* why = ::dlerror();
    throw std::runtime_error("'" + path +
                             "' cannot be opened as an add-in: " + (why ? why : "unknown error"));
  }
  auto entry =
      reinterpret_cast<tarvo_sheet_addin_macros_fn>(::dlsym(handle, TARVO_SHEET_ADDIN_ENTRY));
  if (!entry) {
    ::dlclose(handle);
    throw std::runtime_error("'" + path + "' is not an add-in: it exports no " +
                             TARVO_SHEET_ADDIN_ENTRY);
  }
  int count = 0;
  const tarvo_macro* table = entry(TARVO_SHEET_ADDIN_ABI_VERSION, &count);
  // A count of zero is accepted: the add-in loads, and Find simply answers nullptr for every name.
  if (!table || count < 0) {
    ::dlclose(handle);
    throw std::runtime_error("'" + path + "' is an add-in for another version of the sheet host");
  }
  return std::unique_ptr<AddinLibrary>(new AddinLibrary(path, table, count));
}

// When names differ only in case, the first entry in the table wins.
const tarvo_macro* AddinLibrary::Find(const std::string& name) const {
  for (int i = 0; i < count_; ++i) {
    // An entry without a function is not a macro (calling it would crash the host).
    if (table_[i].name && table_[i].fn && table_[i].argc >= 0 && SameName(table_[i].name, name)) {
      return &table_[i];
    }
  }
  return nullptr;
}

automation::Variant AddinLibrary::Call(const tarvo_macro& macro,
                                       const std::vector<std::string>& args) const {
  using automation::Variant;
  // Checked before the call because a macro may read as many argv entries as its table entry
  // declares.
  if (static_cast<int>(args.size()) != macro.argc) {
    throw std::runtime_error("The macro '" + std::string(macro.name) + "' takes " +
                             std::to_string(macro.argc) + " argument(s), " +
                             std::to_string(args.size()) + " given");
  }
  std::vector<const char*> argv;
  argv.reserve(args.size());
  // These pointers borrow from args, which outlives the call.
  for (const auto& a : args) argv.push_back(a.c_str());
  const tarvo_value v = macro.fn(static_cast<int>(argv.size()), argv.data());
  switch (v.type) {
    case TARVO_VALUE_EMPTY:
      return Variant();
    case TARVO_VALUE_I2:
      // Narrowing would change the value without notice: 40000 would become -25536. Leaving the
      // switch leads to the throw at the end.
      if (v.integer < -32768 || v.integer > 32767) break;
      return Variant::I2(static_cast<std::int16_t>(v.integer));
    case TARVO_VALUE_I4:
      return Variant::I4(v.integer);
    case TARVO_VALUE_R8:
      return Variant::R8(v.number);
    case TARVO_VALUE_BOOL:
      return Variant::Bool(v.integer != 0);
    case TARVO_VALUE_TEXT:
      // A null text pointer counts as empty text.
      return Variant::Text(v.text ? v.text : "");
    default:
      break;
  }
  throw std::runtime_error("The macro '" + std::string(macro.name) +
                           "' answered a value of an unknown kind (" + std::to_string(v.type) +
                           ")");
}

}  // namespace tarvo::sheethost
