# Run by CPack on the staged files, to leave them as Debian's own packaging would.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

# The install makes its folders under the packer's umask, which CMake's default folder
# permissions do not override: under umask 077 the package would bring folders only root opens.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${staged}/*")
foreach(folder "${staged}" ${folders})
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# Debug symbols and the compiler's notes alike, which CPack's own stripping leaves in.
file(GLOB programs "${staged}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
if(NOT programs)
  message(FATAL_ERROR "No programs staged in ${staged}")
endif()
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_VZ_STRIP} --remove-section=.comment --remove-section=.note ${program}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not strip ${program}")
  endif()
endforeach()
