// One add-in loaded into the sheet host: a shared object opened with dlopen
// and the macro table it exports (addin_abi.h). The object stays loaded for
// the life of the host. Threading: the host's one thread only.
#pragma once

#include "addin_abi.h"
#include "tarvo/variant.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvo::sheethost {

class AddinLibrary {
 public:
  // Loads the file. Throws std::runtime_error with the reason (dlopen's
  // message, a missing or incompatible macro table).
  static std::unique_ptr<AddinLibrary> Load(const std::string& path);
  ~AddinLibrary() = default;  // never unloaded: macros may leave state behind

  const std::string& path() const { return path_; }

  // The macro of that name (case-insensitive), or nullptr.
  const tarvo_macro* Find(const std::string& name) const;

  // Calls the macro. Throws std::runtime_error when the argument count does
  // not match or the macro answers a kind that is not defined.
  automation::Variant Call(const tarvo_macro& macro, const std::vector<std::string>& args) const;

 private:
  AddinLibrary(std::string path, const tarvo_macro* table, int count)
      : path_(std::move(path)), table_(table), count_(count) {}

  std::string path_;
  const tarvo_macro* table_;
  int count_;
};

// Case-insensitive comparison of ASCII names (file and macro names).
bool SameName(const std::string& a, const std::string& b);

}  // namespace tarvo::sheethost
