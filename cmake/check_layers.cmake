# Checks every #include "..." line of the component, the programs and their
# tests against the layer table below, and fails on an include that goes up a
# layer or across into a folder that is not below it.
#
#   cmake -DROOT=<source tree> -P cmake/check_layers.cmake
#
# The layers of src/, bottom to top: a folder may include its own headers and
# those of the folders before it in this list.
set(layers
  src/base
  src/automation
  src/codec
  src/store
  src/webservice
  src/sync
  src/excel
  src/engine
  src/ui/dialogs)
# Folders outside the layer list, each with the folders it may include besides
# its own. The top of src/ (the class table) composes every layer.
set(allowed_src ${layers} include)
set(allowed_include include)
set(allowed_loader include src/base)
set(allowed_tools/script include src/base src/automation loader)
set(allowed_mailer include src/base src/automation loader)
# tarvo_admin works on an installation through the store, as the dialogs do.
set(allowed_admin include src/base src/automation src/codec src/store src/webservice src/sync loader)
set(allowed_sheethost include src/base src/automation src/excel)
set(allowed_addin include src/base src/automation src/codec src/store src/webservice sheethost)
set(allowed_service include src/base src/codec)
set(folders src include loader tools/script mailer admin sheethost addin service)

# The tests: tests/<name> holds the tests of one folder of the table and may
# include what that folder may, the folder itself, the test headers of those
# folders (tests/<name>/...) and tests/support, which every test may use. A
# test's include without a folder names a file beside it; else the check finds
# the folder of the table that holds a header of that name.
set(mirror_tests/base src/base)
set(mirror_tests/automation src/automation)
set(mirror_tests/codec src/codec)
set(mirror_tests/store src/store)
set(mirror_tests/webservice src/webservice)
set(mirror_tests/sync src/sync)
set(mirror_tests/excel src/excel)
set(mirror_tests/engine src/engine)
set(mirror_tests/ui/dialogs src/ui/dialogs)
set(mirror_tests/include include)
set(mirror_tests/loader loader)
set(mirror_tests/script tools/script)
set(mirror_tests/service service)
set(mirror_tests/sheethost sheethost)
set(mirror_tests/addin addin)
set(mirror_tests/mailer mailer)
set(mirror_tests/admin admin)
set(test_folders tests/base tests/automation tests/codec tests/store tests/webservice tests/sync
    tests/excel tests/engine tests/ui/dialogs tests/include tests/loader tests/script tests/service
    tests/sheethost tests/addin tests/mailer tests/admin)
# What several test folders share: temporary folders, the real report service,
# the workbook reader.
set(allowed_tests/support include src/base src/codec)
# tests/layers holds trees that fail this check on purpose; it is not scanned.
set(scanned ${folders} ${test_folders} tests/support)

# Each public header belongs to the layer that implements it; the automation
# API, the export macro and the variant type belong to every layer.
set(owner_tarvo/CBase64.h src/codec)
set(owner_tarvo/CGZip.h src/codec)
set(owner_tarvo/clsws_zuRPT_OC4J.h src/webservice)
set(owner_tarvo/Czu_Excel_Report.h src/engine)
set(owner_tarvo/automation.h include)
set(owner_tarvo/export.h include)
set(owner_tarvo/variant.h include)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT (the source tree) is not set")
endif()

# The folder whose headers an include names: the longest folder of the table
# that the path starts with, "src/" implied, a test folder standing for the
# folder it tests; empty for an include of the same folder ("value.h") or of a
# folder outside the table.
function(include_target path out)
  set(result "")
  if(path MATCHES "^tarvo/")
    if(DEFINED owner_${path})
      set(result ${owner_${path}})
    else()
      set(result "unknown public header")
    endif()
  else()
    set(best_length 0)
    foreach(folder IN LISTS layers folders test_folders ITEMS tests/support)
      string(REGEX REPLACE "^src/" "" short ${folder})
      foreach(prefix IN ITEMS ${folder} ${short})
        string(LENGTH "${prefix}/" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if(head STREQUAL "${prefix}/" AND length GREATER best_length AND NOT prefix STREQUAL "src")
          set(result ${folder})
          if(DEFINED mirror_${folder})
            set(result ${mirror_${folder}})
          endif()
          set(best_length ${length})
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The folders a folder of the table (not a test folder) may include besides
# its own.
function(allowed_for folder out)
  set(allowed "")
  list(FIND layers "${folder}" index)
  if(index GREATER_EQUAL 0)
    if(index GREATER 0)
      math(EXPR last "${index} - 1")
      foreach(i RANGE 0 ${last})
        list(GET layers ${i} below)
        list(APPEND allowed ${below})
      endforeach()
    endif()
    list(APPEND allowed include)
  elseif(folder)
    set(allowed ${allowed_${folder}})
  endif()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

# The folder of the table that holds a file, and the folders it may include.
function(file_folder rel folder_out allowed_out)
  set(folder "")
  set(best_length 0)
  foreach(candidate IN LISTS layers scanned)
    string(LENGTH "${candidate}/" length)
    string(SUBSTRING "${rel}" 0 ${length} head)
    if(head STREQUAL "${candidate}/" AND length GREATER best_length)
      set(folder ${candidate})
      set(best_length ${length})
    endif()
  endforeach()
  if(DEFINED mirror_${folder})
    allowed_for(${mirror_${folder}} allowed)
    list(APPEND allowed ${mirror_${folder}} tests/support)
  else()
    allowed_for("${folder}" allowed)
  endif()
  set(${folder_out} "${folder}" PARENT_SCOPE)
  set(${allowed_out} "${allowed}" PARENT_SCOPE)
endfunction()

# Where each header of the table's folders lives, by file name, for the
# tests' includes without a folder.
foreach(top IN LISTS folders ITEMS tests/support)
  file(GLOB_RECURSE headers RELATIVE ${ROOT} ${ROOT}/${top}/*.h)
  foreach(rel IN LISTS headers)
    file_folder(${rel} folder allowed)
    get_filename_component(name ${rel} NAME)
    list(APPEND where_${name} ${folder})
  endforeach()
endforeach()

set(violations "")
foreach(top IN LISTS scanned)
  if(NOT IS_DIRECTORY ${ROOT}/${top})
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${ROOT}
       ${ROOT}/${top}/*.h ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.c ${ROOT}/${top}/*.inc)
  foreach(rel IN LISTS sources)
    file_folder(${rel} folder allowed)
    if(NOT folder)
      continue()
    endif()
    get_filename_component(dir ${rel} DIRECTORY)
    file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" path "${line}")
      include_target("${path}" target)
      if(NOT path MATCHES "/" AND rel MATCHES "^tests/" AND NOT EXISTS ${ROOT}/${dir}/${path})
        # A header found through another folder's include path.
        set(target "")
        foreach(holder IN LISTS where_${path})
          list(FIND allowed "${holder}" found)
          if(found GREATER_EQUAL 0 OR holder STREQUAL folder)
            set(target "")
            break()
          endif()
          if(NOT target)
            set(target ${holder})
          endif()
        endforeach()
      endif()
      if(NOT target OR target STREQUAL folder)
        continue()
      endif()
      list(FIND allowed "${target}" found)
      if(found LESS 0)
        list(APPEND violations "${rel}: #include \"${path}\" reaches ${target}, which ${folder} may not include")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes that go up a layer or across:\n  ${text}\n"
                      "(the layer table is in cmake/check_layers.cmake and docs/architecture.md)")
endif()
message(STATUS "check_layers: every include goes down the layers")
