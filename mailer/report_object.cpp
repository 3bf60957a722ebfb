// The report object through the component's C entry points.
#include "report_object.h"

#include "automation/registry.h"

#include <utility>

namespace tarvo::mailer {
namespace {

// The failure of a C entry point that answered `status` (not 0) and may have
// raised `error` (freed here): a SOAP fault for the service client's fault,
// else a transport failure.
base::Status Failed(const loader::ComponentApi& api, tarvo_error* error, std::int32_t status,
                    const std::string& what) {
  std::string text = what + " failed (" + std::to_string(status) + ")";
  bool fault = false;
  // A status other than 0 can come without an error object; the message then ends after the status
  // and the failure counts as transport. With one, the text reads "NAME failed (STATUS): SOURCE:
  // DESCRIPTION".
  if (error != nullptr) {
    fault = api.tarvo_error_number(error) == kSoapFaultNumber;
    text += ": ";
    text += api.tarvo_error_source(error);
    text += ": ";
    text += api.tarvo_error_description(error);
    // Freed only after its number and texts have been used; the texts are copied into the message
    // above.
    api.tarvo_error_free(error);
  }
  return fault ? base::Status::SoapFault(std::move(text))
               : base::Status::Transport(std::move(text));
}

// Text variants owned for the length of one call.
class TextArguments {
 public:
  explicit TextArguments(const loader::ComponentApi& api) : api_(api) {}
  ~TextArguments() {
    // Runs on every way out of Invoke, so a failure halfway through the arguments still frees
    // those already made.
    for (tarvo_variant* v : values_) api_.tarvo_variant_free(v);
  }
  // A copy would hold the same pointers and free them a second time.
  TextArguments(const TextArguments&) = delete;
  TextArguments& operator=(const TextArguments&) = delete;
  // false when the library could not allocate the value
  bool Add(const std::string& text) {
    tarvo_variant* v = api_.tarvo_variant_new_text(text.data(), text.size());
    if (v == nullptr) return false;
    values_.push_back(v);
    return true;
  }
  tarvo_variant* const* data() const { return values_.data(); }
  std::size_t size() const { return values_.size(); }

 private:
  // Held by reference, so the function table has to outlive this object.
  const loader::ComponentApi& api_;
  std::vector<tarvo_variant*> values_;
};

}  // namespace

base::Result<std::unique_ptr<ComponentReportObject>> ComponentReportObject::Create(
    const std::filesystem::path& registry, const std::string& class_name) {
  const auto reg = automation::ClassRegistry::Load(registry);
  if (!reg) {
    return base::Status::Io("the class registry " + registry.string() +
                            " cannot be read: " + reg.status().message());
  }
  const automation::RegistryEntry* entry = reg->Find(class_name);
  if (entry == nullptr) {
    return base::Status::NotFound("the class " + class_name + " is not registered in " +
                                  registry.string() +
                                  " (register the library with tarvo_script --register)");
  }
  // Held by a local owner until the object exists, so every early return below also destroys the
  // loader.
  auto loader = std::make_unique<loader::ComponentLoader>();
  const auto loaded = loader->Load(entry->library);
  if (!loaded) {
    return base::Status::NotFound("the component library cannot be loaded: " +
                                  loaded.status().message());
  }
  const loader::ComponentApi* api = *loaded;
  tarvo_object* object = nullptr;
  tarvo_error* err = nullptr;
  if (const std::int32_t status = api->tarvo_create(class_name.c_str(), &object, &err);
      status != 0) {
    // The return value is built before the local loader is destroyed, so Failed still reads and
    // frees the error while the loader is alive.
    return Failed(*api, err, status, "creating " + class_name);
  }
  // The constructor is private, which rules out std::make_unique here. The new object takes over
  // both the loader and the component object.
  return std::unique_ptr<ComponentReportObject>(
      new ComponentReportObject(std::move(loader), api, object));
}

ComponentReportObject::ComponentReportObject(std::unique_ptr<loader::ComponentLoader> loader,
                                             const loader::ComponentApi* api, tarvo_object* object)
    : loader_(std::move(loader)), api_(api), object_(object) {}

// The body runs before the members are destroyed, so the object is released through the library
// while loader_ still exists. Releasing it after the loader would break that order.
ComponentReportObject::~ComponentReportObject() { api_->tarvo_release(object_); }

// Calls a member in two steps, as automation clients do: the name is turned into an id on the
// target, then the id is invoked with the arguments as text variants. CallNumber, CallTextWith,
// GetText and ServiceFault all go through here and own the variant they get back.
base::Result<tarvo_variant*> ComponentReportObject::Invoke(const std::string& name, int kind,
                                                           const std::vector<std::string>& args,
                                                           tarvo_object* target, Raised* raised) {
  if (target == nullptr) target = object_;
  TextArguments values(*api_);
  for (const std::string& a : args) {
    if (!values.Add(a)) return base::Status::Transport(name + ": out of memory");
  }
  tarvo_error* err = nullptr;
  std::int32_t id = 0;
  if (const std::int32_t status = api_->tarvo_get_id_of_name(target, name.c_str(), &id, &err);
      status != 0) {
    const base::Status failed = Failed(*api_, err, status, name);
    // Failed frees the error and builds the text, but its kind is dropped: a failed name lookup is
    // reported as not found whatever error came with it.
    return base::Status::NotFound(failed.message());
  }
  tarvo_variant* result = nullptr;
  if (const std::int32_t status =
          api_->tarvo_invoke(target, id, kind, values.data(), values.size(), &result, &err);
      status != 0) {
    // Must come before Failed, which frees err. If no error object was raised, *raised keeps its
    // initial values, and ServiceFault relies on the number then being 0.
    if (raised != nullptr && err != nullptr) {
      *raised = {api_->tarvo_error_number(err), api_->tarvo_error_description(err)};
    }
    return Failed(*api_, err, status, name);
  }
  return result;
}

base::Result<std::int32_t> ComponentReportObject::CallNumber(const std::string& method,
                                                             const std::vector<std::string>& args) {
  const auto result = Invoke(method, TARVO_METHOD, args);
  if (!result) return result.status();
  std::optional<std::int32_t> out;
  std::int16_t i2 = 0;
  std::int32_t i4 = 0;
  int b = 0;
  // The variant getters answer nonzero on success, the reverse of the calls in Invoke, where 0
  // means success. The kinds are tried in turn until one fits.
  if (api_->tarvo_variant_get_i2(*result, &i2) != 0) {
    out = i2;
  } else if (api_->tarvo_variant_get_i4(*result, &i4) != 0) {
    out = i4;
  } else if (api_->tarvo_variant_get_bool(*result, &b) != 0) {
    // True becomes -1, the automation convention, so a caller sees the same number whether a
    // member answers a boolean or a 16-bit -1.
    out = b != 0 ? -1 : 0;
  }
  // Read before the variant is freed, because the error message below still needs it.
  const int type = api_->tarvo_variant_type(*result);
  api_->tarvo_variant_free(*result);
  if (!out) {
    return base::Status::Corruption(method + " answered a value that is not a number (kind " +
                                    std::to_string(type) + ")");
  }
  return *out;
}

namespace {
// The text of `result` (freed here); empty for an empty value.
base::Result<std::string> TextOf(const loader::ComponentApi& api, tarvo_variant* result,
                                 const std::string& name) {
  const char* text = nullptr;
  std::size_t size = 0;
  std::optional<std::string> out;
  if (api.tarvo_variant_get_text(result, &text, &size) != 0) {
    // Copied by length while the variant is alive, so the string does not depend on the variant's
    // memory after the free below.
    out.emplace(text, size);
  } else if (api.tarvo_variant_type(result) == TARVO_VT_EMPTY) {
    // Sets out to an empty string, which differs from leaving it unset: unset means the answer was
    // of another kind and ends as a corruption failure.
    out.emplace();
  }
  const int type = api.tarvo_variant_type(result);
  api.tarvo_variant_free(result);
  if (!out) {
    return base::Status::Corruption(name + " answered a value that is not text (kind " +
                                    std::to_string(type) + ")");
  }
  return std::move(*out);
}
}  // namespace

base::Result<std::string> ComponentReportObject::CallText(const std::string& method) {
  return CallTextWith(method, {});
}

base::Result<std::string> ComponentReportObject::CallTextWith(
    const std::string& method, const std::vector<std::string>& args) {
  const auto result = Invoke(method, TARVO_METHOD, args);
  if (!result) return result.status();
  return TextOf(*api_, *result, method);
}

base::Result<std::string> ComponentReportObject::GetText(const std::string& property) {
  const auto result = Invoke(property, TARVO_PROPERTY_GET, {});
  if (!result) return result.status();
  return TextOf(*api_, *result, property);
}

// Works in two calls whose order matters: the first goes through the report object and selects the
// endpoint, the second repeats the query on a client object created for this check. An endpoint
// that fails the first call is reported as a failure, and no client is created.
base::Result<std::optional<std::string>> ComponentReportObject::ServiceFault(
    const std::string& wsdl, const std::string& char_set) {
  static const std::string kQuery = "select char_set from excel_charset";
  // fGet_DB_Value makes the endpoint the current one for every client of the
  // component; the client object then asks the same question and raises the
  // service's fault, which the report object only logs.
  const auto current = Invoke("fGet_DB_Value", TARVO_METHOD, {wsdl, char_set, kQuery, "CHAR_SET"});
  if (!current) return current.status();
  // The answer itself is not used; the call was made for its effect on the current endpoint.
  api_->tarvo_variant_free(*current);
  tarvo_object* client = nullptr;
  tarvo_error* err = nullptr;
  if (const std::int32_t status = api_->tarvo_create(kServiceClientClass, &client, &err);
      status != 0) {
    return Failed(*api_, err, status, std::string("creating ") + kServiceClientClass);
  }
  Raised raised;
  const auto r =
      Invoke("wsm_Get_RstZipUnicode", TARVO_METHOD, {kQuery, "0", "0", ""}, client, &raised);
  // The result and the client are both released here, ahead of the three returns, so none of them
  // has to clean up.
  if (r) api_->tarvo_variant_free(*r);
  api_->tarvo_release(client);
  if (r) return std::optional<std::string>();
  // Only this error number counts as a refusal and gives the fault text. Any other error, or a
  // failure before the member ran, leaves a different number and is returned as a failed question.
  if (raised.number == kSoapFaultNumber) return std::optional<std::string>(raised.description);
  return r.status();
}

}  // namespace tarvo::mailer
