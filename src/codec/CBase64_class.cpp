// Automation wrapper of CBase64: members in the order of _CBase64, each bound
// to the C++ member of the same name.
#include "codec/CBase64_class.h"

#include "automation/class_builder.h"
#include "automation/identifiers.h"
#include "tarvo/CBase64.h"

namespace tarvo::codec {

using automation::Args;
using automation::ByRef;
using automation::ClassBuilder;
using automation::Variant;
using automation::VarType;

const automation::ClassFactory& CBase64Class() {
  // Every argument is declared by reference, as clients pass it, and left
  // unchanged.
  static const auto def =
      ClassBuilder<CBase64>(automation::kCBase64Ids)
          .Method(
              "DecodeBase64String", {ByRef("str2Decode", VarType::kText)}, VarType::kText,
              [](CBase64& o, Args& a) { return Variant::Text(o.DecodeBase64String(a[0].text())); })
          .Method("DecodeBase64StringUnicode", {ByRef("str2Decode", VarType::kText)},
                  VarType::kText,
                  [](CBase64& o, Args& a) {
                    return Variant::Text(o.DecodeBase64StringUnicode(a[0].text()));
                  })
          .Method("DecodeBase64Byte", {ByRef("str2Decode", VarType::kText)}, VarType::kBytes,
                  [](CBase64& o, Args& a) {
                    return Variant::FromBytes(o.DecodeBase64Byte(a[0].text()));
                  })
          .Method(
              "EncodeBase64Byte", {ByRef("sValue", VarType::kBytes)}, VarType::kText,
              [](CBase64& o, Args& a) { return Variant::Text(o.EncodeBase64Byte(a[0].bytes())); })
          .Build();
  return *def;
}

}  // namespace tarvo::codec
