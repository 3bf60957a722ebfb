// Automation wrapper of CGZip: members in the order of _CGZip, each bound to
// the C++ member of the same name.
#include "codec/CGZip_class.h"

#include "automation/class_builder.h"
#include "automation/identifiers.h"
#include "tarvo/CGZip.h"

namespace tarvo::codec {

using automation::Args;
using automation::ByRef;
using automation::ByVal;
using automation::ClassBuilder;
using automation::Variant;
using automation::VarType;

const automation::ClassFactory& CGZipClass() {
  // Built once, on the first call, and kept for the life of the process, so the returned reference
  // stays valid. The lambdas capture nothing; they act on the object passed in.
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
                    // The text is only read. The byte array is replaced even when zlib returns an
                    // error code, but stays untouched when a size or memory failure gives
                    // Z_MEM_ERROR.
                    return Variant::I4(o.CompressStringToByte(a[0].text(), a[1].bytes()));
                  })
          .Method("DecompressData",
                  {ByRef("TheData", VarType::kBytes), ByRef("OrigSize", VarType::kI4)},
                  VarType::kI4,
                  [](CGZip& o, Args& a) {
                    // OrigSize sets the room for the output: 1000 gives 10 + 1000 + 12 = 1022
                    // bytes, and data that inflates beyond that gives Z_BUF_ERROR. Success sets
                    // both size properties to 0, so a client must read OriginalSize before this
                    // call.
                    return Variant::I4(o.DecompressData(a[0].bytes(), a[1].i4()));
                  })
          .Method("DecompressString",
                  {ByRef("TheString", VarType::kText), ByRef("OrigSize", VarType::kI4)},
                  VarType::kI4,
                  [](CGZip& o, Args& a) {
                    // OrigSize counts Latin-1 bytes, not UTF-8 ones, so "é" counts as 1. The text
                    // is overwritten even when zlib reports an error.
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
