// Running tarvo_script statements.
#include "interpreter.h"

#include "automation/object.h"
#include "automation/registry.h"
#include "tarvo/variant.h"

#include <memory>
#include <vector>

namespace tarvo::script {
namespace {

// Executes a script line by line against objects living in loaded libraries. Run hands each line
// to ParseStatement and the result to Execute, which either works on a class name through
// LibraryFor or on an object stored in objects_. An object is stored together with the entry
// points of its library, since its calls and its release must go through them. Failures take two
// paths: a failed Status ends the run, while errors of creation, lookup or a member go through
// PrintError to the normal output and the next line still runs.
constexpr char kSource[] = "tarvo_script";
// Numbers printed after '!' for failures the interpreter finds itself; errors from a library carry
// the number that library gives.
constexpr std::int32_t kErrClassNotRegistered = -2147221164;
constexpr std::int32_t kErrLibraryNotLoadable = -2147221000;
constexpr std::int32_t kErrRegistryUnreadable = -2147220991;
constexpr std::int32_t kErrOutOfMemory = -2147024882;

const char* TypeName(std::uint16_t type) {
  return automation::TypeName(static_cast<automation::VarType>(type));
}

const char* KindName(int kind) {
  return automation::KindName(static_cast<automation::MemberKind>(kind));
}

// Variants owned by the interpreter while a call runs.
class VariantList {
 public:
  explicit VariantList(const loader::ComponentApi& api) : api_(api) {}
  ~VariantList() {
    // The variants came from this library's constructors, so they go back through the same
    // library's free function.
    for (tarvo_variant* v : items_) api_.tarvo_variant_free(v);
  }
  // A copy would hold the same pointers, and both destructors would free them.
  VariantList(const VariantList&) = delete;
  VariantList& operator=(const VariantList&) = delete;
  // false when the library could not allocate it
  bool Add(const Value& v) {
    tarvo_variant* made = nullptr;
    switch (v.kind) {
      case Value::Kind::kEmpty:
        made = api_.tarvo_variant_new_empty();
        break;
      // Both integer kinds are passed as an I4 variant; the narrower width is not kept.
      case Value::Kind::kI2:
      case Value::Kind::kI4:
        made = api_.tarvo_variant_new_i4(v.integer);
        break;
      case Value::Kind::kBool:
        made = api_.tarvo_variant_new_bool(v.boolean ? 1 : 0);
        break;
      case Value::Kind::kText:
        made = api_.tarvo_variant_new_text(v.data.data(), v.data.size());
        break;
      case Value::Kind::kBytes:
        made = api_.tarvo_variant_new_bytes(reinterpret_cast<const uint8_t*>(v.data.data()),
                                            v.data.size());
        break;
      case Value::Kind::kR8:
        break;  // scripts have no real literals
    }
    // Nothing is added on failure. Variants added earlier stay in the list and are freed by the
    // destructor.
    if (made == nullptr) return false;
    items_.push_back(made);
    return true;
  }
  tarvo_variant* const* data() const { return items_.data(); }
  std::size_t size() const { return items_.size(); }
  tarvo_variant* operator[](std::size_t i) const { return items_[i]; }

 private:
  const loader::ComponentApi& api_;
  std::vector<tarvo_variant*> items_;
};

// Copies the contents out of the variant, so the Value stays usable after the variant is freed. A
// type without a case here returns the Value as it was constructed.
Value ToValue(const loader::ComponentApi& api, const tarvo_variant* v) {
  Value out;
  switch (api.tarvo_variant_type(v)) {
    case TARVO_VT_I2: {
      // The I2 getter writes 16 bits, so it needs its own variable before the value is widened
      // into out.integer.
      std::int16_t i = 0;
      api.tarvo_variant_get_i2(v, &i);
      out.kind = Value::Kind::kI2;
      out.integer = i;
      break;
    }
    case TARVO_VT_I4:
      out.kind = Value::Kind::kI4;
      api.tarvo_variant_get_i4(v, &out.integer);
      break;
    case TARVO_VT_R8:
      out.kind = Value::Kind::kR8;
      api.tarvo_variant_get_r8(v, &out.real);
      break;
    case TARVO_VT_BOOL: {
      int b = 0;
      api.tarvo_variant_get_bool(v, &b);
      out.kind = Value::Kind::kBool;
      out.boolean = b != 0;
      break;
    }
    case TARVO_VT_TEXT: {
      const char* text = nullptr;
      std::size_t size = 0;
      api.tarvo_variant_get_text(v, &text, &size);
      out.kind = Value::Kind::kText;
      // Copying by size, not up to a terminator, keeps NUL characters inside the text.
      out.data.assign(text, size);
      break;
    }
    case TARVO_VT_BYTES: {
      const uint8_t* data = nullptr;
      std::size_t size = 0;
      api.tarvo_variant_get_bytes(v, &data, &size);
      out.kind = Value::Kind::kBytes;
      out.data.assign(reinterpret_cast<const char*>(data), size);
      break;
    }
    default:
      break;
  }
  return out;
}

// Builds text of the form "(a: TYPE, b: optional ref TYPE) -> TYPE". The arrow part is left out
// for an empty result type, so a member with no arguments and no result gives "()".
std::string Signature(const tarvo_member_info& m) {
  std::string s = "(";
  for (std::size_t i = 0; i < m.arg_count; ++i) {
    const tarvo_arg_info& a = m.args[i];
    if (i > 0) s += ", ";
    s += a.name;
    s += ": ";
    if (a.optional) s += "optional ";
    if (a.by_ref) s += "ref ";
    s += TypeName(a.type);
  }
  s += ")";
  if (m.result != TARVO_VT_EMPTY) {
    s += " -> ";
    s += TypeName(m.result);
  }
  return s;
}

// Both id and kind must match, so entries sharing an id but differing in kind are kept apart.
// Returns nullptr for a null class or no match; otherwise the pointer refers into the class's own
// member table.
const tarvo_member_info* FindMember(const tarvo_class_info* cls, std::int32_t id, int kind) {
  if (cls == nullptr) return nullptr;
  for (std::size_t i = 0; i < cls->member_count; ++i) {
    if (cls->members[i].id == id && cls->members[i].kind == kind) return &cls->members[i];
  }
  return nullptr;
}

}  // namespace

Interpreter::Interpreter(std::ostream& out, std::ostream& err, std::filesystem::path registry)
    : out_(out), err_(err), registry_(std::move(registry)) {}

Interpreter::~Interpreter() {
  // This body runs before the members are destroyed, so the objects are released while loader_
  // still exists.
  for (auto& [name, named] : objects_) named.api->tarvo_release(named.object);
}

int Interpreter::Run(std::istream& in, const std::string& source_name) {
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Editors on other systems may start a UTF-8 file with a byte order mark.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    auto st = ParseStatement(line);
    // A line that fails to parse and one that names an unknown object are reported and end the run
    // in the same way.
    const base::Status ran = st ? Execute(*st) : st.status();
    if (!ran) {
      // Flushing first puts the results of earlier lines ahead of the message when both streams go
      // to the same place.
      out_.flush();
      err_ << kSource << ": " << source_name << ":" << number << ": " << ran.message() << '\n';
      return kExitBadScript;
    }
  }
  out_.flush();
  if (in.bad()) {
    // A read error must not look like the end of a script that ran through.
    err_ << kSource << ": " << source_name << ": read error after line " << number << '\n';
    return kExitFailure;
  }
  return kExitOk;
}

base::Status Interpreter::Execute(const Statement& st) {
  using Verb = Statement::Verb;
  // These verbs need no existing object, so they are handled before the lookup below. With "new",
  // st.object may well be a name not seen before.
  switch (st.verb) {
    case Verb::kNone:
      return {};
    case Verb::kNew:
      New(st);
      return {};
    case Verb::kMembers:
      Members(st);
      return {};
    default:
      break;
  }
  auto it = objects_.find(st.object);
  if (it == objects_.end()) {
    return base::Status::InvalidArgument("unknown object name '" + st.object + "'");
  }
  switch (st.verb) {
    case Verb::kCall:
      Invoke(it->second, st, TARVO_METHOD);
      break;
    case Verb::kGet:
      Invoke(it->second, st, TARVO_PROPERTY_GET);
      break;
    case Verb::kPut:
      Invoke(it->second, st, TARVO_PROPERTY_PUT);
      break;
    case Verb::kRelease:
      // The release has to come before the erase, which destroys the record holding both pointers.
      it->second.api->tarvo_release(it->second.object);
      objects_.erase(it);
      break;
    default:
      break;
  }
  return {};
}

// Goes from class name to registry entry to loaded library, and prints a different error number
// for each step that can fail.
const loader::ComponentApi* Interpreter::LibraryFor(const std::string& class_name) {
  // The registry is loaded again on each call, not kept between statements.
  const auto reg = automation::ClassRegistry::Load(registry_);
  if (!reg) {
    PrintError(kErrRegistryUnreadable, kSource, reg.status().message());
    return nullptr;
  }
  const automation::RegistryEntry* entry = reg->Find(class_name);
  if (entry == nullptr) {
    PrintError(kErrClassNotRegistered, kSource,
               "Class not registered: " + class_name + " (registry " + registry_.string() + ")");
    return nullptr;
  }
  const auto api = loader_.Load(entry->library);
  if (!api) {
    PrintError(kErrLibraryNotLoadable, kSource, api.status().message());
    return nullptr;
  }
  // New stores this pointer beside the object for later calls, so it must stay valid as long as
  // the object is held; loader_ is a member for that reason.
  return *api;
}

void Interpreter::New(const Statement& st) {
  const loader::ComponentApi* api = LibraryFor(st.target);
  if (api == nullptr) return;
  tarvo_object* object = nullptr;
  tarvo_error* error = nullptr;
  // The new object is created before the old one of the same name is touched, so a failed "new"
  // leaves the name bound to its previous object.
  if (api->tarvo_create(st.target.c_str(), &object, &error) != 0) {
    PrintError(*api, error);
    return;
  }
  // A name given again names the new object; the old one is released.
  if (auto it = objects_.find(st.object); it != objects_.end()) {
    it->second.api->tarvo_release(it->second.object);
    it->second = Named{api, object};
  } else {
    objects_.emplace(st.object, Named{api, object});
  }
}

void Interpreter::Members(const Statement& st) {
  const loader::ComponentApi* api = LibraryFor(st.target);
  if (api == nullptr) return;
  const tarvo_class_info* cls = api->tarvo_find_class(st.target.c_str());
  // The registry entry alone does not prove that the library has the class, so the library's own
  // answer is checked too.
  if (cls == nullptr) {
    PrintError(kErrClassNotRegistered, kSource,
               "Class not registered: " + st.target + " is not served by " + api->path);
    return;
  }
  for (std::size_t i = 0; i < cls->member_count; ++i) {
    const tarvo_member_info& m = cls->members[i];
    out_ << m.name << ' ' << KindName(m.kind) << ' ' << m.id << ' ' << Signature(m) << '\n';
  }
}

// Resolves the member name to an id, turns the script values into variants, makes the call and
// prints what came back. An error at any of these steps is printed and ends only this statement.
void Interpreter::Invoke(const Named& named, const Statement& st, int kind) {
  const loader::ComponentApi& api = *named.api;
  tarvo_error* error = nullptr;
  std::int32_t id = 0;
  if (api.tarvo_get_id_of_name(named.object, st.target.c_str(), &id, &error) != 0) {
    PrintError(api, error);
    return;
  }
  // The list lives until the function returns: the by-reference values are read back from these
  // same variants after the call, and each return path frees them.
  VariantList args(api);
  for (const Value& v : st.args) {
    if (!args.Add(v)) {
      PrintError(kErrOutOfMemory, kSource, "Out of memory");
      return;
    }
  }
  tarvo_variant* raw_result = nullptr;
  if (api.tarvo_invoke(named.object, id, kind, args.data(), args.size(), &raw_result, &error) !=
      0) {
    PrintError(api, error);
    return;
  }
  // Owns the result from here on, so the early return for a property put below frees it as well.
  std::unique_ptr<tarvo_variant, decltype(api.tarvo_variant_free)> result(raw_result,
                                                                          api.tarvo_variant_free);
  if (kind == TARVO_PROPERTY_PUT) return;
  out_ << "= " << FormatValue(ToValue(api, result.get())) << '\n';
  if (kind != TARVO_METHOD) return;
  // The statement does not say which arguments are by reference, so the flags come from the
  // object's class. If no member matches, no "&K" lines are printed.
  const tarvo_member_info* m = FindMember(api.tarvo_object_class(named.object), id, kind);
  // Bounded by both counts, since the script may give a different number of arguments than the
  // member declares. With two arguments and only the second by reference, i is 1 and the line
  // starts with "&2 = ".
  for (std::size_t i = 0; m != nullptr && i < args.size() && i < m->arg_count; ++i) {
    if (m->args[i].by_ref) {
      out_ << '&' << (i + 1) << " = " << FormatValue(ToValue(api, args[i])) << '\n';
    }
  }
}

void Interpreter::PrintError(std::int32_t number, const std::string& source,
                             const std::string& text) {
  // One line per error, so a description with line breaks shows them escaped.
  out_ << "! " << number << ' ' << EscapeText(source, false) << ": " << EscapeText(text, false)
       << '\n';
}

// Takes over the error and frees it, so callers must not use it afterwards. The strings belong to
// the error and are therefore printed before the free.
void Interpreter::PrintError(const loader::ComponentApi& api, tarvo_error* error) {
  if (error == nullptr) {
    PrintError(kErrOutOfMemory, kSource, "The call failed and no error was returned");
    return;
  }
  PrintError(api.tarvo_error_number(error), api.tarvo_error_source(error),
             api.tarvo_error_description(error));
  api.tarvo_error_free(error);
}

}  // namespace tarvo::script
