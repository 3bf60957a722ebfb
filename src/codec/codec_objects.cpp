// Automation wrappers of the codec classes: members in the published order of
// _CBase64 and _CGZip, each bound to the C++ member of the same name.
#include "codec/codec_objects.h"

#include "automation/class_builder.h"
#include "automation/identifiers.h"
#include "tarvo/CBase64.h"
#include "tarvo/CGZip.h"

namespace tarvo::codec {

using automation::Args;
using automation::ByRef;
using automation::ByVal;
using automation::ClassBuilder;
using automation::Variant;
using automation::VarType;

// Describes two C++ classes to the automation layer, so that a call made by name with Variant
// arguments ends in an ordinary member call. Each function chains its members onto a ClassBuilder
// and keeps the built factory in a function-local static. The lambdas capture nothing: they get
// the object and the arguments on each call, unpack them by position, and wrap the result in a
// Variant again.
const automation::ClassFactory& CBase64Class() {
  // Every argument is by reference and left unchanged, as published.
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
                    // The Variant made here has to agree with the result type declared above it:
                    // FromBytes for kBytes, where the text methods use Text for kText.
                    return Variant::FromBytes(o.DecodeBase64Byte(a[0].text()));
                  })
          .Method(
              "EncodeBase64Byte", {ByRef("sValue", VarType::kBytes)}, VarType::kText,
              [](CBase64& o, Args& a) { return Variant::Text(o.EncodeBase64Byte(a[0].bytes())); })
          .Build();
  // def has static storage, so the reference stays valid after the return and callers must not
  // free it.
  return *def;
}

// Works like CBase64Class, with properties added: each name is an overloaded member, called
// without an argument to read and with one to write.
const automation::ClassFactory& CGZipClass() {
  // Built on the first call; concurrent first callers wait for it, and if building throws, the
  // next call tries again.
  static const auto def =
      ClassBuilder<CGZip>(automation::kCGZipIds)
          .Method("CompressData", {ByRef("TheData", VarType::kBytes)}, VarType::kI4,
                  [](CGZip& o, Args& a) { return Variant::I4(o.CompressData(a[0].bytes())); })
          .Method("CompressString", {ByRef("TheString", VarType::kText)}, VarType::kI4,
                  [](CGZip& o, Args& a) { return Variant::I4(o.CompressString(a[0].text())); })
          .Method("CompressStringToByte",
                  {ByVal("TheString", VarType::kText), ByRef("TheData", VarType::kBytes)},
                  VarType::kI4,
                  [](CGZip& o, Args& a) {
                    // Indexes follow the parameter list: a[0] is the by-value text, a[1] the
                    // by-reference bytes. Reordering the list means changing the indexes and
                    // accessors too.
                    return Variant::I4(o.CompressStringToByte(a[0].text(), a[1].bytes()));
                  })
          .Method("DecompressData",
                  {ByRef("TheData", VarType::kBytes), ByRef("OrigSize", VarType::kI4)},
                  VarType::kI4,
                  [](CGZip& o, Args& a) {
                    // a[1] is declared kI4 and so is read with i4(), while a[0] is kBytes and read
                    // with bytes().
                    return Variant::I4(o.DecompressData(a[0].bytes(), a[1].i4()));
                  })
          .Method("DecompressString",
                  {ByRef("TheString", VarType::kText), ByRef("OrigSize", VarType::kI4)},
                  VarType::kI4,
                  [](CGZip& o, Args& a) {
                    return Variant::I4(o.DecompressString(a[0].text(), a[1].i4()));
                  })
          .Property(
              "CompressedSize", VarType::kI4,
              [](CGZip& o) { return Variant::I4(o.CompressedSize()); },
              [](CGZip& o, const Variant& v) { o.CompressedSize(v.i4()); })
          .Property(
              "OriginalSize", VarType::kI4, [](CGZip& o) { return Variant::I4(o.OriginalSize()); },
              [](CGZip& o, const Variant& v) { o.OriginalSize(v.i4()); })
          .Enum("CZErrors", {{"Insufficient Buffer", Insufficient_Buffer}})
          .Build();
  return *def;
}

}  // namespace tarvo::codec
