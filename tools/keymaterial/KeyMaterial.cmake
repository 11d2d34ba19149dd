# Key material of the build: the configuration signing point, the field key and
# the white-box key. KV_KEY_MATERIAL_DIR names a folder holding production
# material (config-signing-point.hex, field-key.hex, whitebox-key.hex);
# otherwise throwaway development material is made once in the build tree,
# with the signing private key beside it for tools/make-dev-config.
include_guard(GLOBAL)

find_program(KV_PYTHON /usr/bin/python3 python3 REQUIRED)
set(KV_KEY_MATERIAL_DIR "" CACHE PATH "Folder of production key material; empty for development material")
set(KV_KEYMATERIAL_TOOLS ${PROJECT_SOURCE_DIR}/tools/keymaterial CACHE INTERNAL "")

if(KV_KEY_MATERIAL_DIR)
  set(KV_KEY_MATERIAL ${KV_KEY_MATERIAL_DIR} CACHE INTERNAL "")
else()
  set(KV_KEY_MATERIAL ${CMAKE_BINARY_DIR}/key-material CACHE INTERNAL "")
  if(NOT EXISTS ${KV_KEY_MATERIAL}/whitebox-key.hex)
    message(STATUS "Making development key material in ${KV_KEY_MATERIAL}")
    execute_process(COMMAND ${KV_PYTHON} ${KV_KEYMATERIAL_TOOLS}/make_dev_key_material.py ${KV_KEY_MATERIAL}
                    RESULT_VARIABLE _kv_rc)
    if(NOT _kv_rc EQUAL 0)
      message(FATAL_ERROR "Making development key material failed")
    endif()
  endif()
endif()
foreach(_kv_file config-signing-point.hex field-key.hex whitebox-key.hex)
  if(NOT EXISTS ${KV_KEY_MATERIAL}/${_kv_file})
    message(FATAL_ERROR "Key material ${KV_KEY_MATERIAL}/${_kv_file} is missing")
  endif()
endforeach()

# kv_whitebox_tables(OUT <file> NAME <c++ name> [KEY_FILE <file> | RANDOM_KEY] [EMIT_KEY])
function(kv_whitebox_tables)
  cmake_parse_arguments(W "RANDOM_KEY;EMIT_KEY" "OUT;NAME;KEY_FILE;KEY" "" ${ARGN})
  set(_args --name ${W_NAME} --out ${W_OUT})
  set(_deps ${KV_KEYMATERIAL_TOOLS}/gen_whitebox_tables.py ${KV_KEYMATERIAL_TOOLS}/aes128.py
            ${KV_KEYMATERIAL_TOOLS}/gf2.py)
  if(W_KEY_FILE)
    list(APPEND _args --key-file ${W_KEY_FILE})
    list(APPEND _deps ${W_KEY_FILE})
  elseif(W_KEY)
    list(APPEND _args --key ${W_KEY})
  else()
    list(APPEND _args --random-key)
  endif()
  if(W_EMIT_KEY)
    list(APPEND _args --emit-key)
  endif()
  add_custom_command(OUTPUT ${W_OUT}
    COMMAND ${KV_PYTHON} ${KV_KEYMATERIAL_TOOLS}/gen_whitebox_tables.py ${_args}
    DEPENDS ${_deps}
    COMMENT "Generating white-box tables ${W_NAME}"
    VERBATIM)
endfunction()
