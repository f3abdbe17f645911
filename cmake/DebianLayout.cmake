# Run by CPack on the staged files before it packs them. The installed folder stays whole as
# /opt/pdxdesk; what the desktop and the shell look for elsewhere is put there:
#   opt/pdxdesk/share/*        -> usr/share/*   (desktop entry, icons, MIME type, manual pages)
#   usr/share/man/man1/NAME.1  -> NAME.1.gz     (gzip -9n, as Debian keeps manual pages)
#   usr/bin/pdx, usr/bin/pdxdesk: links to /opt/pdxdesk/bin/pdx and /opt/pdxdesk/bin/pdxdesk
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(prefix ${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${root}${prefix}/bin)
  message(FATAL_ERROR "nothing staged in ${root}${prefix}/bin")
endif()

file(MAKE_DIRECTORY ${root}/usr)
file(RENAME ${root}${prefix}/share ${root}/usr/share)

file(GLOB pages ${root}/usr/share/man/man*/*.[1-9])
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9n ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()

file(MAKE_DIRECTORY ${root}/usr/bin)
file(GLOB programs RELATIVE ${root}${prefix}/bin ${root}${prefix}/bin/*)
foreach(program IN LISTS programs)
  file(CREATE_LINK ${prefix}/bin/${program} ${root}/usr/bin/${program} SYMBOLIC)
endforeach()
