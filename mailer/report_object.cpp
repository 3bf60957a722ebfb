// The report object through the component's C entry points.
#include "report_object.h"

#include "automation/registry.h"

#include <utility>

namespace tarvo::mailer {
namespace {

std::string Describe(const loader::ComponentApi& api, tarvo_error* error, std::int32_t status,
                     const std::string& what) {
  std::string text = what + " failed (" + std::to_string(status) + ")";
  if (error != nullptr) {
    text += ": ";
    text += api.tarvo_error_source(error);
    text += ": ";
    text += api.tarvo_error_description(error);
    api.tarvo_error_free(error);
  }
  return text;
}

// Text variants owned for the length of one call.
class TextArguments {
 public:
  explicit TextArguments(const loader::ComponentApi& api) : api_(api) {}
  ~TextArguments() {
    for (tarvo_variant* v : values_) api_.tarvo_variant_free(v);
  }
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
  const loader::ComponentApi& api_;
  std::vector<tarvo_variant*> values_;
};

}  // namespace

std::unique_ptr<ComponentReportObject> ComponentReportObject::Create(
    const std::filesystem::path& registry, std::string* error, const std::string& class_name) {
  const auto reg = automation::ClassRegistry::Load(registry);
  if (!reg) {
    *error =
        "the class registry " + registry.string() + " cannot be read: " + reg.status().message();
    return nullptr;
  }
  const automation::RegistryEntry* entry = reg->Find(class_name);
  if (entry == nullptr) {
    *error = "the class " + class_name + " is not registered in " + registry.string() +
             " (register the library with tarvo_script --register)";
    return nullptr;
  }
  auto loader = std::make_unique<loader::ComponentLoader>();
  const auto loaded = loader->Load(entry->library);
  if (!loaded) {
    *error = "the component library cannot be loaded: " + loaded.status().message();
    return nullptr;
  }
  const loader::ComponentApi* api = *loaded;
  tarvo_object* object = nullptr;
  tarvo_error* err = nullptr;
  if (const std::int32_t status = api->tarvo_create(class_name.c_str(), &object, &err);
      status != 0) {
    *error = Describe(*api, err, status, "creating " + class_name);
    return nullptr;
  }
  return std::unique_ptr<ComponentReportObject>(
      new ComponentReportObject(std::move(loader), api, object));
}

ComponentReportObject::ComponentReportObject(std::unique_ptr<loader::ComponentLoader> loader,
                                             const loader::ComponentApi* api, tarvo_object* object)
    : loader_(std::move(loader)), api_(api), object_(object) {}

ComponentReportObject::~ComponentReportObject() { api_->tarvo_release(object_); }

tarvo_variant* ComponentReportObject::Invoke(const std::string& name, int kind,
                                             const std::vector<std::string>& args,
                                             std::string* error, tarvo_object* target,
                                             Raised* raised) {
  if (target == nullptr) target = object_;
  TextArguments values(*api_);
  for (const std::string& a : args) {
    if (!values.Add(a)) {
      *error = name + ": out of memory";
      return nullptr;
    }
  }
  tarvo_error* err = nullptr;
  std::int32_t id = 0;
  if (const std::int32_t status = api_->tarvo_get_id_of_name(target, name.c_str(), &id, &err);
      status != 0) {
    *error = Describe(*api_, err, status, name);
    return nullptr;
  }
  tarvo_variant* result = nullptr;
  if (const std::int32_t status =
          api_->tarvo_invoke(target, id, kind, values.data(), values.size(), &result, &err);
      status != 0) {
    if (raised != nullptr && err != nullptr) {
      *raised = {api_->tarvo_error_number(err), api_->tarvo_error_description(err)};
    }
    *error = Describe(*api_, err, status, name);
    return nullptr;
  }
  return result;
}

std::optional<std::int32_t> ComponentReportObject::CallNumber(const std::string& method,
                                                              const std::vector<std::string>& args,
                                                              std::string* error) {
  tarvo_variant* result = Invoke(method, TARVO_METHOD, args, error);
  if (result == nullptr) return std::nullopt;
  std::optional<std::int32_t> out;
  std::int16_t i2 = 0;
  std::int32_t i4 = 0;
  int b = 0;
  if (api_->tarvo_variant_get_i2(result, &i2) != 0) {
    out = i2;
  } else if (api_->tarvo_variant_get_i4(result, &i4) != 0) {
    out = i4;
  } else if (api_->tarvo_variant_get_bool(result, &b) != 0) {
    out = b != 0 ? -1 : 0;
  } else {
    *error = method + " answered a value that is not a number (kind " +
             std::to_string(api_->tarvo_variant_type(result)) + ")";
  }
  api_->tarvo_variant_free(result);
  return out;
}

namespace {
std::string TextOf(const loader::ComponentApi& api, tarvo_variant* result, const std::string& name,
                   std::string* error) {
  const char* text = nullptr;
  std::size_t size = 0;
  std::string out;
  if (api.tarvo_variant_get_text(result, &text, &size) != 0) {
    out.assign(text, size);
  } else if (api.tarvo_variant_type(result) != TARVO_VT_EMPTY) {
    *error = name + " answered a value that is not text (kind " +
             std::to_string(api.tarvo_variant_type(result)) + ")";
  }
  api.tarvo_variant_free(result);
  return out;
}
}  // namespace

std::string ComponentReportObject::CallText(const std::string& method, std::string* error) {
  tarvo_variant* result = Invoke(method, TARVO_METHOD, {}, error);
  if (result == nullptr) return {};
  return TextOf(*api_, result, method, error);
}

std::string ComponentReportObject::CallTextWith(const std::string& method,
                                                const std::vector<std::string>& args,
                                                std::string* error) {
  tarvo_variant* result = Invoke(method, TARVO_METHOD, args, error);
  if (result == nullptr) return {};
  return TextOf(*api_, result, method, error);
}

std::string ComponentReportObject::GetText(const std::string& property, std::string* error) {
  tarvo_variant* result = Invoke(property, TARVO_PROPERTY_GET, {}, error);
  if (result == nullptr) return {};
  return TextOf(*api_, result, property, error);
}

std::optional<std::string> ComponentReportObject::ServiceFault(const std::string& wsdl,
                                                               const std::string& char_set,
                                                               std::string* error) {
  static const std::string kQuery = "select char_set from excel_charset";
  // fGet_DB_Value makes the endpoint the current one for every client of the
  // component; the client object then asks the same question and raises the
  // service's fault, which the report object only logs.
  if (tarvo_variant* r =
          Invoke("fGet_DB_Value", TARVO_METHOD, {wsdl, char_set, kQuery, "CHAR_SET"}, error)) {
    api_->tarvo_variant_free(r);
  } else {
    return std::nullopt;
  }
  tarvo_object* client = nullptr;
  tarvo_error* err = nullptr;
  if (const std::int32_t status = api_->tarvo_create(kServiceClientClass, &client, &err);
      status != 0) {
    *error = Describe(*api_, err, status, std::string("creating ") + kServiceClientClass);
    return std::nullopt;
  }
  Raised raised;
  tarvo_variant* r =
      Invoke("wsm_Get_RstZipUnicode", TARVO_METHOD, {kQuery, "0", "0", ""}, error, client, &raised);
  if (r != nullptr) api_->tarvo_variant_free(r);
  api_->tarvo_release(client);
  if (r == nullptr && raised.number == kSoapFaultNumber) return raised.description;
  return std::nullopt;
}

}  // namespace tarvo::mailer
