/* C entry points of the component library, the only symbols it exports.
 *
 * A client finds the library of a class in the class registry file, loads it
 * with dlopen and uses these functions (through dlsym) to create objects by
 * CLSID or ProgID, read the type information of the classes, and call members
 * by name or dispatch id. Loading the same library again in a process (dlopen
 * of the same file) returns the same handle, so every object of the process
 * shares one copy of the component's process-wide state.
 *
 * Ownership: every tarvo_object* a function hands out carries one reference,
 * dropped with tarvo_release; the last release destroys the object. Every
 * tarvo_variant* and tarvo_error* handed out belongs to the caller and is freed
 * with tarvo_variant_free / tarvo_error_free. Type information (tarvo_class_info
 * and what it points to) belongs to the library and stays valid while it is
 * loaded.
 *
 * Status: functions that can fail return 0 on success, otherwise the automation
 * error number; when `error` is not NULL it then receives the error with its
 * number, source and description.
 *
 * The component runs every call on the caller's thread; reference counts are
 * atomic, nothing else is locked. */
#ifndef TARVO_AUTOMATION_H_
#define TARVO_AUTOMATION_H_

#include "tarvo/export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of values; the numbers follow the automation variant tags. */
enum {
  TARVO_VT_EMPTY = 0,
  TARVO_VT_I2 = 2,
  TARVO_VT_I4 = 3,
  TARVO_VT_R8 = 5,
  TARVO_VT_TEXT = 8,
  TARVO_VT_BOOL = 11,
  TARVO_VT_VARIANT = 12, /* type information only: any kind */
  TARVO_VT_BYTES = 0x2011
};

/* Kinds of members. */
enum { TARVO_METHOD = 0, TARVO_PROPERTY_GET = 1, TARVO_PROPERTY_PUT = 2 };

typedef struct tarvo_object tarvo_object;
typedef struct tarvo_variant tarvo_variant;
typedef struct tarvo_error tarvo_error;

typedef struct tarvo_arg_info {
  const char* name;
  uint16_t type; /* TARVO_VT_* */
  int by_ref;    /* the member may change it; the change reaches the caller */
  int optional;  /* may be left out at the end; arrives as the empty text */
} tarvo_arg_info;

typedef struct tarvo_member_info {
  const char* name;
  int32_t id; /* dispatch id; a property's read and write share it */
  int kind;   /* TARVO_METHOD, TARVO_PROPERTY_GET, TARVO_PROPERTY_PUT */
  size_t arg_count;
  const tarvo_arg_info* args;
  uint16_t result; /* TARVO_VT_*; TARVO_VT_EMPTY: no result */
} tarvo_member_info;

typedef struct tarvo_enum_member {
  const char* name;
  int32_t value;
} tarvo_enum_member;

typedef struct tarvo_enum_info {
  const char* name;
  size_t member_count;
  const tarvo_enum_member* members;
} tarvo_enum_info;

typedef struct tarvo_class_info {
  const char* class_name;     /* "CBase64" */
  const char* prog_id;        /* "tarvo_Excel_Report.CBase64" */
  const char* clsid;          /* "{...}" */
  const char* interface_name; /* "_CBase64" */
  const char* iid;            /* "{...}" */
  size_t member_count;        /* members in interface order */
  const tarvo_member_info* members;
  size_t enum_count;
  const tarvo_enum_info* enums;
} tarvo_class_info;

typedef struct tarvo_type_library_info {
  const char* name; /* "tarvo_Excel_Report" */
  const char* id;   /* "{...}" */
  uint16_t major;   /* 7 */
  uint16_t minor;   /* 1 */
} tarvo_type_library_info;

/* ---- type information ---- */
TARVO_EXPORT const tarvo_type_library_info* tarvo_type_library(void);
TARVO_EXPORT size_t tarvo_class_count(void);
/* NULL when index >= tarvo_class_count(). */
TARVO_EXPORT const tarvo_class_info* tarvo_class_at(size_t index);
/* The class whose CLSID or ProgID is `name` (any case), or NULL. */
TARVO_EXPORT const tarvo_class_info* tarvo_find_class(const char* name);

/* ---- objects ---- */
/* Creates an object of the class whose CLSID or ProgID is `name`; *object
 * receives it with one reference (NULL on failure). */
TARVO_EXPORT int32_t tarvo_create(const char* name, tarvo_object** object, tarvo_error** error);
/* Return the new reference count. */
TARVO_EXPORT uint32_t tarvo_add_ref(tarvo_object* object);
TARVO_EXPORT uint32_t tarvo_release(tarvo_object* object);
TARVO_EXPORT const tarvo_class_info* tarvo_object_class(const tarvo_object* object);

/* ---- dispatch ---- */
/* Dispatch id of the member called `name` (any case). */
TARVO_EXPORT int32_t tarvo_get_id_of_name(const tarvo_object* object, const char* name, int32_t* id,
                                          tarvo_error** error);
/* Calls member (id, kind) with `args` (arg_count values in declared order,
 * trailing optional ones may be left out). By-reference arguments are updated
 * in place. *result (may be NULL) receives the result, an empty variant for
 * members without one. */
TARVO_EXPORT int32_t tarvo_invoke(tarvo_object* object, int32_t id, int kind,
                                  tarvo_variant* const* args, size_t arg_count,
                                  tarvo_variant** result, tarvo_error** error);
/* tarvo_get_id_of_name followed by tarvo_invoke. */
TARVO_EXPORT int32_t tarvo_invoke_by_name(tarvo_object* object, const char* name, int kind,
                                          tarvo_variant* const* args, size_t arg_count,
                                          tarvo_variant** result, tarvo_error** error);

/* ---- values ---- */
TARVO_EXPORT tarvo_variant* tarvo_variant_new_empty(void);
TARVO_EXPORT tarvo_variant* tarvo_variant_new_i2(int16_t value);
TARVO_EXPORT tarvo_variant* tarvo_variant_new_i4(int32_t value);
TARVO_EXPORT tarvo_variant* tarvo_variant_new_r8(double value);
TARVO_EXPORT tarvo_variant* tarvo_variant_new_bool(int value);
/* UTF-8 text of `size` bytes. */
TARVO_EXPORT tarvo_variant* tarvo_variant_new_text(const char* text, size_t size);
TARVO_EXPORT tarvo_variant* tarvo_variant_new_bytes(const uint8_t* data, size_t size);
TARVO_EXPORT void tarvo_variant_free(tarvo_variant* value);
TARVO_EXPORT uint16_t tarvo_variant_type(const tarvo_variant* value);
/* Read the held value; each returns 0 and leaves *out alone when the kind
 * differs. Text and byte data stay owned by the variant. */
TARVO_EXPORT int tarvo_variant_get_i2(const tarvo_variant* value, int16_t* out);
TARVO_EXPORT int tarvo_variant_get_i4(const tarvo_variant* value, int32_t* out);
TARVO_EXPORT int tarvo_variant_get_r8(const tarvo_variant* value, double* out);
TARVO_EXPORT int tarvo_variant_get_bool(const tarvo_variant* value, int* out);
TARVO_EXPORT int tarvo_variant_get_text(const tarvo_variant* value, const char** text,
                                        size_t* size);
TARVO_EXPORT int tarvo_variant_get_bytes(const tarvo_variant* value, const uint8_t** data,
                                         size_t* size);

/* ---- errors ---- */
TARVO_EXPORT int32_t tarvo_error_number(const tarvo_error* error);
TARVO_EXPORT const char* tarvo_error_source(const tarvo_error* error);
TARVO_EXPORT const char* tarvo_error_description(const tarvo_error* error);
TARVO_EXPORT void tarvo_error_free(tarvo_error* error);

/* ---- server ---- */
/* Writes an entry for every class, served by this library's file, to the class
 * registry file (see the registration notes), replacing older entries of the
 * same ProgIDs or CLSIDs. */
TARVO_EXPORT int32_t tarvo_register_server(tarvo_error** error);
/* Removes every entry served by this library's file. */
TARVO_EXPORT int32_t tarvo_unregister_server(tarvo_error** error);
/* 1 when no object of the library is alive (the library may be unloaded). */
TARVO_EXPORT int tarvo_can_unload_now(void);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_AUTOMATION_H_ */
