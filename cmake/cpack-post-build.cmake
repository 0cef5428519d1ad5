# Run by cpack on each package it made (CPACK_PACKAGE_FILES).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${CPACK_TOUCHPATCH_NORMALIZE} ${package}
                            ${CPACK_TOUCHPATCH_SOURCE_DATE_EPOCH}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot normalize ${package}")
    endif()
endforeach()
