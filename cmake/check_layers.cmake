# Checks every #include "..." line of the component and of the programs
# against the layer table below, and fails on an include that goes up a layer
# or across into a folder that is not below it.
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
# that the path starts with, "src/" implied; empty for an include of the same
# folder ("value.h") or of a folder outside the table.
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
    foreach(folder IN LISTS layers folders)
      string(REGEX REPLACE "^src/" "" short ${folder})
      foreach(prefix IN ITEMS ${folder} ${short})
        string(LENGTH "${prefix}/" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if(head STREQUAL "${prefix}/" AND length GREATER best_length AND NOT prefix STREQUAL "src")
          set(result ${folder})
          set(best_length ${length})
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The folder of the table that holds a file, and the folders it may include.
function(file_folder rel folder_out allowed_out)
  set(folder "")
  set(best_length 0)
  foreach(candidate IN LISTS layers folders)
    string(LENGTH "${candidate}/" length)
    string(SUBSTRING "${rel}" 0 ${length} head)
    if(head STREQUAL "${candidate}/" AND length GREATER best_length)
      set(folder ${candidate})
      set(best_length ${length})
    endif()
  endforeach()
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
  set(${folder_out} "${folder}" PARENT_SCOPE)
  set(${allowed_out} "${allowed}" PARENT_SCOPE)
endfunction()

set(violations "")
foreach(top IN LISTS folders)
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
    file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" path "${line}")
      include_target("${path}" target)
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
