# cmake --install: the bridge, the monitor and the BLE library side by side in one program folder,
# kvpm-dns in sbin. Nothing is made under the data folder: the shared configuration folder is
# prepared by the administrator (see README).
set(KV_PROGRAM_FOLDER ${CMAKE_INSTALL_LIBEXECDIR}/keyvale-portmere)

set(_kv_installed_programs keyvale-portmere keyvale-portmere-monitor)
install(TARGETS ${_kv_installed_programs} RUNTIME DESTINATION ${KV_PROGRAM_FOLDER})
install(TARGETS kvpm-dns RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
list(APPEND _kv_installed_programs kvpm-dns)

if(TARGET gattwyn)
  install(TARGETS gattwyn LIBRARY DESTINATION ${KV_PROGRAM_FOLDER})
  list(APPEND _kv_installed_programs gattwyn)
endif()

# Everything the install rules copy, for builds that make only what they install.
add_custom_target(kv_installed_programs)
add_dependencies(kv_installed_programs ${_kv_installed_programs})
