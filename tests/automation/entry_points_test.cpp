// The exported C entry points, called directly (linked in) and through the
// built shared library as a client loads it.
#include "automation/error.h"
#include "automation/identifiers.h"
#include "tarvo/automation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdlib.h>
#include <string>

namespace {

namespace aut = tarvo::automation;

// Drives the C interface first through the copy linked into the test and then through the built
// shared library opened with dlopen. The linked-in tests walk the class list, create objects,
// invoke members and check results, write-back, errors and reference counts. Errors and variants
// received from the library are held in unique_ptr with deleters that call its free functions,
// while objects are released by explicit calls because the returned counts are under test. The
// shared library tests read the ELF symbol table to compare the exported names with the declared
// ones, and check that repeated loads share one state.
struct ErrorDeleter {
  void operator()(tarvo_error* e) const { tarvo_error_free(e); }
};
// unique_ptr skips its deleter for a null pointer, so a holder of a null result makes no call to
// the free function.
struct VariantDeleter {
  void operator()(tarvo_variant* v) const { tarvo_variant_free(v); }
};
using ErrorPtr = std::unique_ptr<tarvo_error, ErrorDeleter>;
using VariantPtr = std::unique_ptr<tarvo_variant, VariantDeleter>;

// Builds the string from pointer and length, so a zero byte inside the text survives. A null
// pointer is turned into "" first because std::string must not be built from null. EXPECT is used
// since ASSERT needs a function returning void.
std::string Text(const tarvo_variant* v) {
  const char* p = nullptr;
  size_t n = 0;
  EXPECT_EQ(tarvo_variant_get_text(v, &p, &n), 1);
  return p == nullptr ? "" : std::string(p, n);
}

std::string Bytes(const tarvo_variant* v) {
  const uint8_t* p = nullptr;
  size_t n = 0;
  EXPECT_EQ(tarvo_variant_get_bytes(v, &p, &n), 1);
  return p == nullptr ? "" : std::string(reinterpret_cast<const char*>(p), n);
}

// Checks the records a client reads before it creates anything. The member count 23 * 2 + 29 is
// 75: 23 properties with a read and a write entry each, plus 29 single entries.
TEST(EntryPoints, TypeLibraryAndClassList) {
  const tarvo_type_library_info* lib = tarvo_type_library();
  EXPECT_STREQ(lib->name, "tarvo_Excel_Report");
  EXPECT_EQ(lib->major, 7);
  EXPECT_EQ(lib->minor, 1);

  // The four public classes in the order clients list them. The report object's ids are
  // the ones its callers already know; the others are this library's own.
  const struct {
    const char* class_name;
    const char* clsid;
    const char* iid;
    size_t members;  // read and write accessors count once each
  } classes[] = {
      {"Czu_Excel_Report", "{1D8F8316-DB4E-469F-AA2D-A0CC07466DE6}",
       "{C1D7C45D-D825-405D-B369-185D178929B3}", 23 * 2 + 29},
      {"clsws_zuRPT_OC4J", "{FEFB2335-CD84-4889-AC4D-A2B26945E26E}",
       "{0B85F9E3-FAB7-47F8-B5EE-2DF39F2CD2A5}", 25},
      {"CBase64", "{CF7BFBBA-7232-4646-ADA8-78EBB426AE07}",
       "{176C8C67-2C4A-426C-B26B-C1CE02E59794}", 4},
      {"CGZip", "{2F343374-6496-435B-9811-D61B0D389192}", "{7B08AAE6-EDEF-4757-893A-7DBA2D35C3F9}",
       9},
  };
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(tarvo_class_count(), std::size(classes));
  for (size_t i = 0; i < std::size(classes); ++i) {
    SCOPED_TRACE(classes[i].class_name);
    const tarvo_class_info* c = tarvo_class_at(i);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->class_name, classes[i].class_name);
    EXPECT_EQ(c->prog_id, std::string("tarvo_Excel_Report.") + classes[i].class_name);
    EXPECT_STREQ(c->clsid, classes[i].clsid);
    EXPECT_EQ(c->interface_name, std::string("_") + classes[i].class_name);
    EXPECT_STREQ(c->iid, classes[i].iid);
    EXPECT_EQ(c->member_count, classes[i].members);
    // Compares pointers, not contents: lookup by name has to return the very record that the index
    // gives.
    EXPECT_EQ(tarvo_find_class(c->prog_id), c);
  }
  EXPECT_EQ(tarvo_class_at(tarvo_class_count()), nullptr);
  // Neither the program id nor the class id depends on case; the lookup by lower-case class id two
  // lines down must find this same record.
  const tarvo_class_info* b64 = tarvo_find_class("TARVO_EXCEL_REPORT.CBASE64");
  ASSERT_NE(b64, nullptr);
  EXPECT_EQ(tarvo_find_class("{cf7bfbba-7232-4646-ada8-78ebb426ae07}"), b64);
  EXPECT_STREQ(b64->interface_name, "_CBase64");
  ASSERT_EQ(b64->member_count, 4u);
  EXPECT_STREQ(b64->members[2].name, "DecodeBase64Byte");
  EXPECT_EQ(b64->members[2].result, TARVO_VT_BYTES);
  ASSERT_EQ(b64->members[2].arg_count, 1u);
  EXPECT_EQ(b64->members[2].args[0].by_ref, 1);

  const tarvo_class_info* gz = tarvo_find_class(aut::kCGZipIds.clsid);
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gz->enum_count, 1u);
  EXPECT_STREQ(gz->enums[0].name, "CZErrors");
  ASSERT_EQ(gz->enums[0].member_count, 1u);
  EXPECT_STREQ(gz->enums[0].members[0].name, "Insufficient Buffer");
  EXPECT_EQ(gz->enums[0].members[0].value, -5);
  EXPECT_EQ(gz->members[6].kind, TARVO_PROPERTY_PUT);
  EXPECT_EQ(tarvo_find_class("tarvo_Excel_Report.Nothing"), nullptr);
}

TEST(EntryPoints, UnknownClassIsAnErrorWithNoObject) {
  // Starts as a made-up non-null pointer, so the null seen after the call proves that the failing
  // create cleared it.
  tarvo_object* obj = reinterpret_cast<tarvo_object*>(0x1);
  tarvo_error* raw = nullptr;
  EXPECT_EQ(tarvo_create("tarvo_Excel_Report.Nothing", &obj, &raw), aut::kErrClassNotRegistered);
  ErrorPtr err(raw);
  EXPECT_EQ(obj, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(tarvo_error_number(err.get()), aut::kErrClassNotRegistered);
  EXPECT_STREQ(tarvo_error_source(err.get()), "tarvo_Excel_Report");
  EXPECT_STREQ(tarvo_error_description(err.get()),
               "Class not registered: tarvo_Excel_Report.Nothing");
}

// A new object starts with one reference, and add_ref and release return the count after the
// change: 2, then 1, then 0. Unloading is refused as long as an object lives. The first check
// needs every object from other tests in the same process to be released, so a test that leaks one
// can make this one fail.
TEST(EntryPoints, ReferenceCountingAndUnload) {
  EXPECT_EQ(tarvo_can_unload_now(), 1);
  tarvo_object* obj = nullptr;
  ASSERT_EQ(tarvo_create(aut::kCBase64Ids.clsid, &obj, nullptr), 0);
  EXPECT_EQ(tarvo_object_class(obj), tarvo_find_class("tarvo_Excel_Report.CBase64"));
  EXPECT_EQ(tarvo_can_unload_now(), 0);
  EXPECT_EQ(tarvo_add_ref(obj), 2u);
  EXPECT_EQ(tarvo_release(obj), 1u);
  EXPECT_EQ(tarvo_can_unload_now(), 0);
  EXPECT_EQ(tarvo_release(obj), 0u);
  EXPECT_EQ(tarvo_can_unload_now(), 1);
}

TEST(EntryPoints, InvokeWritesBackAndReportsErrors) {
  tarvo_object* obj = nullptr;
  ASSERT_EQ(tarvo_create("tarvo_Excel_Report.CGZip", &obj, nullptr), 0);
  VariantPtr data(tarvo_variant_new_text("hello hello", 11));  // coerced to bytes
  // The array lends the variant to the call. The library changes the variant in place, from text
  // to bytes, and data still owns it afterwards.
  tarvo_variant* args[] = {data.get()};
  tarvo_variant* raw = nullptr;
  ASSERT_EQ(tarvo_invoke_by_name(obj, "CompressData", TARVO_METHOD, args, 1, &raw, nullptr), 0);
  VariantPtr result(raw);
  // Starts at -1 so that the 0 checked below must have been written by the getter.
  int32_t code = -1;
  ASSERT_EQ(tarvo_variant_get_i4(result.get(), &code), 1);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(tarvo_variant_type(data.get()), TARVO_VT_BYTES);
  // 78 9C is the usual header of a zlib stream at the default compression level.
  EXPECT_EQ(Bytes(data.get()).substr(0, 2), "\x78\x9C");

  int32_t id = 0;
  ASSERT_EQ(tarvo_get_id_of_name(obj, "originalsize", &id, nullptr), 0);
  EXPECT_EQ(id, 7);
  // The size comes from the earlier CompressData call, so the object keeps state between calls:
  // "hello hello" has 11 bytes.
  ASSERT_EQ(tarvo_invoke(obj, id, TARVO_PROPERTY_GET, nullptr, 0, &raw, nullptr), 0);
  result.reset(raw);
  ASSERT_EQ(tarvo_variant_get_i4(result.get(), &code), 1);
  EXPECT_EQ(code, 11);

  // Each row breaks one thing: an unknown name, a missing argument, a method asked for as a
  // property, and the number 7, which is not a member kind. The last row passes the right number
  // of arguments, so the kind alone is at fault.
  struct Case {
    const char* name;
    int kind;
    size_t count;
    int32_t number;
  } const cases[] = {
      {"NoSuchMember", TARVO_METHOD, 0, aut::kErrUnknownName},
      {"CompressData", TARVO_METHOD, 0, aut::kErrBadParamCount},
      {"CompressData", TARVO_PROPERTY_GET, 0, aut::kErrMemberNotFound},
      {"CompressData", 7, 1, aut::kErrInvalidArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
    const std::string before = Bytes(data.get());
    // Poisoned before each call so that the null check shows the library clearing the result on
    // failure. The compressed bytes in data must also come through unchanged.
    raw = reinterpret_cast<tarvo_variant*>(0x1);
    tarvo_error* e = nullptr;
    EXPECT_EQ(tarvo_invoke_by_name(obj, c.name, c.kind, args, c.count, &raw, &e), c.number);
    ErrorPtr err(e);
    EXPECT_EQ(raw, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(tarvo_error_number(err.get()), c.number);
    EXPECT_NE(std::string(tarvo_error_description(err.get())), "");
    EXPECT_EQ(Bytes(data.get()), before);
  }

  VariantPtr word(tarvo_variant_new_text("many", 4));
  tarvo_variant* put_args[] = {word.get()};
  tarvo_error* e = nullptr;
  // The text cannot be read as a number, so the put is refused. The result pointer may be null
  // here because a put has nothing to return.
  EXPECT_EQ(tarvo_invoke(obj, id, TARVO_PROPERTY_PUT, put_args, 1, nullptr, &e),
            aut::kErrTypeMismatch);
  ErrorPtr err(e);
  EXPECT_STREQ(tarvo_error_source(err.get()), "tarvo_Excel_Report.CGZip");
  EXPECT_EQ(tarvo_release(obj), 0u);
}

// A getter returns 1 when the kind matches exactly and 0 otherwise, without touching the output:
// an I2 is not widened for the I4 getter, and i4 keeps its 99.
TEST(EntryPoints, VariantAccessorsCheckTheKind) {
  VariantPtr i(tarvo_variant_new_i2(-3));
  int16_t i2 = 0;
  int32_t i4 = 99;
  EXPECT_EQ(tarvo_variant_get_i2(i.get(), &i2), 1);
  EXPECT_EQ(i2, -3);
  EXPECT_EQ(tarvo_variant_get_i4(i.get(), &i4), 0);
  EXPECT_EQ(i4, 99);
  VariantPtr t(tarvo_variant_new_text("a\0b", 3));
  EXPECT_EQ(Text(t.get()), std::string("a\0b", 3));
  // Null with a nonzero length yields no variant, whereas null with length 0, as used below for
  // bytes, makes a valid empty one.
  EXPECT_EQ(tarvo_variant_new_text(nullptr, 2), nullptr);
  VariantPtr empty_bytes(tarvo_variant_new_bytes(nullptr, 0));
  EXPECT_EQ(Bytes(empty_bytes.get()), "");
}

// The built library as a client sees it.
class ComponentLibrary : public ::testing::Test {
 protected:
  // RTLD_NOW resolves every undefined function at load time, so a missing dependency shows up here
  // as a null handle and not at the first call.
  static void* Open(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW); }
};

// Names of the symbols that the ELF shared library at `path` defines in its
// dynamic symbol table (what a client can reach with dlsym).
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads exactly size bytes at an absolute offset. A short read sets the stream's fail state,
  // which makes the result false.
  const auto read = [&in](std::uint64_t offset, void* out, std::size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<bool>(in);
  };
  std::set<std::string> names;
  Elf64_Ehdr eh{};
  // A file that is unreadable or not ELF gives an empty set, which cannot equal the declared
  // names. The structures used are the 64-bit ones.
  if (!read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return names;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh{};
    Elf64_Shdr strtab{};
    if (!read(eh.e_shoff + i * sizeof sh, &sh, sizeof sh)) return names;
    if (sh.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link is the index of the section holding its names, so that
    // header is found by the same offset arithmetic as in the loop.
    if (!read(eh.e_shoff + sh.sh_link * sizeof strtab, &strtab, sizeof strtab)) return names;
    std::string strings(strtab.sh_size, '\0');
    if (!read(strtab.sh_offset, strings.data(), strings.size())) return names;
    for (std::uint64_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym{};
      if (!read(sh.sh_offset + off, &sym, sizeof sym)) return names;
      // Undefined entries are imports from other libraries. Offset 0 means no name, and the bound
      // keeps the pointer below inside the loaded string table.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || sym.st_name >= strings.size()) continue;
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Local symbols cannot be reached with dlsym. Unique ones can, and C++ compilers may emit
      // them for static data in templates and inline functions, so they count as exports too.
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      names.insert(strings.c_str() + sym.st_name);
    }
  }
  return names;
}

TEST_F(ComponentLibrary, DefinesExactlyTheDeclaredEntryPoints) {
  // Every function of include/tarvo/automation.h, and nothing else.
  const std::set<std::string> declared = {
      "tarvo_type_library",
      "tarvo_class_count",
      "tarvo_class_at",
      "tarvo_find_class",
      "tarvo_create",
      "tarvo_add_ref",
      "tarvo_release",
      "tarvo_object_class",
      "tarvo_get_id_of_name",
      "tarvo_invoke",
      "tarvo_invoke_by_name",
      "tarvo_variant_new_empty",
      "tarvo_variant_new_i2",
      "tarvo_variant_new_i4",
      "tarvo_variant_new_r8",
      "tarvo_variant_new_bool",
      "tarvo_variant_new_text",
      "tarvo_variant_new_bytes",
      "tarvo_variant_free",
      "tarvo_variant_type",
      "tarvo_variant_get_i2",
      "tarvo_variant_get_i4",
      "tarvo_variant_get_r8",
      "tarvo_variant_get_bool",
      "tarvo_variant_get_text",
      "tarvo_variant_get_bytes",
      "tarvo_error_number",
      "tarvo_error_source",
      "tarvo_error_description",
      "tarvo_error_free",
      "tarvo_register_server",
      "tarvo_unregister_server",
      "tarvo_can_unload_now",
  };
  // Set equality works both ways: a declared function that is not exported fails, and so does an
  // extra exported symbol. A new entry point therefore has to be added to the list above.
  EXPECT_EQ(DefinedDynamicSymbols(TARVO_COMPONENT_LIBRARY), declared);
}

TEST_F(ComponentLibrary, ExportsOnlyTheEntryPoints) {
  void* h = Open(TARVO_COMPONENT_LIBRARY);
  ASSERT_NE(h, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(h, "tarvo_create"), nullptr);
  EXPECT_NE(::dlsym(h, "tarvo_register_server"), nullptr);
  // C++ internals stay hidden, e.g. the coercion and the class table.
  EXPECT_EQ(::dlsym(h, "_ZN5tarvo10automation13PublicClassesEv"), nullptr);
  // The mangled name encodes the parameter types of Coerce. If its signature changes, this string
  // must change with it, or the lookup finds nothing whether or not the function is hidden.
  EXPECT_EQ(::dlsym(h,
                    "_ZN5tarvo10automation6CoerceERKNS0_7VariantENS0_7VarTypeERKNSt7__"
                    "cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
            nullptr);
  ::dlclose(h);
}

TEST_F(ComponentLibrary, LoadingTwiceSharesOneCopy) {
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not the
  // result of c_str().
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo_lib_XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  // The target is made absolute because a relative one would be resolved from the new directory,
  // not from the working directory of the test.
  std::filesystem::create_symlink(std::filesystem::absolute(TARVO_COMPONENT_LIBRARY),
                                  dir / "alias.so");
  void* first = Open(TARVO_COMPONENT_LIBRARY);
  void* second = Open(TARVO_COMPONENT_LIBRARY);
  // The loader recognises the file behind the link as already loaded and returns the same handle,
  // even though the path differs.
  void* alias = Open((dir / "alias.so").string());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, alias);

  // Objects made through either handle count in the same library state.
  using Create = decltype(&tarvo_create);
  using Release = decltype(&tarvo_release);
  using CanUnload = decltype(&tarvo_can_unload_now);
  // The function types are taken from the header's declarations, so the casts follow any change
  // there, while the addresses come from the loaded library.
  auto create = reinterpret_cast<Create>(::dlsym(first, "tarvo_create"));
  auto release = reinterpret_cast<Release>(::dlsym(first, "tarvo_release"));
  auto can_unload = reinterpret_cast<CanUnload>(::dlsym(alias, "tarvo_can_unload_now"));
  tarvo_object* obj = nullptr;
  ASSERT_EQ(create("tarvo_Excel_Report.CBase64", &obj, nullptr), 0);
  EXPECT_EQ(can_unload(), 0);
  EXPECT_EQ(tarvo_can_unload_now(), 1);  // the linked-in copy is a different library
  // The object is released before the handles are closed, since the code that destroys it lives in
  // that library.
  release(obj);
  EXPECT_EQ(can_unload(), 1);
  // Each dlopen added a reference to the shared handle, so it takes three closes to balance them
  // although the pointers are equal.
  for (void* h : {first, second, alias}) ::dlclose(h);
  std::filesystem::remove_all(dir);
}

}  // namespace
