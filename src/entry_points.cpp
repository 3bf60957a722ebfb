// The exported C entry points (include/tarvo/automation.h): a thin adapter from
// opaque handles onto the class table, the dispatcher and the registry. No C++
// exception leaves this file; failures become a status and a tarvo_error.
#include "automation/class_factory.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/identifiers.h"
#include "automation/registry.h"
#include "automation/server.h"
#include "tarvo/automation.h"

#include <atomic>
#include <deque>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace aut = tarvo::automation;

// The C tags are the variant kinds and member kinds themselves.
static_assert(TARVO_VT_EMPTY == static_cast<int>(aut::VarType::kEmpty) &&
              TARVO_VT_I2 == static_cast<int>(aut::VarType::kI2) &&
              TARVO_VT_I4 == static_cast<int>(aut::VarType::kI4) &&
              TARVO_VT_R8 == static_cast<int>(aut::VarType::kR8) &&
              TARVO_VT_TEXT == static_cast<int>(aut::VarType::kText) &&
              TARVO_VT_BOOL == static_cast<int>(aut::VarType::kBool) &&
              TARVO_VT_VARIANT == static_cast<int>(aut::VarType::kVariant) &&
              TARVO_VT_BYTES == static_cast<int>(aut::VarType::kBytes));
// Member kinds are handed out as plain numbers in tarvo_member_info and come back through the kind
// argument of an invoke, so both sides must agree on the values.
static_assert(TARVO_METHOD == static_cast<int>(aut::MemberKind::kMethod) &&
              TARVO_PROPERTY_GET == static_cast<int>(aut::MemberKind::kPropertyGet) &&
              TARVO_PROPERTY_PUT == static_cast<int>(aut::MemberKind::kPropertyPut));

// The C side sees this only as an opaque pointer. Each one is allocated here, and the caller gives
// it back with tarvo_variant_free.
struct tarvo_variant {
  aut::Variant value;
};

// Holds its own copies of the texts, so it stays readable after the exception it was made from is
// gone. The caller frees it with tarvo_error_free.
struct tarvo_error {
  std::int32_t number;
  std::string source;
  std::string description;
};

// A handle starts with one reference, which belongs to the caller of tarvo_create. The count
// covers C references only; C++ code may share the object behind it through the shared_ptr. cls
// points into the static mirror and is not owned.
struct tarvo_object {
  std::atomic<std::uint32_t> refs{1};
  std::shared_ptr<aut::Object> object;
  const tarvo_class_info* cls = nullptr;
};

namespace {

// Source text for errors raised in this adapter; an AutomationError from the layers below keeps
// its own source.
constexpr char kEntrySource[] = "tarvo_Excel_Report";

// Counts handles, not references: a handle with three references counts once. It goes up in
// tarvo_create and down when the last reference is released.
std::atomic<long> g_live_objects{0};

// C mirror of the type information of every public class, built once.
struct TypeInfoMirror {
  std::vector<tarvo_class_info> classes;
  std::deque<std::vector<tarvo_member_info>> members;
  std::deque<std::vector<tarvo_arg_info>> args;
  std::deque<std::vector<tarvo_enum_info>> enums;
  std::deque<std::vector<tarvo_enum_member>> enum_members;
};

// The static is built on the first call, which the language makes safe against concurrent callers,
// and is never changed afterwards. The pointers handed out therefore stay valid until the program
// or library ends.
const TypeInfoMirror& Mirror() {
  static const TypeInfoMirror mirror = [] {
    TypeInfoMirror m;
    for (const aut::ClassFactory* c : aut::PublicClasses()) {
      const aut::ClassInfo& info = c->info();
      // The C structs store raw pointers into these inner vectors. A deque does not move its
      // existing elements when one is added at the end, and each vector is filled completely
      // before its data() is taken, so the pointers hold.
      auto& members = m.members.emplace_back();
      for (const aut::MemberInfo& mi : info.members) {
        auto& args = m.args.emplace_back();
        for (const aut::ArgInfo& a : mi.args) {
          // Names are borrowed from the strings of the ClassInfo, not copied, so the class table
          // must outlive the mirror.
          args.push_back(tarvo_arg_info{a.name.c_str(), static_cast<std::uint16_t>(a.type),
                                        a.by_ref ? 1 : 0, a.optional ? 1 : 0});
        }
        members.push_back(tarvo_member_info{mi.name.c_str(), mi.id, static_cast<int>(mi.kind),
                                            args.size(), args.data(),
                                            static_cast<std::uint16_t>(mi.result)});
      }
      auto& enums = m.enums.emplace_back();
      for (const aut::EnumInfo& e : info.enums) {
        auto& values = m.enum_members.emplace_back();
        for (const auto& [name, value] : e.members) {
          values.push_back(tarvo_enum_member{name.c_str(), value});
        }
        enums.push_back(tarvo_enum_info{e.name.c_str(), values.size(), values.data()});
      }
      m.classes.push_back(tarvo_class_info{info.class_name.c_str(), info.prog_id.c_str(),
                                           info.clsid.c_str(), info.interface_name.c_str(),
                                           info.iid.c_str(), members.size(), members.data(),
                                           enums.size(), enums.data()});
    }
    return m;
  }();
  return mirror;
}

// Returns the number it was given, so a caller can report and return in one statement. If the
// error record itself cannot be allocated, *error becomes null and the status alone tells of the
// failure.
std::int32_t Fail(tarvo_error** error, std::int32_t number, std::string source,
                  std::string description) {
  if (error != nullptr) {
    *error = new (std::nothrow) tarvo_error{number, std::move(source), std::move(description)};
  }
  return number;
}

// Runs `body`, turning any exception into a status and error.
template <class F>
std::int32_t Guard(tarvo_error** error, F&& body) {
  // Clearing the pointer first means that it is null after a success. An error left there from an
  // earlier call is not freed, so the caller must free it beforehand.
  if (error != nullptr) *error = nullptr;
  try {
    body();
    return 0;
  } catch (const aut::AutomationError& e) {
    return Fail(error, e.number(), e.source(), e.description());
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it has to be caught before it to keep its own
    // status.
    return Fail(error, -2147024882, kEntrySource, "Out of memory");
  } catch (const std::exception& e) {
    return Fail(error, aut::kErrFail, kEntrySource, e.what());
  } catch (...) {
    return Fail(error, aut::kErrFail, kEntrySource, "Unexpected failure");
  }
}

// Translates by case instead of casting, so a number outside the three kinds is an invalid
// argument and never becomes an enum value without a meaning.
aut::MemberKind KindFromC(int kind) {
  switch (kind) {
    case TARVO_METHOD:
      return aut::MemberKind::kMethod;
    case TARVO_PROPERTY_GET:
      return aut::MemberKind::kPropertyGet;
    case TARVO_PROPERTY_PUT:
      return aut::MemberKind::kPropertyPut;
  }
  throw aut::AutomationError(aut::kErrInvalidArg, kEntrySource,
                             "Invalid member kind " + std::to_string(kind));
}

// Throws instead of returning a status, so it may be used only inside a body run by Guard.
void Require(bool ok, const char* what) {
  if (!ok) throw aut::AutomationError(aut::kErrInvalidArg, kEntrySource, what);
}

// Path of the file this code was loaded from.
std::string OwnLibraryPath() {
  Dl_info info{};
  // dladdr finds the file that contains a given address, so the address of a function defined here
  // is passed.
  if (::dladdr(reinterpret_cast<void*>(&tarvo_register_server), &info) == 0 ||
      info.dli_fname == nullptr) {
    throw aut::AutomationError(aut::kErrRegistry, kEntrySource,
                               "Cannot find the file of the component library");
  }
  return info.dli_fname;
}

// Common path of both invoke functions: a non-null name selects the member by name and id is
// ignored, otherwise id decides. Arguments are copied in, the member runs on the copies, and the
// copies are written back after it returns. If the member throws, the caller's variants are
// therefore unchanged.
std::int32_t CallMember(tarvo_object* object, const char* name, std::int32_t id, int kind,
                        tarvo_variant* const* args, size_t arg_count, tarvo_variant** result,
                        tarvo_error** error) {
  if (result != nullptr) *result = nullptr;
  std::unique_ptr<tarvo_variant> out;
  const std::int32_t status = Guard(error, [&] {
    Require(object != nullptr, "No object given");
    // A null array is accepted when the count is 0, so a member without arguments needs no dummy
    // array.
    Require(arg_count == 0 || args != nullptr, "No argument array given");
    std::vector<aut::Variant> values;
    values.reserve(arg_count);
    for (size_t i = 0; i < arg_count; ++i) {
      Require(args[i] != nullptr, "An argument is NULL");
      values.push_back(args[i]->value);
    }
    const aut::MemberKind k = KindFromC(kind);
    aut::Variant r = name != nullptr ? aut::InvokeByName(*object->object, name, k, values)
                                     : aut::Invoke(*object->object, id, k, values);
    // All arguments are written back, not just those passed by reference. If the same variant was
    // given twice, the value from the later position remains.
    for (size_t i = 0; i < arg_count; ++i) args[i]->value = std::move(values[i]);
    // The result is allocated inside the guarded body so that running out of memory becomes a
    // status. By then the member has run and the arguments have been updated.
    if (result != nullptr) out = std::make_unique<tarvo_variant>(tarvo_variant{std::move(r)});
  });
  // Ownership passes to the caller only on success; after a failure *result keeps the null set at
  // the start.
  if (status == 0 && result != nullptr) *result = out.release();
  return status;
}

// Constructors of the C interface have no error argument, so a failed allocation is reported as a
// null pointer.
tarvo_variant* NewVariant(aut::Variant v) noexcept {
  try {
    return new tarvo_variant{std::move(v)};
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

const tarvo_type_library_info* tarvo_type_library(void) {
  // Static because the caller receives a pointer to it that must outlast the call.
  static const tarvo_type_library_info info{aut::kTypeLibraryName, aut::kTypeLibraryId,
                                            aut::kTypeLibraryMajor, aut::kTypeLibraryMinor};
  return &info;
}

size_t tarvo_class_count(void) { return Mirror().classes.size(); }

const tarvo_class_info* tarvo_class_at(size_t index) {
  const auto& classes = Mirror().classes;
  // An index at or past the end gives null, so a caller can walk the classes until null comes
  // back.
  return index < classes.size() ? &classes[index] : nullptr;
}

const tarvo_class_info* tarvo_find_class(const char* name) {
  if (name == nullptr) return nullptr;
  const auto classes = aut::PublicClasses();
  const aut::ClassFactory* c = aut::FindClass(classes, name);
  if (c == nullptr) return nullptr;
  for (size_t i = 0; i < classes.size(); ++i) {
    // The position in the class table is used as the index into the mirror. This works because the
    // mirror was built from PublicClasses() in that order, so the order must be the same on every
    // call.
    if (classes[i] == c) return tarvo_class_at(i);
  }
  return nullptr;
}

// The handle is built up inside the guarded body and handed over only when everything succeeded.
// If creating the object throws, the unfinished handle is destroyed, *object stays null and the
// live count is unchanged.
int32_t tarvo_create(const char* name, tarvo_object** object, tarvo_error** error) {
  if (object != nullptr) *object = nullptr;
  std::unique_ptr<tarvo_object> handle;
  const std::int32_t status = Guard(error, [&] {
    Require(name != nullptr && object != nullptr, "No class name or result pointer given");
    const aut::ClassFactory* c = aut::FindClass(aut::PublicClasses(), name);
    if (c == nullptr) {
      throw aut::AutomationError(aut::kErrClassNotRegistered, kEntrySource,
                                 std::string("Class not registered: ") + name);
    }
    handle = std::make_unique<tarvo_object>();
    handle->object = c->Create();
    // The class is looked up again by its class id, whatever form of name the caller used, to get
    // the C description from the mirror.
    handle->cls = tarvo_find_class(c->info().clsid.c_str());
  });
  if (status == 0) {
    g_live_objects.fetch_add(1);
    *object = handle.release();
  }
  return status;
}

uint32_t tarvo_add_ref(tarvo_object* object) {
  if (object == nullptr) return 0;
  // fetch_add returns the count before the addition, so 1 is added: a handle with one reference
  // returns 2. The caller must already hold a reference.
  return object->refs.fetch_add(1) + 1;
}

uint32_t tarvo_release(tarvo_object* object) {
  if (object == nullptr) return 0;
  // The decision uses the value of this one atomic step, so when two threads release the last two
  // references, exactly one of them sees 0 and deletes.
  const std::uint32_t left = object->refs.fetch_sub(1) - 1;
  if (left == 0) {
    // Dropping the handle drops its reference: the object's destruction runs
    // here when no C++ code holds it any more.
    delete object;
    // Lowered after the deletion, so tarvo_can_unload_now does not report 1 while the destructor
    // of the last object is still running library code.
    g_live_objects.fetch_sub(1);
  }
  return left;
}

const tarvo_class_info* tarvo_object_class(const tarvo_object* object) {
  // The description belongs to the static mirror, so the caller does not free it and may keep it
  // after the object is released.
  return object == nullptr ? nullptr : object->cls;
}

int32_t tarvo_get_id_of_name(const tarvo_object* object, const char* name, int32_t* id,
                             tarvo_error** error) {
  // *id is written only when the lookup succeeds; after a failure it holds what the caller put
  // there.
  return Guard(error, [&] {
    Require(object != nullptr && name != nullptr && id != nullptr,
            "No object, name or result pointer given");
    *id = aut::GetIdOfName(object->object->Info(), name);
  });
}

int32_t tarvo_invoke(tarvo_object* object, int32_t id, int kind, tarvo_variant* const* args,
                     size_t arg_count, tarvo_variant** result, tarvo_error** error) {
  // The null name makes CallMember choose the member by id.
  return CallMember(object, nullptr, id, kind, args, arg_count, result, error);
}

int32_t tarvo_invoke_by_name(tarvo_object* object, const char* name, int kind,
                             tarvo_variant* const* args, size_t arg_count, tarvo_variant** result,
                             tarvo_error** error) {
  // A null name must be stopped here, because CallMember would take it as a request for the member
  // with id 0.
  if (name == nullptr) {
    if (result != nullptr) *result = nullptr;
    if (error != nullptr) *error = nullptr;
    return Fail(error, aut::kErrInvalidArg, kEntrySource, "No member name given");
  }
  return CallMember(object, name, 0, kind, args, arg_count, result, error);
}

tarvo_variant* tarvo_variant_new_empty(void) { return NewVariant(aut::Variant()); }
tarvo_variant* tarvo_variant_new_i2(int16_t value) { return NewVariant(aut::Variant::I2(value)); }
tarvo_variant* tarvo_variant_new_i4(int32_t value) { return NewVariant(aut::Variant::I4(value)); }
tarvo_variant* tarvo_variant_new_r8(double value) { return NewVariant(aut::Variant::R8(value)); }
tarvo_variant* tarvo_variant_new_bool(int value) {
  // Any non-zero value counts as true, so 2 is stored as true and read back as 1.
  return NewVariant(aut::Variant::Bool(value != 0));
}
tarvo_variant* tarvo_variant_new_text(const char* text, size_t size) {
  // A null pointer is accepted only together with size 0, which gives an empty text.
  if (text == nullptr && size != 0) return nullptr;
  // The string is built before NewVariant is entered, so its own handler would not catch a failed
  // copy; this one keeps the exception from reaching C code.
  try {
    return NewVariant(aut::Variant::Text(std::string(text == nullptr ? "" : text, size)));
  } catch (...) {
    return nullptr;
  }
}
tarvo_variant* tarvo_variant_new_bytes(const uint8_t* data, size_t size) {
  if (data == nullptr && size != 0) return nullptr;
  try {
    // The bytes are copied, so the caller may free or reuse its buffer after the call.
    return NewVariant(aut::Variant::FromBytes(aut::Bytes(data, data + size)));
  } catch (...) {
    return nullptr;
  }
}
void tarvo_variant_free(tarvo_variant* value) { delete value; }

uint16_t tarvo_variant_type(const tarvo_variant* value) {
  // A null pointer reports the same type as an empty variant, so the type alone does not tell them
  // apart.
  return value == nullptr ? std::uint16_t{TARVO_VT_EMPTY}
                          : static_cast<std::uint16_t>(value->value.type());
}
int tarvo_variant_get_i2(const tarvo_variant* value, int16_t* out) {
  // The getters ask for the exact type and do not convert: a variant made with
  // tarvo_variant_new_i4(5) gives 0 here and *out is left unchanged.
  if (value == nullptr || out == nullptr || value->value.type() != aut::VarType::kI2) return 0;
  *out = value->value.i2();
  return 1;
}
int tarvo_variant_get_i4(const tarvo_variant* value, int32_t* out) {
  if (value == nullptr || out == nullptr || value->value.type() != aut::VarType::kI4) return 0;
  *out = value->value.i4();
  return 1;
}
int tarvo_variant_get_r8(const tarvo_variant* value, double* out) {
  if (value == nullptr || out == nullptr || value->value.type() != aut::VarType::kR8) return 0;
  *out = value->value.r8();
  return 1;
}
int tarvo_variant_get_bool(const tarvo_variant* value, int* out) {
  if (value == nullptr || out == nullptr || value->value.type() != aut::VarType::kBool) return 0;
  *out = value->value.boolean() ? 1 : 0;
  return 1;
}
// The text is lent, not copied: the pointer is good until the variant is freed or its value is
// replaced, which passing it as an argument to an invoke also does. Use the size for the length,
// since the text may contain zero bytes.
int tarvo_variant_get_text(const tarvo_variant* value, const char** text, size_t* size) {
  if (value == nullptr || text == nullptr || size == nullptr ||
      value->value.type() != aut::VarType::kText)
    return 0;
  *text = value->value.text().c_str();
  *size = value->value.text().size();
  return 1;
}
// The pointer is lent under the same terms as for text. For an empty array it may be null although
// the function returns 1, so go by the size.
int tarvo_variant_get_bytes(const tarvo_variant* value, const uint8_t** data, size_t* size) {
  if (value == nullptr || data == nullptr || size == nullptr ||
      value->value.type() != aut::VarType::kBytes)
    return 0;
  *data = value->value.bytes().data();
  *size = value->value.bytes().size();
  return 1;
}

int32_t tarvo_error_number(const tarvo_error* error) {
  return error == nullptr ? 0 : error->number;
}
const char* tarvo_error_source(const tarvo_error* error) {
  // The text belongs to the error and is gone after tarvo_error_free; a null error gives an empty
  // text, so the result can be printed without a check.
  return error == nullptr ? "" : error->source.c_str();
}
const char* tarvo_error_description(const tarvo_error* error) {
  return error == nullptr ? "" : error->description.c_str();
}
// Deleting a null pointer does nothing, so this may also be called after a success.
void tarvo_error_free(tarvo_error* error) { delete error; }

int32_t tarvo_register_server(tarvo_error** error) {
  return Guard(error, [&] {
    const tarvo::base::Status registered =
        aut::RegisterClasses(aut::PublicClasses(), OwnLibraryPath(), aut::RegistryPath());
    // The registry reports failure as a Status, which is turned into an exception here so that
    // Guard fills in the error as for any other entry point.
    if (!registered) {
      throw aut::AutomationError(aut::kErrRegistry, kEntrySource, registered.message());
    }
  });
}

// Entries are selected by the path of the library and not by a list of classes, so the library
// must be at the path under which it was registered.
int32_t tarvo_unregister_server(tarvo_error** error) {
  return Guard(error, [&] {
    const tarvo::base::Status unregistered =
        aut::UnregisterLibrary(OwnLibraryPath(), aut::RegistryPath());
    if (!unregistered) {
      throw aut::AutomationError(aut::kErrRegistry, kEntrySource, unregistered.message());
    }
  });
}

int tarvo_can_unload_now(void) { return g_live_objects.load() == 0 ? 1 : 0; }

}  // extern "C"
