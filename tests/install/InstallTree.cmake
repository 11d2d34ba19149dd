# cmake -P script: configures a second build of SOURCE_DIR in TREE_DIR for the install prefix
# PREFIX (the program and data folders are compiled in), makes only what the install rules copy,
# and installs it into a fresh PREFIX. The key material of the calling build is shared, so its
# development configurations load in the installed bridge.
foreach(_kv_var SOURCE_DIR TREE_DIR PREFIX KEY_MATERIAL GENERATOR C_COMPILER CXX_COMPILER BUILD_TYPE WERROR DEBUG_INFO)
  if(NOT DEFINED ${_kv_var})
    message(FATAL_ERROR "InstallTree.cmake needs -D${_kv_var}=...")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${TREE_DIR} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DKV_WERROR=${WERROR} -DKV_SANITIZE=${SANITIZE} -DKV_DEBUG_INFO=${DEBUG_INFO} -DKV_BUILD_BENCH=OFF -DKV_FUZZ=OFF
    -DKV_KEY_MATERIAL_DIR=${KEY_MATERIAL}
    -DCMAKE_INSTALL_PREFIX=${PREFIX} -DCMAKE_INSTALL_LOCALSTATEDIR=var
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE_DIR} --target kv_installed_programs -j 2
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${TREE_DIR}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
