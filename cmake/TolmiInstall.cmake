# The installed layout, the same under every prefix: the program at bin/tolmi, the files it loads
# at run time in lib/tolmi (found from the executable's own folder, ../lib/tolmi), and the desktop
# files under share/. The build tree keeps the same relation: src/tolmi and lib/tolmi.
set(TOLMI_INSTALL_BINDIR bin)
set(TOLMI_INSTALL_MODULEDIR lib/tolmi)
set(TOLMI_BUILD_MODULEDIR ${PROJECT_BINARY_DIR}/lib/tolmi)

# A shared library that the program loads at run time: built into the build tree's lib/tolmi and
# installed into lib/tolmi, so every install (cmake --install, scripts/install, the .deb) has it.
function(tolmi_install_runtime_module target)
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TOLMI_BUILD_MODULEDIR})
  # Loaded, never executed: read-only for all, as Debian wants shared objects.
  install(TARGETS ${target} LIBRARY DESTINATION ${TOLMI_INSTALL_MODULEDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
