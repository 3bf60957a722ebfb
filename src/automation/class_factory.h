// A public class as the class table and the C entry points see it: its type
// information and a way to make objects.
#pragma once

#include "automation/object.h"

#include <memory>
#include <span>
#include <string_view>

namespace tarvo::automation {

class ClassFactory {
 public:
  virtual ~ClassFactory() = default;

  virtual const ClassInfo& info() const = 0;

  // A new object with one reference. Throws AutomationError when the object
  // cannot be made.
  virtual std::shared_ptr<Object> Create() const = 0;
};

// Every public class of the component, in the order clients list them. Defined by the
// class table (src/classes.cpp, target tarvo_classes).
std::span<const ClassFactory* const> PublicClasses();

// The class in `classes` whose CLSID or ProgID is `name` (any case), or nullptr.
const ClassFactory* FindClass(std::span<const ClassFactory* const> classes, std::string_view name);

}  // namespace tarvo::automation
