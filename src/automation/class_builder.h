// Declaring a class to the automation layer: the names clients use, its members
// in interface order, and one handler per member.
//
// How to wrap a class
// -------------------
// 1. In the class's *_class.cpp, beside the class, describe the interface once,
//    members in their interface order (clients rely on it and on the dispatch
//    ids that follow from it), and bind each member to a lambda on the C++ class:
//
//      #include "automation/class_builder.h"
//      #include "automation/identifiers.h"
//
//      namespace tarvo::webservice {
//      using namespace tarvo::automation;
//
//      const ClassFactory& clsws_zuRPT_OC4J_Class() {
//        static const auto def =
//            ClassBuilder<clsws_zuRPT_OC4J>(kClswsZuRptOc4jIds)
//                .Method("wsm_User_Check",
//                        {ByVal("str_p_UserName", VarType::kText),
//                         ByVal("str_p_PassWord", VarType::kText)},
//                        VarType::kI4,
//                        [](clsws_zuRPT_OC4J& o, Args& a) {
//                          return Variant::I4(o.wsm_User_Check(a[0].text(), a[1].text()));
//                        })
//                .Method("wsm_Get_RstZipUnicode",
//                        {ByVal("str_sSQL", VarType::kText),
//                         OptionalByRef("str_sUser_NO", VarType::kText), ...},
//                        VarType::kText, ...)
//                // ... the other members, in order ...
//                .Build();
//        return *def;
//      }
//      }  // namespace tarvo::webservice
//
//    A handler gets the object and the arguments, one per declared argument,
//    already coerced to the declared kinds (a[0].text(), a[1].i4(), ...; omitted
//    optional ones are ""). It changes by-reference arguments in place (the
//    caller sees the ones it changed) and returns the result (Variant() for
//    none; it is coerced to the declared result kind). It throws AutomationError for an
//    error the caller must see; number, source and description reach the caller
//    unchanged.
//
//    Properties: .Property("m_Overtime", &Czu_Excel_Report::m_Overtime) for a
//    data member (std::string, int16_t, int32_t, bool, double or Bytes) adds the
//    read accessor then the write accessor; .Property(name, kind, getter, setter)
//    does the same with lambdas; .Get(...) and .Put(...) add one accessor each.
//    Read and write share one dispatch id. Ids are given in declaration order,
//    starting at 1.
//
//    Objects are made with T's default constructor, or with the factory given to
//    Build([] { return std::make_unique<T>(...); }). Releasing the last
//    reference destroys the T, so T's destructor is the destruction behaviour.
//
// 2. Declare the function in the class's *_class.h and add it to the class
//    table in src/classes.cpp (one line); tarvo_classes links every layer.
//
// 3. Test the member order and ids against a table of the interface with
//    Info().members, and calls through automation::Invoke (dispatch.h).
//
// Handlers run on the caller's thread; the layer adds no locking.
#pragma once

#include "automation/class_factory.h"
#include "automation/error.h"
#include "automation/identifiers.h"
#include "automation/names.h"
#include "automation/object.h"
#include "tarvo/variant.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvo::automation {

inline ArgInfo ByVal(std::string name, VarType type) {
  return ArgInfo{std::move(name), type, false, false};
}
inline ArgInfo ByRef(std::string name, VarType type) {
  return ArgInfo{std::move(name), type, true, false};
}
inline ArgInfo OptionalByVal(std::string name, VarType type) {
  return ArgInfo{std::move(name), type, false, true};
}
inline ArgInfo OptionalByRef(std::string name, VarType type) {
  return ArgInfo{std::move(name), type, true, true};
}

// Kind and conversions of a C++ data member bound as a property.
template <class M>
struct FieldKind;
template <>
struct FieldKind<std::string> {
  static constexpr VarType kType = VarType::kText;
  static Variant Get(const std::string& v) { return Variant::Text(v); }
  static std::string Put(const Variant& v) { return v.text(); }
};
template <>
struct FieldKind<std::int16_t> {
  static constexpr VarType kType = VarType::kI2;
  static Variant Get(std::int16_t v) { return Variant::I2(v); }
  static std::int16_t Put(const Variant& v) { return v.i2(); }
};
template <>
struct FieldKind<std::int32_t> {
  static constexpr VarType kType = VarType::kI4;
  static Variant Get(std::int32_t v) { return Variant::I4(v); }
  static std::int32_t Put(const Variant& v) { return v.i4(); }
};
template <>
struct FieldKind<bool> {
  static constexpr VarType kType = VarType::kBool;
  static Variant Get(bool v) { return Variant::Bool(v); }
  static bool Put(const Variant& v) { return v.boolean(); }
};
template <>
struct FieldKind<double> {
  static constexpr VarType kType = VarType::kR8;
  static Variant Get(double v) { return Variant::R8(v); }
  static double Put(const Variant& v) { return v.r8(); }
};
template <>
struct FieldKind<Bytes> {
  static constexpr VarType kType = VarType::kBytes;
  static Variant Get(const Bytes& v) { return Variant::FromBytes(v); }
  static Bytes Put(const Variant& v) { return v.bytes(); }
};

template <class T>
class ClassDef;

// One instance of a class built with ClassBuilder: owns the T.
template <class T>
class BuiltObject final : public Object {
 public:
  BuiltObject(std::shared_ptr<const ClassDef<T>> def, std::unique_ptr<T> impl)
      : def_(std::move(def)), impl_(std::move(impl)) {}

  const ClassInfo& Info() const override { return def_->info(); }
  Variant Invoke(const MemberInfo& member, std::vector<Variant>& args) override {
    return def_->Call(member, *impl_, args);
  }
  T& impl() { return *impl_; }

 private:
  std::shared_ptr<const ClassDef<T>> def_;
  std::unique_ptr<T> impl_;
};

// The C++ object behind an automation object of class T, or nullptr when
// `object` is not one.
template <class T>
T* Unwrap(Object& object) {
  auto* built = dynamic_cast<BuiltObject<T>*>(&object);
  return built == nullptr ? nullptr : &built->impl();
}

// Type information plus handlers of a class; made by ClassBuilder::Build.
template <class T>
class ClassDef final : public ClassFactory, public std::enable_shared_from_this<ClassDef<T>> {
 public:
  using Handler = std::function<Variant(T&, Args&)>;
  using Maker = std::function<std::unique_ptr<T>()>;

  ClassDef(ClassInfo info, std::vector<Handler> handlers, Maker maker)
      : info_(std::move(info)), handlers_(std::move(handlers)), maker_(std::move(maker)) {}

  const ClassInfo& info() const override { return info_; }

  std::shared_ptr<Object> Create() const override {
    std::unique_ptr<T> impl;
    try {
      impl = maker_();
    } catch (const AutomationError&) {
      throw;
    } catch (const std::exception& e) {
      throw AutomationError(kErrFail, info_.prog_id,
                            "Cannot create " + info_.class_name + ": " + e.what());
    }
    return std::make_shared<BuiltObject<T>>(this->shared_from_this(), std::move(impl));
  }

  Variant Call(const MemberInfo& member, T& impl, Args& args) const {
    const auto index = static_cast<std::size_t>(&member - info_.members.data());
    if (index >= handlers_.size()) {
      throw AutomationError(
          kErrMemberNotFound, info_.prog_id,
          "Member not found: " + member.name + " is not a member of " + info_.class_name);
    }
    return handlers_[index](impl, args);
  }

 private:
  ClassInfo info_;
  std::vector<Handler> handlers_;  // parallel to info_.members
  Maker maker_;
};

template <class T>
class ClassBuilder {
 public:
  using Handler = typename ClassDef<T>::Handler;

  explicit ClassBuilder(const ClassIds& ids) {
    info_.class_name = ids.class_name;
    info_.prog_id = ids.prog_id;
    info_.clsid = ids.clsid;
    info_.interface_name = ids.interface_name;
    info_.iid = ids.iid;
  }

  ClassBuilder& Method(std::string name, std::vector<ArgInfo> args, VarType result,
                       Handler handler) {
    return Add(std::move(name), MemberKind::kMethod, std::move(args), result, std::move(handler));
  }

  ClassBuilder& Get(std::string name, VarType type, std::function<Variant(T&)> getter) {
    return Add(std::move(name), MemberKind::kPropertyGet, {}, type,
               [getter = std::move(getter)](T& o, Args&) { return getter(o); });
  }

  ClassBuilder& Put(std::string name, VarType type,
                    std::function<void(T&, const Variant&)> setter) {
    return Add(std::move(name), MemberKind::kPropertyPut, {ByVal("value", type)}, VarType::kEmpty,
               [setter = std::move(setter)](T& o, Args& a) {
                 setter(o, a[0]);
                 return Variant();
               });
  }

  ClassBuilder& Property(std::string name, VarType type, std::function<Variant(T&)> getter,
                         std::function<void(T&, const Variant&)> setter) {
    Get(name, type, std::move(getter));
    return Put(std::move(name), type, std::move(setter));
  }

  template <class M>
  ClassBuilder& Property(std::string name, M T::*field) {
    return Property(
        std::move(name), FieldKind<M>::kType, [field](T& o) { return FieldKind<M>::Get(o.*field); },
        [field](T& o, const Variant& v) { o.*field = FieldKind<M>::Put(v); });
  }

  ClassBuilder& Enum(std::string name, std::vector<std::pair<std::string, std::int32_t>> members) {
    info_.enums.push_back(EnumInfo{std::move(name), std::move(members)});
    return *this;
  }

  // Objects made with T's default constructor.
  std::shared_ptr<const ClassDef<T>> Build() {
    if constexpr (std::is_default_constructible_v<T>) {
      return Build([] { return std::make_unique<T>(); });
    } else {
      throw std::logic_error(info_.class_name + " needs a factory");
    }
  }

  std::shared_ptr<const ClassDef<T>> Build(typename ClassDef<T>::Maker maker) {
    return std::make_shared<const ClassDef<T>>(std::move(info_), std::move(handlers_),
                                               std::move(maker));
  }

 private:
  ClassBuilder& Add(std::string name, MemberKind kind, std::vector<ArgInfo> args, VarType result,
                    Handler handler) {
    bool seen_optional = false;
    for (const ArgInfo& a : args) {
      if (a.optional) {
        if (a.type != VarType::kText && a.type != VarType::kVariant)
          throw std::logic_error(name + ": optional arguments must be text or variant");
        seen_optional = true;
      } else if (seen_optional) {
        throw std::logic_error(name + ": optional arguments must come last");
      }
    }
    MemberInfo m;
    m.id = IdFor(name, kind);
    m.name = std::move(name);
    m.kind = kind;
    m.args = std::move(args);
    m.result = result;
    info_.members.push_back(std::move(m));
    handlers_.push_back(std::move(handler));
    return *this;
  }

  // Read and write accessors of one property share an id; a name may appear
  // once per kind.
  DispId IdFor(const std::string& name, MemberKind kind) const {
    DispId next = 1;
    DispId shared = 0;
    for (const MemberInfo& m : info_.members) {
      next = std::max(next, m.id + 1);
      if (!EqualsNoCase(m.name, name)) continue;
      if (m.kind == kind || m.kind == MemberKind::kMethod || kind == MemberKind::kMethod)
        throw std::logic_error(info_.class_name + ": member " + name + " declared twice");
      shared = m.id;
    }
    return shared != 0 ? shared : next;
  }

  ClassInfo info_;
  std::vector<Handler> handlers_;
};

}  // namespace tarvo::automation
